#pragma once
// Root owner adoption: a daemon started as root for a Worker Home that belongs to an ordinary
// user takes over that user's identity and environment before anything touches the home.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orrery_cli/env.hpp"

namespace orrery_client::worker_daemon::owner {

// The owner of a Worker Home.
struct Owner {
  std::optional<std::string> name;  // field 1 of the passwd line
  std::optional<std::string> home;  // field 6, when not empty
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// The owner to adopt: only when the process runs as root (real or effective) and the home is a
// directory (links not followed) owned by a uid other than 0. `passwd_file` is a setting for
// tests. Blocks on file I/O.
[[nodiscard]] std::optional<Owner> owner_to_adopt(std::string_view home,
                                                  std::string_view passwd_file = "/etc/passwd");

// The owner's passwd facts for `uid` from the text of a passwd file: the first line with at
// least 7 fields whose third field, trimmed, reads as that number. Pure.
[[nodiscard]] std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>
passwd_entry(std::string_view passwd_text, std::uint32_t uid);

// The environment for the rest of the run: ORRERY_WORKER_HOME, HOME (and the home folder),
// USER and LOGNAME from the owner, and its uid.
[[nodiscard]] orrery_cli::Env adopted_env(const orrery_cli::Env& env,
                                          const Owner& owner,
                                          std::string_view home);

// Switches the process to the owner (groups, gid, uid) and its environment; nothing, or the
// refusal text. Prints the "running as" line. Changes process-wide state.
[[nodiscard]] std::optional<std::string> adopt(const Owner& owner, std::string_view home);

// The calling thread's last system error: "EPERM, <description>" for the errors whose symbolic
// name is given, else the description.
[[nodiscard]] std::string errno_message(int error);

}  // namespace orrery_client::worker_daemon::owner
