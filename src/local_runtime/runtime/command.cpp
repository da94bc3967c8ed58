#include "local_runtime/runtime/command.hpp"

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "local_runtime/config/servers.hpp"

namespace local_runtime::runtime {

std::string_view state_text(const process_exec::CommandStatus& status) {
  switch (status.kind) {
    case process_exec::CommandStatusKind::Running:
      return kStateRunning;
    case process_exec::CommandStatusKind::Exited:
      return kStateExited;
    case process_exec::CommandStatusKind::Canceled:
      return kStateCanceled;
  }
  return kStateRunning;
}

LiveCommand clone_live(const LiveCommand& record) {
  return LiveCommand{record.session,         record.argv,     record.cwd, record.owner,
                     record.started_unix_ms, record.terminal, record.hand};
}

CommandView CommandView::from_live(std::string id,
                                   const LiveCommand& record,
                                   const process_exec::CommandSnapshot& snapshot) {
  process_exec::CommandIncrement all = record.session.increment_encoded(
      0, 0, process_exec::kNoLimit, process_exec::kNoLimit, /*force_base64=*/false);
  CommandView view;
  view.id = std::move(id);
  view.argv = record.argv;
  view.cwd = record.cwd;
  view.pid = snapshot.pid;
  view.pgid = snapshot.pgid;
  view.state = std::string(state_text(snapshot.status));
  if (snapshot.status.kind == process_exec::CommandStatusKind::Exited) {
    view.exit_code = snapshot.status.code;
  }
  view.stdout_text = std::move(all.stdout_text);
  view.stderr_text = std::move(all.stderr_text);
  view.encoding = std::move(all.encoding);
  view.started_unix_ms = record.started_unix_ms;
  view.stdout_truncated = snapshot.stdout_truncated;
  view.stderr_truncated = snapshot.stderr_truncated;
  return view;
}

std::expected<nlohmann::json, RuntimeError> CommandView::to_json() const {
  if (!base::js::is_valid_utf8(cwd.native())) {
    return std::unexpected(
        make_runtime_error(RuntimeErrorCode::Io, std::string(config::kInvalidUtf8PathMessage)));
  }
  nlohmann::json out = nlohmann::json::object();
  out["id"] = id;
  out["argv"] = argv;
  out["cwd"] = cwd.native();
  out["pid"] = pid;
  out["pgid"] = pgid;
  out["state"] = state;
  out["exit_code"] = exit_code ? nlohmann::json(*exit_code) : nlohmann::json();
  out["stdout"] = stdout_text;
  out["stderr"] = stderr_text;
  out["encoding"] = encoding;
  out["started_unix_ms"] = started_unix_ms;
  out["stdout_truncated"] = stdout_truncated;
  out["stderr_truncated"] = stderr_truncated;
  return out;
}

CommandOutputView CommandOutputView::from_live(std::string id,
                                               const LiveCommand& record,
                                               const process_exec::CommandIncrement& increment) {
  CommandOutputView view;
  view.id = std::move(id);
  view.argv = record.argv;
  view.cwd = record.cwd;
  view.state = std::string(state_text(increment.status));
  view.exit_code = increment.exit_code;
  view.encoding = increment.encoding;
  view.started_unix_ms = record.started_unix_ms;
  view.pid = record.session.pid();
  view.pgid = record.session.pgid();
  view.stdout_text = increment.stdout_text;
  view.stderr_text = increment.stderr_text;
  view.stdout_from = increment.stdout_start;
  view.stdout_next = increment.stdout_pos;
  view.stderr_from = increment.stderr_start;
  view.stderr_next = increment.stderr_pos;
  view.stdout_more = increment.stdout_truncated;
  view.stderr_more = increment.stderr_truncated;
  view.stdin_open = increment.stdin_open;
  view.stdout_done = increment.stdout_ended;
  view.stderr_done = increment.stderr_ended;
  view.mode = std::string(record.terminal ? kModePty : kModePipe);
  if (record.terminal) {
    view.cols = record.terminal->cols;
    view.rows = record.terminal->rows;
  }
  return view;
}

}  // namespace local_runtime::runtime
