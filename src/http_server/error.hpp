#pragma once
// The error of the HTTP server's set-up calls: a stable code, its sentence, and the system's
// text behind it.

#include <string>
#include <string_view>

namespace http_server {

enum class ServerErrorCode {
  InvalidAddress,   // "invalid_address": the listen address is not a numeric IP address
  Listen,           // "listen": opening, binding or listening on the socket failed
  LocalAddress,     // "local_address": the bound address could not be read
  DescriptorLimit,  // "descriptor_limit": the descriptor limit could not be read or raised
};

// The stable code text of a kind.
[[nodiscard]] std::string_view server_error_code_text(ServerErrorCode code);

// One set-up error; `message` is the kind's sentence, `detail` the system's text.
struct ServerError {
  ServerErrorCode code = ServerErrorCode::Listen;
  std::string message;
  std::string detail;
  bool changed = false;  // whether anything was started or changed

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return server_error_code_text(code); }
};

// The error of a kind with its sentence and the given detail.
[[nodiscard]] ServerError make_server_error(ServerErrorCode code, std::string detail);

}  // namespace http_server
