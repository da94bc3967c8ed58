#pragma once
// The Codex exec driver as the provider lane uses it: the argument plan, the child's
// environment, the JSON event stream with its answer, the receipt's reported model, and the
// texts of a failed or empty run.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery_client/worker/activity.hpp"
#include "orrery_client/worker/hand_server.hpp"
#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker::codex_exec {

inline constexpr std::string_view kCodexHome = "CODEX_HOME";
inline constexpr std::string_view kExitErrorFormat = "codex failed (exit {})";
inline constexpr std::string_view kEmptyOutput = "codex doer returned empty output";
inline constexpr std::string_view kEmptyTailSeparator = " — stderr tail: ";
inline constexpr std::string_view kExecutorLabel = "local executor \"codex\"";
inline constexpr std::string_view kStdoutNotCaptured = "codex stdout was not captured";
// The stderr tail keeps this many bytes.
inline constexpr std::size_t kStderrTailBytes = 8000;

// The exec arguments and the text for standard input (the prompt always goes there).
struct ExecPlan {
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;
};
[[nodiscard]] ExecPlan plan_args(const provider::BoundProvider& bound,
                                 const std::string& model,
                                 const std::string& prompt,
                                 const HandServer& hand);

// The Claude lane's minimal environment plus "CODEX_HOME" of this process when set and
// not empty.
[[nodiscard]] std::map<std::string, std::string> child_env(std::string_view executable);

// The JSON event lines of one exec run. Confined to the lane (under the activity log's lock).
class Stream {
public:
  // One stdout line: the rows to report, or the stream error it carries.
  [[nodiscard]] std::expected<std::vector<nlohmann::json>, std::string> line(std::string_view text);
  // The last agent message, if any.
  [[nodiscard]] const std::optional<std::string>& answer() const { return answer_; }
  // The model the stream reported, if any.
  [[nodiscard]] const std::optional<std::string>& model() const { return model_; }
  // The event that completed the turn, if one came.
  [[nodiscard]] const std::optional<nlohmann::json>& final_record() const { return final_; }

private:
  std::optional<nlohmann::json> final_;
  std::optional<std::string> answer_;
  std::optional<std::string> model_;
};

// Reports one row into the activity log (agent text as provider text, the rest as activities).
void report(const nlohmann::json& row, activity::ActivityLog& log);

// "0" for a zero exit, the code of another exit, "signal N" for a signal; none without status.
[[nodiscard]] std::optional<std::string> exit_label(std::optional<int> wait_status);
// "codex failed (exit {label})" with ": " and the tail when there is one.
[[nodiscard]] std::string exit_error(std::string_view label, std::string_view tail);
// "codex doer returned empty output" with " — stderr tail: " and the tail when there is one.
[[nodiscard]] std::string empty_error(std::string_view tail);

// The receipt of one exec run; internally locked.
class CodexReceipt {
public:
  void set_model(std::optional<std::string> model);
  // Finishes the receipt; gives back text left over (empty when none).
  [[nodiscard]] std::string flush();
  [[nodiscard]] std::optional<std::string> reported_model() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> model_;  // guarded by mutex_
};

}  // namespace orrery_client::worker::codex_exec
