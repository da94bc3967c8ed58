#include "http_server/error.hpp"

#include <array>
#include <utility>

namespace http_server {

namespace {

struct CodeEntry {
  ServerErrorCode code;
  std::string_view text;
  std::string_view sentence;
};

constexpr std::array<CodeEntry, 4> kCodes = {{
    {ServerErrorCode::InvalidAddress, "invalid_address",
     "the listen address is not a numeric IP address"},
    {ServerErrorCode::Listen, "listen", "the listening socket could not be set up"},
    {ServerErrorCode::LocalAddress, "local_address", "the bound address could not be read"},
    {ServerErrorCode::DescriptorLimit, "descriptor_limit",
     "the open-descriptor limit could not be raised"},
}};

const CodeEntry& entry(ServerErrorCode code) {
  for (const auto& e : kCodes) {
    if (e.code == code) {
      return e;
    }
  }
  return kCodes[1];  // every enumerator has a row; Listen is the fallback for a corrupted value
}

}  // namespace

std::string_view server_error_code_text(ServerErrorCode code) {
  return entry(code).text;
}

ServerError make_server_error(ServerErrorCode code, std::string detail) {
  return ServerError{code, std::string(entry(code).sentence), std::move(detail)};
}

}  // namespace http_server
