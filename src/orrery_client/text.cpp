#include "orrery_client/text.hpp"

#include "local_gateway/utf8_lossy.hpp"

namespace orrery_client::text {

bool is_utf8(std::string_view bytes) {
  return local_gateway::utf8_lossy::decode(bytes) == bytes;
}

}  // namespace orrery_client::text
