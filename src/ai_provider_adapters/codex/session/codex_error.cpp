#include "ai_provider_adapters/codex/session/codex_error.hpp"

#include <array>
#include <utility>

namespace ai_provider_adapters::codex::session {

namespace {

constexpr std::array<std::string_view, 7> kCodeTexts = {
    "codex_spawn", "codex_transport", "codex_protocol",   "codex_auth",
    "codex_mcp",   "codex_canceled",  "codex_unsupported"};

}  // namespace

std::string_view codex_error_code_text(CodexErrorCode code) {
  return kCodeTexts.at(static_cast<std::size_t>(code));
}

std::string CodexError::display() const {
  std::string out(code_text());
  out += ": ";
  out += message;
  return out;
}

CodexError make_codex_error(CodexErrorCode code, std::string message) {
  return CodexError{code, std::move(message)};
}

}  // namespace ai_provider_adapters::codex::session
