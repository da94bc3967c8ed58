#pragma once
// A home's headless local service seen from outside: the home layout, the runtime files a
// running serve publishes, recognising a serve as this home's own, initialising a home, starting
// serve detached and stopping it. Synchronous; nothing is kept in memory between calls.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace client_access::service {

inline constexpr std::string_view kConfigFile = "config.json";
// Names of the temporary siblings of config.json that its writers leave behind when killed.
inline constexpr std::string_view kConfigTempPrefix = "config.json.tmp-";
inline constexpr std::string_view kRuntimeDir = "var";
inline constexpr std::string_view kPidFile = "pid";
inline constexpr std::string_view kBindFile = "bind";
inline constexpr std::string_view kPortFile = "port";
inline constexpr std::string_view kServiceFile = "service.json";
inline constexpr std::string_view kServeLog = "serve.log";
inline constexpr std::string_view kStaleUnreachable =
    "runtime files are present but no owned serve is reachable";
inline constexpr std::string_view kStaleForeign =
    "runtime pid {} is alive but is not this home's orrery-client serve";
inline constexpr std::string_view kUnconfirmed =
    "pid {} belongs to this home but HTTP health did not confirm it";
inline constexpr std::string_view kAlreadyRunningOwned = "client already running (pid {}, bind {})";
inline constexpr std::string_view kAlreadyRunningUnconfirmed =
    "client already running (pid {}): {}";

// `<home>/config.json`.
[[nodiscard]] std::filesystem::path config_path(const std::filesystem::path& home);

// The content of `service.json`.
struct ServiceRecord {
  std::uint32_t pid = 0;
  std::string bind;
  std::string token;
  std::string home;
  std::string exe;
};

// The runtime directory `<home>/var` and its files. Plain value.
struct RuntimeFiles {
  std::filesystem::path dir;

  [[nodiscard]] static RuntimeFiles for_home(const std::filesystem::path& home);
  // Creates the directory with all missing parents, then sets mode 0700; the OS error text.
  [[nodiscard]] std::expected<void, std::string> ensure_dir() const;
  // Writes pid, bind, port (when bind parses) and then service.json, each replaced atomically
  // with mode 0600.
  [[nodiscard]] std::expected<void, std::string> write_record(const ServiceRecord& record) const;
  [[nodiscard]] std::optional<ServiceRecord> read_record() const;
  [[nodiscard]] std::optional<std::uint32_t> read_pid() const;
  [[nodiscard]] std::optional<std::string> read_bind() const;
  // Removes pid, bind, port and service.json, ignoring every failure.
  void clear() const;
};

// Writes bytes to `path` through the safe-file writer: a 0600 temporary sibling
// "<stem>.tmp-<pid>", flushed, renamed over `path`, the folder flushed. Errors: the system's
// text; the old file stays on failure.
[[nodiscard]] std::expected<void, std::string> write_private(const std::filesystem::path& path,
                                                             std::string_view bytes);

// A socket address "IP:port" (IPv6 in brackets) with a numeric address, as normalised text.
[[nodiscard]] std::optional<std::string> parse_socket_address(std::string_view text);

// True when signal 0 reaches the process or fails only with EPERM.
[[nodiscard]] bool pid_alive(std::uint32_t pid);

// True when the path a service reports names this home (canonical paths when both resolve).
[[nodiscard]] bool home_matches(const std::filesystem::path& home, std::string_view text);

// True when the process's command line is a serve of this program for this home.
[[nodiscard]] bool process_is_our_serve(std::uint32_t pid, const std::filesystem::path& home);

// Proof that a reachable serve belongs to this home.
struct OwnedService {
  std::string token;
  std::filesystem::path home;
  std::string bind;
  std::uint32_t pid = 0;
};

struct Absent {};
struct Unconfirmed {
  std::uint32_t pid = 0;
  std::string message;
};
struct Stale {
  std::string message;
  std::optional<std::string> bind;
  std::optional<std::uint32_t> pid;
};

// What `inspect` finds in a home.
using ServicePresence = std::variant<Absent, OwnedService, Unconfirmed, Stale>;

// Reads the runtime files and probes `/v1/health` (0.4 s) to tell what runs. Never fails.
[[nodiscard]] ServicePresence inspect(const std::filesystem::path& home);

// The outcome of `init_home`.
struct InitOutcome {
  std::filesystem::path home;
  std::filesystem::path workspace_root;
  std::filesystem::path config_path;
  std::string local_device_id;
};

// Writes config.json (listen and the canonical workspace; mode 0600), the device identity and
// `var`.
// Refuses a relative workspace and a listen text that is not a loopback host:port before
// anything is written.
[[nodiscard]] std::expected<InitOutcome, std::string> init_home(
    const std::filesystem::path& home,
    const std::filesystem::path& workspace,
    const std::string& listen);

// Starts `<exe> serve --home <home>` detached with its output in var/serve.log and waits (5 s,
// 20 ms polls) until it is this home's owned service; its bind address or an error text.
[[nodiscard]] std::expected<OwnedService, std::string> start_detached(
    const std::filesystem::path& home, const std::filesystem::path& exe);

// Stops the home's serve if there is one (POST /v1/stop, else SIGTERM; SIGKILL after 2 s when
// it is still this home's serve) and clears the runtime files.
[[nodiscard]] std::expected<void, std::string> stop_home(const std::filesystem::path& home);

}  // namespace client_access::service
