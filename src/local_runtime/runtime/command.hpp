#pragma once
// The records of the runtime's live command table and the two views of a command that callers
// return: the whole-output view and the output window of input and wait operations.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/error.hpp"
#include "process_exec/command_session.hpp"

namespace local_runtime::runtime {

inline constexpr std::string_view kStateRunning = "running";
inline constexpr std::string_view kStateExited = "exited";
inline constexpr std::string_view kStateCanceled = "canceled";
inline constexpr std::string_view kModePipe = "pipe";
inline constexpr std::string_view kModePty = "pty";
// Bytes kept per stream of a Dezi command: 8 MiB.
inline constexpr std::size_t kHandCaptureLimit = 8 * 1024 * 1024;
// Bytes kept per stream of a command of the local service's route: 8 MiB; the rest is dropped.
inline constexpr std::size_t kServiceCaptureLimit = 8 * 1024 * 1024;

// One command of the live table. The session handle is shared with every clone.
struct LiveCommand {
  process_exec::CommandSession session;
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::optional<std::string> owner;  // Dezi commands only
  std::uint64_t started_unix_ms = 0;
  std::optional<process_exec::TerminalSize> terminal;
  bool hand = false;  // started as a Dezi command
};

// A field-by-field copy sharing the same session.
[[nodiscard]] LiveCommand clone_live(const LiveCommand& record);

// The whole-output view of one command.
struct CommandView {
  std::string id;
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::uint32_t pid = 0;
  std::int32_t pgid = 0;
  std::string state;  // kStateRunning, kStateExited or kStateCanceled
  std::optional<std::int32_t> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  std::string encoding;  // "utf8" or "base64"
  std::uint64_t started_unix_ms = 0;
  bool stdout_truncated = false;  // output of the stream was dropped at the capture limit
  bool stderr_truncated = false;

  // The view from a record and a snapshot: all output from offset 0 through the session's
  // encoded increment, state, exit code and cut flags from the snapshot (whose output texts
  // are not read, so a state_snapshot serves).
  [[nodiscard]] static CommandView from_live(std::string id,
                                             const LiveCommand& record,
                                             const process_exec::CommandSnapshot& snapshot);
  // The JSON object, keys in byte order. Fails with "path contains invalid UTF-8 characters"
  // (code io) when the working folder is not UTF-8.
  [[nodiscard]] std::expected<nlohmann::json, RuntimeError> to_json() const;
};

// The output window of one command.
struct CommandOutputView {
  std::string id;
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::string state;
  std::optional<std::int32_t> exit_code;
  std::string encoding;
  std::uint64_t started_unix_ms = 0;
  std::uint32_t pid = 0;
  std::int32_t pgid = 0;
  std::string stdout_text;
  std::string stderr_text;
  std::size_t stdout_from = 0;
  std::size_t stdout_next = 0;
  std::size_t stderr_from = 0;
  std::size_t stderr_next = 0;
  bool stdout_more = false;
  bool stderr_more = false;
  bool stdin_open = false;
  bool stdout_done = false;
  bool stderr_done = false;
  std::string mode;  // kModePipe or kModePty
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;

  // The view of an increment taken from the record's session.
  [[nodiscard]] static CommandOutputView from_live(std::string id,
                                                   const LiveCommand& record,
                                                   const process_exec::CommandIncrement& increment);
};

// One Dezi command of the inventory.
struct HandCommandInventoryEntry {
  std::string id;
  std::uint64_t started_unix_ms = 0;
  bool fully_finished = false;
};

// The state word of a status.
[[nodiscard]] std::string_view state_text(const process_exec::CommandStatus& status);

}  // namespace local_runtime::runtime
