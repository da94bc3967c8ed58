#pragma once
// The in-memory index of the DAG runs the local service executed lately (at most 50, newest
// first, lost at every stop), and the rows of the runs answer that merge it with AI tasks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orrery_client::local_runs {

inline constexpr std::string_view kRunsSchema = "orrery.local-runs.v1";
inline constexpr std::string_view kRunIdPrefix = "run_local_";
inline constexpr std::size_t kMaxRuns = 50;

// The end of a run: an error (code and message) or the run's answer document.
struct RunOutcome {
  struct Failure {
    std::string code;
    std::string message;
  };
  std::optional<Failure> error;
  std::shared_ptr<const nlohmann::json> answer;  // set when `error` is not

  [[nodiscard]] static RunOutcome failed(std::string code, std::string message);
  [[nodiscard]] static RunOutcome answered(const nlohmann::json& answer);
};

// A shared handle: copies refer to the same log. Internally locked (one mutex, held only for
// each operation's in-memory work); any thread may call any operation.
class LocalRunLog {
public:
  LocalRunLog();

  // Records a new run of `flow` started at `now_ms`; returns its id.
  std::string begin(const nlohmann::json& flow, std::uint64_t now_ms) const;
  // Replaces the run's nodes; a node in state "waiting" makes the run "waiting". Unknown id: no-op.
  void progress(std::string_view id, const nlohmann::json& nodes, std::uint64_t now_ms) const;
  // Ends the run with `outcome`. Unknown id: no-op.
  void finish(std::string_view id, const RunOutcome& outcome, std::uint64_t now_ms) const;
  // A copy of the run's record.
  [[nodiscard]] std::optional<nlohmann::json> get(std::string_view id) const;
  // Copies of all records, newest first.
  [[nodiscard]] std::vector<nlohmann::json> list() const;

private:
  struct Inner;
  std::shared_ptr<Inner> inner_;  // shared by every copy of the log
};

// The runs row of one AI task view.
[[nodiscard]] nlohmann::json ai_task_row(const nlohmann::json& view);
// The runs answer: local records and AI task rows sorted by update time (newest first, stable),
// with the sync state read from the collaboration status (null when there is none).
[[nodiscard]] nlohmann::json runs_body(const std::vector<nlohmann::json>& local,
                                       const std::vector<nlohmann::json>& ai_tasks,
                                       const nlohmann::json& collab_status);

}  // namespace orrery_client::local_runs
