#pragma once
// The environment in which outside AI coding CLIs are looked for and started: the process
// environment with PATH merged from the PATH the user's login shell reports. The login shell is
// asked at most once a minute per (HOME, SHELL, PATH, ZDOTDIR); the process-wide cache is
// internally locked and held during a probe, so at most one probe runs at a time.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {
class Clock;
}  // namespace base

namespace local_gateway::cli_path {

// The marker framing the login shell's PATH: 0x1E "ORRERY_PATH" 0x1F value 0x1E.
inline constexpr std::string_view kPathMarker = "\x1EORRERY_PATH\x1F";
inline constexpr char kRecordSeparator = '\x1E';
// The command the login shell runs: prints the marker, its PATH and a record separator.
inline constexpr std::string_view kProbeCommand = "printf '\\036ORRERY_PATH\\037%s\\036' \"$PATH\"";
// How long a cached answer serves, and the probe's limits.
inline constexpr std::chrono::seconds kCacheLifetime{60};
inline constexpr std::int64_t kProbeWholeSeconds = 2;  // more than this is a time-out
inline constexpr std::size_t kMaxProbeOutput = 65536;

// The process environment as (name, value) pairs in the order the process lists them; pairs
// whose name or value is not UTF-8 are left out.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The four variables whose values decide whether a cached answer still holds.
struct ProbeKey {
  std::string home;
  std::string shell;
  std::string path;
  std::string zdotdir;
  friend bool operator==(const ProbeKey&, const ProbeKey&) = default;
};

// Runs the login shell for `env`; the login PATH or nothing. Blocks up to about 3 seconds.
using Prober = std::function<std::optional<std::string>(const Environment& env)>;

// One cache of login PATH answers keyed by ProbeKey. Internally locked; the lock is held while
// a probe runs, so concurrent callers wait for it and use its answer. `clock` must outlive it.
class PathCache {
public:
  PathCache(const base::Clock& clock, Prober prober);
  PathCache(const PathCache&) = delete;
  PathCache& operator=(const PathCache&) = delete;

  // `env` with every PATH pair removed and ("PATH", merged PATH) appended when a login PATH is
  // known (cached for 60 s under the same key, else probed now); `env` unchanged otherwise.
  // Blocks while a probe runs.
  [[nodiscard]] Environment env_for(Environment env);
  // Forgets the cached answer, so the next `env_for` probes again.
  void invalidate();

private:
  struct Entry {
    ProbeKey key;
    std::chrono::steady_clock::time_point stored;
    std::optional<std::string> login_path;
  };

  const base::Clock& clock_;
  Prober prober_;
  std::mutex mutex_;
  std::optional<Entry> entry_;  // guarded by mutex_
};

// The process environment, read now.
[[nodiscard]] Environment process_environment();

// The values of HOME, SHELL, PATH and ZDOTDIR in `env` (the first pair of each name; empty when
// missing).
[[nodiscard]] ProbeKey probe_key(const Environment& env);

// The login PATH's pieces, then the current PATH's, keeping those that are non-empty, absolute
// and not seen before, joined with ":". Pure.
[[nodiscard]] std::string merge_path(std::string_view login_path, std::string_view current_path);

// The value framed by the last marker in the shell's output: nothing when the marker or its
// closing separator is missing, or the value is empty or holds a line feed or carriage return.
// Pure.
[[nodiscard]] std::optional<std::string> login_path_from_output(std::string_view output);

// Runs SHELL (which, like HOME, must be absolute) as a login interactive shell with exactly
// `env`, in HOME, standard input from the null device, in a new process group that is killed
// afterwards; its PATH when it finished within the time limit with status 0 and at most 64 KiB
// of UTF-8 output holding the marker. Blocks up to about 3 seconds; any thread.
[[nodiscard]] std::optional<std::string> probe(const Environment& env, const base::Clock& clock);

// The process environment with the login shell's PATH merged in, through the process-wide
// cache. Blocks while a probe runs; call from blocking threads.
[[nodiscard]] Environment live_env();

// Empties the process-wide cache, so the next `live_env` probes again.
void invalidate();

}  // namespace local_gateway::cli_path
