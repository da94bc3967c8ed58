#include "orrery_client/text.hpp"

#include "local_gateway/utf8_lossy.hpp"

namespace orrery_client::text {

bool is_utf8(std::string_view bytes) {
  return local_gateway::utf8_lossy::decode(bytes) == bytes;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace orrery_client::text
