#include "orrery_protocol/wire/error.hpp"

#include <utility>

namespace orrery_protocol::wire {

WireError WireError::make(WireErrorKind kind, std::string code, std::string message) {
  return WireError{std::move(code), std::move(message), std::nullopt, kind};
}

WireError WireError::protocol(std::string code, std::string message) {
  return make(WireErrorKind::Protocol, std::move(code), std::move(message));
}

std::string redact_text(std::string_view text, std::string_view secret) {
  if (secret.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(secret, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, hit - pos));
    out.append(kRedactedMark);
    pos = hit + secret.size();
  }
  return out;
}

WireError WireError::redact(std::string_view secret) && {
  if (!secret.empty() && message.find(secret) != std::string::npos) {
    message = redact_text(message, secret);
  }
  return std::move(*this);
}

WireError WireError::redact(std::string_view secret) const& {
  WireError copy = *this;
  return std::move(copy).redact(secret);
}

std::string WireError::display() const {
  std::string out;
  out.reserve(code.size() + 2 + message.size());
  out.append(code).append(": ").append(message);
  return out;
}

}  // namespace orrery_protocol::wire
