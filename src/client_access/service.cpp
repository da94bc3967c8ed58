#include "client_access/service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "base/safe_file.hpp"
#include "client_access/device.hpp"
#include "client_access/loopback_http.hpp"
#include "process_exec/detached.hpp"

namespace client_access::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string trim_copy(std::string_view value) {
  return std::string(base::js::trim_unicode(value));
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return text.str();
}

// Replaces `path` with `bytes` through the safe-file writer, mode 0600. Errors: "<path>: <the
// system's text>".
std::expected<void, std::string> write_plain(const fs::path& path, std::string_view bytes) {
  auto written = base::safe_file::replace(path, bytes);
  if (!written) {
    return std::unexpected(
        fmt::format("{}: {}", path.string(), std::strerror(written.error().os_error)));
  }
  return {};
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFULL) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool signal_zero_gone(std::uint32_t pid) {
  return !pid_alive(pid);
}

// The health probe that proves a serve is this home's own.
std::optional<OwnedService> probe_owned(const fs::path& home,
                                        const std::string& bind,
                                        const ServiceRecord& record) {
  auto address = parse_socket_address(bind);
  auto answer = loopback_http::send("GET", fmt::format("http://{}/v1/health", bind), record.token,
                                    nullptr, 400ms);
  if (!answer || answer->status >= 400) {
    return std::nullopt;
  }
  const nlohmann::json doc = nlohmann::json::parse(answer->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("ok", nlohmann::json()) != true) {
    return std::nullopt;
  }
  const nlohmann::json& result = doc.contains("result") ? doc["result"] : doc;
  if (!result.is_object() || result.value("authenticated", nlohmann::json()) != true) {
    return std::nullopt;
  }
  auto pid_it = result.find("pid");
  if (pid_it == result.end() || !pid_it->is_number_integer() || *pid_it < 0 ||
      *pid_it > 0xFFFFFFFFLL) {
    return std::nullopt;
  }
  const auto pid = pid_it->get<std::uint32_t>();
  auto home_it = result.find("home");
  const std::string reported =
      home_it != result.end() && home_it->is_string() ? home_it->get<std::string>() : std::string();
  if (!home_matches(home, reported) || (record.pid != 0 && record.pid != pid) || !pid_alive(pid) ||
      !address) {
    return std::nullopt;
  }
  return OwnedService{record.token, home, *address, pid};
}

std::string trimmed_log(const fs::path& log) {
  return trim_copy(read_text(log).value_or(""));
}

// Waits up to 2 s for the pid to end, then SIGKILLs it when it is still this home's serve.
std::expected<void, std::string> wait_pid_exit(std::uint32_t pid,
                                               const RuntimeFiles& files,
                                               const fs::path& home) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (signal_zero_gone(pid)) {
      files.clear();
      return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  if (process_is_our_serve(pid, home)) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::this_thread::sleep_for(50ms);
  }
  files.clear();
  if (signal_zero_gone(pid) || !process_is_our_serve(pid, home)) {
    return {};
  }
  return std::unexpected(fmt::format("pid {} did not exit after SIGKILL", pid));
}

}  // namespace

fs::path config_path(const fs::path& home) {
  return home / kConfigFile;
}

RuntimeFiles RuntimeFiles::for_home(const fs::path& home) {
  return RuntimeFiles{home / kRuntimeDir};
}

std::expected<void, std::string> RuntimeFiles::ensure_dir() const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return {};
}

std::expected<void, std::string> RuntimeFiles::write_record(const ServiceRecord& record) const {
  if (auto ok = ensure_dir(); !ok) {
    return ok;
  }
  if (auto ok = write_plain(dir / kPidFile, fmt::format("{}\n", record.pid)); !ok) {
    return ok;
  }
  if (auto ok = write_plain(dir / kBindFile, record.bind + "\n"); !ok) {
    return ok;
  }
  if (auto address = parse_socket_address(record.bind)) {
    const std::string port = address->substr(address->rfind(':') + 1);
    if (auto ok = write_plain(dir / kPortFile, port + "\n"); !ok) {
      return ok;
    }
  }
  nlohmann::ordered_json doc;
  doc["pid"] = record.pid;
  doc["bind"] = record.bind;
  doc["token"] = record.token;
  doc["home"] = record.home;
  doc["exe"] = record.exe;
  return write_private(dir / kServiceFile,
                       doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<ServiceRecord> RuntimeFiles::read_record() const {
  auto text = read_text(dir / kServiceFile);
  if (!text) {
    return std::nullopt;
  }
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return std::nullopt;
  }
  auto pid = doc.find("pid");
  if (pid == doc.end() || !pid->is_number_unsigned() || *pid > 0xFFFFFFFFULL) {
    return std::nullopt;
  }
  ServiceRecord record;
  record.pid = pid->get<std::uint32_t>();
  for (auto [key, target] : {std::pair{"bind", &record.bind}, std::pair{"token", &record.token},
                             std::pair{"home", &record.home}}) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) {
      return std::nullopt;
    }
    *target = it->get<std::string>();
  }
  if (auto exe = doc.find("exe"); exe != doc.end()) {
    if (!exe->is_string()) {
      return std::nullopt;
    }
    record.exe = exe->get<std::string>();
  }
  return record;
}

std::optional<std::uint32_t> RuntimeFiles::read_pid() const {
  auto text = read_text(dir / kPidFile);
  if (!text) {
    return std::nullopt;
  }
  return parse_u32(trim_copy(*text));
}

std::optional<std::string> RuntimeFiles::read_bind() const {
  auto text = read_text(dir / kBindFile);
  if (!text) {
    return std::nullopt;
  }
  std::string bind = trim_copy(*text);
  if (bind.empty()) {
    return std::nullopt;
  }
  return bind;
}

void RuntimeFiles::clear() const {
  std::error_code ec;
  for (std::string_view name : {kPidFile, kBindFile, kPortFile, kServiceFile}) {
    fs::remove(dir / name, ec);
  }
}

std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes) {
  fs::path temp = path;
  temp.replace_extension(fmt::format("tmp-{}", ::getpid()));
  base::safe_file::Options options;
  options.temp_name = [name = temp.filename().native()](std::string_view, unsigned) {
    return name;
  };
  // The temporary name is fixed per process: a leftover of a killed serve is reused.
  options.reuse_stale_temp = true;
  if (auto written = base::safe_file::replace(path, bytes, options); !written) {
    return std::unexpected(std::string(std::strerror(written.error().os_error)));
  }
  return {};
}

std::optional<std::string> parse_socket_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const unsigned port = static_cast<unsigned>(std::stoul(std::string(port_text)));
  if (port > 65535) {
    return std::nullopt;
  }
  unsigned char buffer[16];
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (::inet_pton(AF_INET6, host.c_str(), buffer) != 1) {
      return std::nullopt;
    }
    char out[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, buffer, out, sizeof out);
    return fmt::format("[{}]:{}", out, port);
  }
  if (::inet_pton(AF_INET, host.c_str(), buffer) != 1) {
    return std::nullopt;
  }
  return fmt::format("{}:{}", host, port);
}

bool pid_alive(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool home_matches(const fs::path& home, std::string_view text) {
  if (trim_copy(text).empty()) {
    return false;
  }
  const fs::path reported{std::string(text)};
  std::error_code ec1;
  std::error_code ec2;
  const fs::path a = fs::canonical(home, ec1);
  const fs::path b = fs::canonical(reported, ec2);
  if (!ec1 && !ec2) {
    return a == b;
  }
  return home == reported;
}

bool process_is_our_serve(std::uint32_t pid, const fs::path& home) {
  // The process table on Linux: the NUL-separated command line of the process.
  auto raw = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
  if (!raw) {
    return false;
  }
  std::vector<std::string> words;
  std::string line;
  std::string current;
  for (char c : *raw) {
    if (c == '\0') {
      words.push_back(current);
      current.clear();
      line += ' ';
    } else {
      current += c;
      line += c;
    }
  }
  if (!current.empty()) {
    words.push_back(current);
  }
  if (trim_copy(line).empty()) {
    return false;
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(home, ec);
  const bool names_home = line.find(home.string()) != std::string::npos ||
                          (!ec && line.find(canonical.string()) != std::string::npos);
  bool serve_word = false;
  for (const std::string& word : words) {
    std::istringstream split(word);
    std::string piece;
    while (split >> piece) {
      serve_word = serve_word || piece == "serve";
    }
  }
  return names_home && line.find("orrery-client") != std::string::npos && serve_word;
}

ServicePresence inspect(const fs::path& home) {
  const RuntimeFiles files = RuntimeFiles::for_home(home);
  const std::optional<ServiceRecord> record = files.read_record();
  std::optional<std::string> bind = files.read_bind();
  if (!bind && record) {
    bind = record->bind;
  }
  std::optional<std::uint32_t> pid = files.read_pid();
  if (!pid && record) {
    pid = record->pid;
  }
  if (!bind && !pid) {
    return Absent{};
  }
  if (bind && record && !record->token.empty()) {
    if (auto owned = probe_owned(home, *bind, *record)) {
      return *owned;
    }
  }
  if (!pid || signal_zero_gone(*pid)) {
    return Stale{std::string(kStaleUnreachable), bind, pid};
  }
  if (process_is_our_serve(*pid, home)) {
    return Unconfirmed{*pid, fmt::format(fmt::runtime(kUnconfirmed), *pid)};
  }
  return Stale{fmt::format(fmt::runtime(kStaleForeign), *pid), bind, pid};
}

std::expected<InitOutcome, std::string> init_home(const fs::path& home,
                                                  const fs::path& workspace,
                                                  const std::string& listen) {
  if (!workspace.is_absolute()) {
    return std::unexpected("workspace must be an absolute path");
  }
  // Checked as written, the way serve reads it later: a text that only parses once trimmed
  // would be saved as written and leave a home that never starts.
  auto address = parse_socket_address(listen);
  if (!address) {
    return std::unexpected("listen must be a host:port bind address");
  }
  const bool loopback = address->starts_with("127.") || address->starts_with("[::1]:");
  if (!loopback) {
    return std::unexpected(fmt::format(
        "listen {} is not a loopback address; the local management API only binds 127.0.0.1 or "
        "::1",
        *address));
  }
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) {
    return std::unexpected(fmt::format("{}: {}", home.string(), ec.message()));
  }
  fs::create_directories(workspace, ec);
  const fs::path root = ec ? fs::path() : fs::canonical(workspace, ec);
  if (ec) {
    return std::unexpected(fmt::format("workspace {}: {}", workspace.string(), ec.message()));
  }
  nlohmann::ordered_json config;
  config["listen"] = listen;
  config["workspace_root"] = root.string();
  std::string text;
  try {
    text = config.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("serialize config: {}", e.what()));
  }
  if (auto ok = write_plain(config_path(home), text); !ok) {
    return std::unexpected(ok.error());
  }
  auto identity = device::DeviceIdentity::load_or_create(home, base::system_random());
  if (!identity) {
    return std::unexpected(identity.error());
  }
  if (auto ok = RuntimeFiles::for_home(home).ensure_dir(); !ok) {
    return std::unexpected(ok.error());
  }
  return InitOutcome{home, root, config_path(home), identity->local_device_id};
}

std::expected<OwnedService, std::string> start_detached(const fs::path& home, const fs::path& exe) {
  const RuntimeFiles files = RuntimeFiles::for_home(home);
  if (auto ok = files.ensure_dir(); !ok) {
    return std::unexpected(ok.error());
  }
  const ServicePresence presence = inspect(home);
  if (const auto* owned = std::get_if<OwnedService>(&presence)) {
    return std::unexpected(
        fmt::format(fmt::runtime(kAlreadyRunningOwned), owned->pid, owned->bind));
  }
  if (const auto* unconfirmed = std::get_if<Unconfirmed>(&presence)) {
    return std::unexpected(fmt::format(fmt::runtime(kAlreadyRunningUnconfirmed), unconfirmed->pid,
                                       unconfirmed->message));
  }
  files.clear();
  const fs::path log = files.dir / kServeLog;
  auto child =
      process_exec::spawn_detached(exe, {"serve", "--home", home.string()}, log, "start serve");
  if (!child) {
    return std::unexpected(child.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill_and_reap();
      return std::unexpected(
          fmt::format("serve (pid {}) did not publish an owned HTTP bind within {}s: {}",
                      child->pid(), 5, trimmed_log(log)));
    }
    auto exited = child->try_wait();
    if (!exited) {
      return std::unexpected(exited.error());
    }
    if (*exited) {
      return std::unexpected(fmt::format("serve exited before becoming ready (status {}): {}",
                                         **exited, trimmed_log(log)));
    }
    const ServicePresence now = inspect(home);
    if (const auto* owned = std::get_if<OwnedService>(&now);
        owned != nullptr && owned->pid == child->pid()) {
      child->release();
      return *owned;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::expected<void, std::string> stop_home(const fs::path& home) {
  const RuntimeFiles files = RuntimeFiles::for_home(home);
  const ServicePresence presence = inspect(home);
  if (const auto* owned = std::get_if<OwnedService>(&presence)) {
    (void)loopback_http::send("POST", fmt::format("http://{}/v1/stop", owned->bind), owned->token,
                              nullptr, 2s);
    return wait_pid_exit(owned->pid, files, home);
  }
  if (const auto* unconfirmed = std::get_if<Unconfirmed>(&presence)) {
    ::kill(static_cast<pid_t>(unconfirmed->pid), SIGTERM);
    return wait_pid_exit(unconfirmed->pid, files, home);
  }
  files.clear();
  return {};
}

}  // namespace client_access::service
