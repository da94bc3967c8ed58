#pragma once
// One snapshot of the process environment for the directory inventory and workspace discovery,
// and the path rules they share, reproducing Node's path.posix / path.win32 semantics by the
// snapshot's platform (never the operating system's own normalisation). `InventoryEnv` is a
// plain value; `Scan` borrows one and keeps no state. File-system calls block.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace local_gateway::satellite::inventory_env {

// The path flavour: Windows uses the win32 rules, the other two the POSIX rules.
enum class Platform { Linux, MacOs, Windows };

inline constexpr std::string_view kRepoRootsVar = "ORRERY_WORKER_REPO_ROOTS";
inline constexpr std::string_view kCodexSessionsDirVar = "ORRERY_CODEX_SESSIONS_DIR";
inline constexpr std::string_view kDefaultTmpDir = "/tmp";
// Buffer size for the password database lookup of the home folder.
inline constexpr std::size_t kPasswordBufferSize = 16384;

// Where `InventoryEnv::build` reads the variables, the password database's home, the working
// folder and the time. `live` fills it from the process.
struct EnvSources {
  std::function<std::optional<std::string>(std::string_view name)> var;  // non-empty or nothing
  std::function<std::optional<std::string>()> password_home;
  std::optional<std::string> cwd;
  double now_ms = 0;
  Platform platform = Platform::Linux;
};

struct InventoryEnv {
  std::string home;
  std::string tmp_dir;
  std::string cwd;  // falls back to home
  std::optional<std::string> app_data;
  std::optional<std::string> repo_roots;
  std::optional<std::string> codex_sessions_dir;
  double now_ms = 0;  // epoch milliseconds, a whole number
  Platform platform = Platform::Linux;

  // The snapshot of this process (platform of this build); nothing only when no home folder can
  // be found. Reads the environment, password database, working folder and system clock.
  [[nodiscard]] static std::optional<InventoryEnv> live();
  // The snapshot from `sources`: HOME, else the password database's home (nothing when both
  // are missing or empty); the first of TMPDIR, TMP, TEMP or "/tmp" with one trailing "/"
  // removed from a longer text; cwd or a copy of home.
  [[nodiscard]] static std::optional<InventoryEnv> build(const EnvSources& sources);

  friend bool operator==(const InventoryEnv&, const InventoryEnv&) = default;
};

// One directory entry; the types are the entry's own (links not followed).
struct DirEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  bool is_dir = false;
  bool is_file = false;
  bool is_symlink = false;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The environment variable lossily converted to UTF-8; nothing when unset or empty.
[[nodiscard]] std::optional<std::string> non_empty_var(std::string_view name);

// Node's path.posix.normalize (a trailing "/" kept; ".." above the start kept in a relative
// path; "." for the empty text). Pure.
[[nodiscard]] std::string posix_normalize(std::string_view path);

// The root of a Windows path: a drive ("C:") or a share ("\\server\share", either separator),
// whether the path is absolute, and the text after the root.
struct Win32Root {
  std::string_view root;
  bool is_absolute = false;
  std::string_view rest;
};
[[nodiscard]] Win32Root win32_root(std::string_view path);

// The Windows-flavour last element (a leading drive and trailing separators dropped). Pure.
[[nodiscard]] std::string win32_basename(std::string_view path);

// The last path element in the flavour of `env`. Pure.
[[nodiscard]] std::string node_path_basename(const InventoryEnv& env, std::string_view path);

// A borrowed view of one snapshot through which all path rules and file-system reads go.
// `env` must outlive the Scan. Immutable; file-system calls block.
class Scan {
public:
  explicit Scan(const InventoryEnv& env) : env_(env) {}

  // Whether the text (trimmed of JavaScript white space) may name a folder from a root.
  [[nodiscard]] bool is_absolute_root(std::string_view path) const;
  // Node's path.resolve(cwd, path) in the snapshot's flavour; always present on both flavours.
  [[nodiscard]] std::optional<std::string> resolve(std::string_view path) const;
  // `resolve` of a text that passes `is_absolute_root`, else nothing.
  [[nodiscard]] std::optional<std::string> normalize_root(std::string_view path) const;
  // The snapshot's cwd joined natively with `path` (an absolute path replaces it).
  [[nodiscard]] std::filesystem::path fs_path(std::string_view path) const;
  // Node's path.dirname in the snapshot's flavour.
  [[nodiscard]] std::string dirname(std::string_view path) const;
  // The last path element in the given flavour.
  [[nodiscard]] static std::string basename(Platform platform, std::string_view path);
  // Modification time in epoch milliseconds, links followed; nothing on any error.
  [[nodiscard]] std::optional<double> mtime(std::string_view path) const;
  // The folder's entries sorted by raw name bytes; nothing for an empty path, a folder that
  // cannot be opened, or any entry (or entry type) that cannot be read.
  [[nodiscard]] std::optional<std::vector<DirEntry>> read_dir(std::string_view path) const;

private:
  [[nodiscard]] bool windows() const { return env_.platform == Platform::Windows; }
  [[nodiscard]] std::string resolve_win32(std::string_view path) const;

  const InventoryEnv& env_;
};

}  // namespace local_gateway::satellite::inventory_env
