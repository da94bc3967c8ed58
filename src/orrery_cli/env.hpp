#pragma once
// The native command environment: the arguments, a snapshot of the process's variables, the
// home and current folders, the user id and the host name that the native verbs, the control
// command line and the Worker daemon run with.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_cli {

// Variables the environment resolves folders from.
inline constexpr std::string_view kWorkerHomeVariable = "ORRERY_WORKER_HOME";
inline constexpr std::string_view kStateDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
// The Worker Home's folder name inside the home folder when the variable is not set.
inline constexpr std::string_view kDefaultWorkerHome = ".orrery-worker";
// The local share state folder's name inside the home folder.
inline constexpr std::string_view kDefaultStateDir = ".orrery";

// Environment of one native command run. Plain value; copies are independent.
struct Env {
  std::vector<std::string> args;
  // The process's variables, ordered by name.
  std::map<std::string, std::string, std::less<>> vars;
  // The home folder (the `HOME` variable); absent when unknown.
  std::optional<std::string> home;
  // The current folder, invalid UTF-8 replaced; empty when it cannot be read.
  std::string cwd;
  std::uint32_t uid = 0;
  // The machine's host name; empty when the system reports none.
  std::string host_name;

  // The environment of the running process for the given argument list. Never fails.
  [[nodiscard]] static Env live(std::vector<std::string> args);

  // The variable's value when it is set (also when empty).
  [[nodiscard]] std::optional<std::string> var(std::string_view name) const;
  // The variable's value when it is set and not empty.
  [[nodiscard]] std::optional<std::string> var_non_empty(std::string_view name) const;
  // Sets a variable; `HOME` also becomes the home folder.
  void set_var(std::string_view name, std::string value);
  // Removes a variable; `HOME` also clears the home folder.
  void remove_var(std::string_view name);
  // The home folder joined with `parts` ("/"-separated); the parts alone without a home.
  [[nodiscard]] std::string home_path(std::initializer_list<std::string_view> parts) const;
  // The Worker Home: `ORRERY_WORKER_HOME` when set and non-empty (unchanged), else
  // ".orrery-worker" in the home folder.
  [[nodiscard]] std::string conf_dir() const;
  // The local share state folder: `ORRERY_LOCAL_SHARE_STATE_DIR` when set and non-empty, else
  // ".orrery" in the home folder.
  [[nodiscard]] std::string orrery_dir() const;
};

}  // namespace orrery_cli
