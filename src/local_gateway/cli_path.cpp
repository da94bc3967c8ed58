#include "local_gateway/cli_path.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/js/utf8.hpp"
#include "process_exec/command_session.hpp"

extern char** environ;

namespace local_gateway::cli_path {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kHome = "HOME";
constexpr std::string_view kShell = "SHELL";
constexpr std::string_view kPath = "PATH";
constexpr std::string_view kZdotdir = "ZDOTDIR";
constexpr auto kPollStep = std::chrono::milliseconds(5);

std::string first_value(const Environment& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

bool is_absolute(std::string_view text) {
  return !text.empty() && text.front() == '/';
}

// The output of a finished probe as the login PATH, when the run counts.
std::optional<std::string> accepted_output(const process_exec::CommandSnapshot& snapshot) {
  if (snapshot.stdout_truncated || snapshot.stdout_data.size() > kMaxProbeOutput) {
    return std::nullopt;
  }
  if (snapshot.status.kind != process_exec::CommandStatusKind::Exited ||
      snapshot.status.code != 0) {
    return std::nullopt;
  }
  if (!base::js::is_valid_utf8(snapshot.stdout_data)) {
    return std::nullopt;
  }
  return login_path_from_output(snapshot.stdout_data);
}

// The process-wide cache over the system clock and the real login shell; lives as long as the
// process.
PathCache& cache() {
  static PathCache instance(base::system_clock(), [](const Environment& env) {
    return probe(env, base::system_clock());
  });
  return instance;
}

}  // namespace

PathCache::PathCache(const base::Clock& clock, Prober prober)
    : clock_(clock), prober_(std::move(prober)) {}

Environment PathCache::env_for(Environment env) {
  const ProbeKey key = probe_key(env);
  std::optional<std::string> login_path;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.monotonic_now();
    const bool fresh =
        entry_ && entry_->key == key &&
        std::chrono::duration_cast<std::chrono::seconds>(now - entry_->stored) < kCacheLifetime;
    if (!fresh) {
      // A failed probe is stored too, so a broken shell is tried at most once a minute.
      entry_ = Entry{.key = key, .stored = now, .login_path = prober_(env)};
    }
    login_path = entry_->login_path;
  }
  if (!login_path) {
    return env;
  }
  std::erase_if(env, [](const auto& pair) { return pair.first == kPath; });
  env.emplace_back(std::string(kPath), merge_path(*login_path, key.path));
  return env;
}

void PathCache::invalidate() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

Environment process_environment() {
  Environment env;
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    const std::string_view name = entry.substr(0, equals);
    const std::string_view value = entry.substr(equals + 1);
    if (!base::js::is_valid_utf8(name) || !base::js::is_valid_utf8(value)) {
      continue;
    }
    env.emplace_back(std::string(name), std::string(value));
  }
  return env;
}

ProbeKey probe_key(const Environment& env) {
  return {.home = first_value(env, kHome),
          .shell = first_value(env, kShell),
          .path = first_value(env, kPath),
          .zdotdir = first_value(env, kZdotdir)};
}

std::string merge_path(std::string_view login_path, std::string_view current_path) {
  std::vector<std::string_view> kept;
  std::string merged;
  for (std::string_view list : {login_path, current_path}) {
    while (true) {
      const auto colon = list.find(':');
      const std::string_view piece = list.substr(0, colon);
      if (is_absolute(piece) && std::find(kept.begin(), kept.end(), piece) == kept.end()) {
        if (!kept.empty()) {
          merged += ':';
        }
        merged += piece;
        kept.push_back(piece);
      }
      if (colon == std::string_view::npos) {
        break;
      }
      list.remove_prefix(colon + 1);
    }
  }
  return merged;
}

std::optional<std::string> login_path_from_output(std::string_view output) {
  const auto marker = output.rfind(kPathMarker);
  if (marker == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = output.substr(marker + kPathMarker.size());
  const auto end = rest.find(kRecordSeparator);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view value = rest.substr(0, end);
  if (value.empty() || value.find_first_of("\n\r") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> probe(const Environment& env, const base::Clock& clock) {
  const ProbeKey key = probe_key(env);
  if (!is_absolute(key.shell) || !is_absolute(key.home)) {
    return std::nullopt;
  }
  process_exec::CommandSpec spec;
  spec.argv = {key.shell, "-l", "-i", "-c", std::string(kProbeCommand)};
  spec.cwd = key.home;
  std::map<std::string, std::string> child_env;
  for (const auto& [name, value] : env) {
    child_env.emplace(name, value);
  }
  spec.env = std::move(child_env);
  // Output past the limit is dropped while the shell runs on; the truncation flag then refuses
  // the answer. Error output is kept under the same bound and never read.
  spec.capture_limit = kMaxProbeOutput;
  spec.capture_overflow = process_exec::CaptureOverflow::Drop;

  asio::io_context io;
  auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    return std::nullopt;
  }
  bool complete = false;
  asio::co_spawn(
      io, [s = *session]() -> asio::awaitable<void> { co_await s.wait(); },
      [&complete](const std::exception_ptr&) { complete = true; });
  const auto started = clock.monotonic_now();
  const auto whole_seconds = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic_now() - started)
        .count();
  };
  while (!complete && whole_seconds() <= kProbeWholeSeconds) {
    if (io.stopped()) {
      io.restart();
    }
    io.run_for(kPollStep);
  }
  const bool in_time = whole_seconds() <= kProbeWholeSeconds;
  // Background jobs the start-up files left behind die with the shell's group.
  session->signal_owned_group(SIGKILL);
  const process_exec::CommandSnapshot snapshot = session->snapshot();
  if (!complete || !in_time) {
    return std::nullopt;
  }
  return accepted_output(snapshot);
}

Environment live_env() {
  return cache().env_for(process_environment());
}

void invalidate() {
  cache().invalidate();
}

}  // namespace local_gateway::cli_path
