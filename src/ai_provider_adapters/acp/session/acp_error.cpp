#include "ai_provider_adapters/acp/session/acp_error.hpp"

#include <utility>

namespace ai_provider_adapters::acp::session {

std::string AcpError::message() const {
  if (kind == AcpErrorKind::Canceled) {
    return std::string(kCanceledMessage);
  }
  return text;
}

AcpError make_acp_error(AcpErrorKind kind, std::string text) {
  return AcpError{kind, std::move(text)};
}

AcpError canceled_error() {
  return AcpError{AcpErrorKind::Canceled, {}};
}

}  // namespace ai_provider_adapters::acp::session
