#pragma once
// Write reports carried between processes: a reporter appends one JSON line per write window
// that opens or ends to a spool file of its own and holds a lock that shows it is alive; the
// reader parses the lines, tests the writer's liveness and removes finished spools.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/unique_fd.hpp"
#include "local_runtime/hand_writes/hub.hpp"
#include "local_runtime/share_files.hpp"

namespace base {
class Clock;
}  // namespace base

namespace local_runtime::hand_writes::spool {

inline constexpr std::string_view kSpoolFolder = "hand-writes";
inline constexpr std::string_view kSpoolExtension = "jsonl";
inline constexpr std::string_view kAliveExtension = "alive";
inline constexpr std::string_view kMarkerExtension = "nolock";
inline constexpr std::string_view kLineBegin = "begin";
inline constexpr std::string_view kLineEnd = "end";
inline constexpr std::string_view kLineWindowBegin = "window-begin";
inline constexpr std::string_view kLineWindowEnd = "window-end";
// A spool never grows past this many bytes.
inline constexpr std::uint64_t kSpoolLimit = 8 * 1024 * 1024;
// With the marker, a spool modified at most this long ago counts as alive.
inline constexpr std::chrono::seconds kMarkerAliveFor{21600};

// A tool window opened on `path`.
struct BeginLine {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  std::string path;
  Writer writer;
  friend bool operator==(const BeginLine&, const BeginLine&) = default;
};
// The tool window `id` ended.
struct EndLine {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  bool ok = false;
  std::optional<Stamp> stamp;
  friend bool operator==(const EndLine&, const EndLine&) = default;
};
// A command-like window opened on the folder `cwd`.
struct WindowBeginLine {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  std::string cwd;
  Writer writer;
  friend bool operator==(const WindowBeginLine&, const WindowBeginLine&) = default;
};
// The command-like window `id` ended.
struct WindowEndLine {
  std::uint64_t id = 0;
  std::uint64_t at_ms = 0;
  friend bool operator==(const WindowEndLine&, const WindowEndLine&) = default;
};

// One line of a spool.
struct Line {
  std::variant<BeginLine, EndLine, WindowBeginLine, WindowEndLine> kind;

  // The line's object, keys in byte order, as the reporter writes it.
  [[nodiscard]] nlohmann::json to_json() const;
  // Reads one line of text; none when it breaks the format.
  [[nodiscard]] static std::optional<Line> parse(std::string_view text);
  friend bool operator==(const Line&, const Line&) = default;
};

// The stem "{pid}-{nanoseconds since the epoch in lowercase hex}" (0 before the epoch).
[[nodiscard]] std::string spool_stem(pid_t pid, std::chrono::system_clock::time_point opened);

// Appends this process's write reports to its own spool. One owner serializes its calls; not
// thread-safe. Discarding it closes its files and so releases its liveness lock; the spool stays.
class Reporter {
public:
  // Creates `folder` (with parents; then mode 0700, failure ignored) and the reporter's
  // liveness file (locked exclusively; the "nolock" marker when the lock cannot be taken) and
  // spool file, all created exclusively with mode 0600. Errors: the failed step's I/O error;
  // files made before it stay. Blocks (also while another holder has the lock).
  [[nodiscard]] static std::expected<Reporter, share_files::IoError> open(
      const std::filesystem::path& folder,
      std::filesystem::path root,
      Writer writer,
      const base::Clock& clock);
  Reporter(Reporter&&) noexcept = default;
  Reporter& operator=(Reporter&&) noexcept = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;
  ~Reporter() = default;

  // Opens one tool window per path the call writes and appends its "begin" line; the ids.
  std::vector<std::uint64_t> begin(std::string_view tool, const nlohmann::json& args);
  // Appends an "end" line for each id still open (stamp read only when ok).
  void end(std::vector<std::uint64_t> ids, bool ok);
  // Opens a command-like window on `cwd` and appends its "window-begin" line; its id.
  std::uint64_t begin_window(const std::filesystem::path& cwd, std::string_view tool);
  // Appends a "window-end" line for `id` (not checked).
  void end_window(std::uint64_t id);
  // Appends one line in one write unless it would bring the spool past kSpoolLimit; a dropped
  // or failed line is lost silently.
  void append(const Line& line);

  // The spool file.
  [[nodiscard]] const std::filesystem::path& spool_path() const { return spool_path_; }
  // Bytes appended so far.
  [[nodiscard]] std::uint64_t written() const { return written_; }

private:
  Reporter() = default;
  [[nodiscard]] std::uint64_t now_ms() const;

  std::filesystem::path root_;
  Writer writer_;
  std::map<std::uint64_t, std::filesystem::path> open_;
  std::uint64_t next_id_ = 0;
  std::uint64_t written_ = 0;
  base::UniqueFd spool_;
  base::UniqueFd alive_;
  std::filesystem::path spool_path_;
  const base::Clock* clock_ = nullptr;  // stamps lines; outlives the reporter
};

// Whether the reporter of the spool at `spool` still runs: with the marker, whether the spool
// was modified at most six hours before `now` (not in the future); otherwise whether someone
// holds the liveness file's lock. Never fails; blocks briefly on the file system.
[[nodiscard]] bool reporter_alive(const std::filesystem::path& spool,
                                  std::chrono::system_clock::time_point now);

// Deletes the spool, its liveness file and its marker, ignoring every failure.
void remove(const std::filesystem::path& spool);

}  // namespace local_runtime::hand_writes::spool
