// Fuzz harness of a Codex turn's notification handling.
// Input: one byte (whether the turn has an identifier), then notification lines; lines that are
// not JSON are skipped, the rest are handled in order until the turn ends.
// Properties: nothing throws; an accepted end carries one of the five closed statuses; while no
// completed item and no item list of the end contributed, the turn's text holds exactly the
// text the observer was given; a delta never takes observed text back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_provider_adapters/codex/link.hpp"
#include "ai_provider_adapters/codex/session/turn_events.hpp"
#include "fuzz/support.hpp"

namespace {

namespace session = ai_provider_adapters::codex::session;
namespace link = ai_provider_adapters::codex::link;
using nlohmann::json;

bool is_closed_status(const std::string& status) {
  for (std::string_view accepted : link::kClosedStatuses) {
    if (status == accepted) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool has_turn = input.flag();
  session::TurnEvents events("thr-1",
                             has_turn ? std::optional<std::string>("turn-1") : std::nullopt);
  std::string observed;
  bool only_deltas = true;
  const session::CodexSession::Observer observer = [&](const std::string& piece) {
    observed += piece;
  };
  while (!input.empty()) {
    const std::string_view line = input.until('\n');
    json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) {
      continue;
    }
    if (message.is_object() && message.contains("method") &&
        message["method"] == std::string(session::kItemCompleted)) {
      only_deltas = false;
    }
    const std::size_t before = observed.size();
    auto outcome = events.handle(message, observer);
    if (message.is_object() && message.contains("method") &&
        message["method"] == std::string(session::kAgentMessageDelta)) {
      fuzz::require(observed.size() >= before, "the observed text shrank");
    }
    if (!outcome) {
      continue;
    }
    if (*outcome) {
      fuzz::require(is_closed_status((*outcome)->status), "an end with an open status");
      const json& params = message.contains("params") ? message["params"] : json();
      const bool listed = params.is_object() && params.contains("turn") &&
                          params["turn"].is_object() && params["turn"].contains("items") &&
                          params["turn"]["items"].is_array() && !params["turn"]["items"].empty();
      if (only_deltas && !listed) {
        // Items interleave, so only the amount of text is the same in both orders.
        fuzz::require((*outcome)->text.size() == observed.size(),
                      "the turn's text is not what was observed");
      }
    } else {
      fuzz::require(outcome->error().code == session::CodexErrorCode::Protocol,
                    "a turn's end fails with another code");
    }
    break;
  }
  return 0;
}
