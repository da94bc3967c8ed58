#pragma once
// The notifications of one Codex turn without I/O: which belong to the turn, the agent-message
// text gathered per item (each piece passed on once), and the turn's end. Not thread-safe: the
// turn's own task owns it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/codex/session/codex_session.hpp"

namespace ai_provider_adapters::codex::session {

// The turn the answer to "turn/start" names ("/turn/id", a text).
[[nodiscard]] std::optional<std::string> turn_id_of_start_answer(const nlohmann::json& answer);

class TurnEvents {
public:
  // The turn on `thread`; `turn_id` is what the answer to "turn/start" named (empty: none).
  TurnEvents(std::string thread, std::optional<std::string> turn_id);

  // Handles one notification (a whole message with "method" and "params"), passing new agent
  // text to `observer`. Returns the turn's outcome once its "turn/completed" arrived; none while
  // the turn goes on. Errors: Protocol for a missing or unknown status.
  [[nodiscard]] std::optional<std::expected<CodexTurnDone, CodexError>> handle(
      const nlohmann::json& message, const CodexSession::Observer& observer);

private:
  bool for_this_turn(const nlohmann::json& params) const;
  void on_delta(const nlohmann::json& params, const CodexSession::Observer& observer);
  void on_item_completed(const nlohmann::json& params, const CodexSession::Observer& observer);
  std::expected<CodexTurnDone, CodexError> on_turn_completed(const nlohmann::json& params);
  // The text gathered for `id`, created empty (and put in order) when new.
  std::string& text_of(const std::string& id);
  std::string joined() const;

  std::string thread_;
  std::optional<std::string> turn_id_;
  std::map<std::string, std::string> texts_;
  std::vector<std::string> order_;  // item ids in the order each was first seen
};

}  // namespace ai_provider_adapters::codex::session
