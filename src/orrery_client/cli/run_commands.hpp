#pragma once
// Running a program through the home's service: exec (optionally following it), wait, cancel,
// and the exit code of a command record.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_client/cli/command.hpp"

namespace orrery_client::cli {

class CommandRegistry;

inline constexpr std::string_view kAboutExec =
    "Run argv on this machine through the running service";
inline constexpr std::string_view kAboutWait = "Wait for a detached command to finish";
inline constexpr std::string_view kAboutCancel = "Cancel a command owned by this client";

struct Exec {
  std::optional<Path> cwd;
  bool detach = false;
  std::vector<std::string> argv;
};
struct Wait {
  std::string id;
};
struct Cancel {
  std::string id;
};

// Registrations of `exec`, `wait` and `cancel`, each at its place in the help.
void register_exec(CommandRegistry& registry);
void register_wait(CommandRegistry& registry);
void register_cancel(CommandRegistry& registry);

// Starts argv through the service; with `detach` prints the id, else follows the command,
// copying its output as it grows, and gives its exit code.
[[nodiscard]] int exec_command(const Path& home,
                               const std::optional<Path>& cwd,
                               bool detach,
                               const std::vector<std::string>& argv);

// Waits for the command, prints its whole output and gives its exit code.
[[nodiscard]] int wait_command(const Path& home, const std::string& id);

// Cancels the command, prints its record as indented JSON and gives its exit code.
[[nodiscard]] int cancel_command(const Path& home, const std::string& id);

// The exit code of a command record: "canceled" 143 (after "canceled" on standard error),
// "exited" its exit code when 0..255 else 1, any other state 1 after an "error: " line.
[[nodiscard]] int command_exit(const nlohmann::json& record);

// The bytes the command wrote to `member` (stdout or stderr) as far as the record holds them:
// the text itself, or its decoding when the record's `encoding` is "base64". Empty when the
// member is not a text or is not valid base64.
[[nodiscard]] std::string stream_bytes(const nlohmann::json& record, std::string_view member);

// Prints the bytes of `member` (see stream_bytes) beyond `offset` on `stream`, flushes it and
// advances the offset, which counts those bytes; prints nothing when there are no more.
void emit_delta(const nlohmann::json& record,
                std::string_view member,
                std::size_t& offset,
                std::FILE* stream);

}  // namespace orrery_client::cli
