#include "local_gateway/satellite/brain_hand/presence.hpp"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/js/date.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/node_path_posix.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::presence {
namespace {

using base::js::JsValue;
using js::PairFail;

constexpr double kMaxSafeInteger = 9007199254740991.0;

std::optional<std::string> utf8_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !base::js::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::string resolve_one(std::string_view path) {
  const std::string_view parts[] = {path};
  return base::node_path_posix::resolve(parts);
}

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(buffer).str();
}

bool exists_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

PairingEnv PairingEnv::live(std::filesystem::path default_state_dir) {
  PairingEnv env;
  env.default_state_dir = std::move(default_state_dir);
  env.presence_dir_override = utf8_env(kEnvPresenceDir);
  env.pairing_state_dir = utf8_env(kEnvPairingStateDir);
  env.allow_unserved = utf8_env(kEnvAllowUnserved);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    env.home = std::filesystem::path(home);
  }
  env.own_pid = static_cast<std::uint32_t>(::getpid());
  return env;
}

std::optional<std::filesystem::path> PairingEnv::presence_dir() const {
  if (presence_dir_override) {
    std::string_view trimmed = base::js::js_trim(*presence_dir_override);
    if (!trimmed.empty()) {
      return std::filesystem::path(std::string(trimmed));
    }
  }
  if (home) {
    return *home / kHomeStateDirName / kPresenceDirName;
  }
  return std::nullopt;
}

bool process_alive(double pid) {
  if (!(pid <= 2147483647.0) || pid < 0) {
    return false;
  }
  if (::kill(static_cast<pid_t>(pid), 0) == 0) {
    return true;
  }
  return errno == EPERM;
}

bool is_setup_id(std::string_view id) {
  if (id.size() < 5 || id.size() > 164 || !id.starts_with("bhs_")) {
    return false;
  }
  return std::all_of(id.begin() + 4, id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::expected<std::vector<Presence>, PairFail> list_hand_serve_presences(const PairingEnv& env,
                                                                         double now_ms) {
  std::vector<Presence> out;
  auto dir = env.presence_dir();
  if (!dir) {
    return out;
  }
  auto names = store::readdir_sorted(*dir);
  if (!names) {
    return out;
  }
  for (const std::string& name : *names) {
    if (!name.ends_with(".json")) {
      continue;
    }
    const std::filesystem::path file = *dir / name;
    auto bytes = read_all(file);
    if (!bytes) {
      continue;
    }
    auto parsed = base::js::parse(base::utf8_lossy::decode(*bytes));
    if (!parsed) {
      // JSON.parse reads these; the value model cannot hold them exactly.
      if (parsed.error().code == base::js::JsonErrorCode::LoneSurrogate ||
          parsed.error().code == base::js::JsonErrorCode::NestingTooDeep ||
          parsed.error().code == base::js::JsonErrorCode::ReservedCharacter) {
        return std::unexpected(PairFail::unsupported_case(parsed.error().message));
      }
      continue;
    }
    const JsValue& record = *parsed;
    const JsValue* schema = record.prop("schema");
    if (schema == nullptr || !schema->is<std::string>() ||
        *schema->get_if<std::string>() != kPresenceSchema) {
      continue;
    }
    const JsValue* pid_value = record.prop("pid");
    const double* pid = pid_value != nullptr ? pid_value->get_if<double>() : nullptr;
    if (pid == nullptr || *pid != std::floor(*pid) || !(*pid > 0) || *pid > kMaxSafeInteger) {
      continue;
    }
    const JsValue* state_dir = record.prop("stateDir");
    if (state_dir == nullptr || !state_dir->truthy()) {
      continue;
    }
    if (!state_dir->is<std::string>()) {
      return std::unexpected(PairFail::unsupported_case(std::string(kStateDirNotString)));
    }
    if (!process_alive(*pid)) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      continue;
    }
    const JsValue* heartbeat = record.prop("heartbeatAt");
    if (heartbeat == nullptr || !heartbeat->truthy()) {
      continue;
    }
    if (!heartbeat->is<std::string>()) {
      return std::unexpected(PairFail::unsupported_case(std::string(kHeartbeatNotString)));
    }
    auto at = base::js::date_parse(*heartbeat->get_if<std::string>());
    if (!at) {
      return std::unexpected(PairFail::unsupported_case(at.error()));
    }
    if (!at->has_value()) {
      continue;
    }
    const double age = now_ms - **at;
    if (!(age >= 0 && age <= kPresenceLiveMs)) {
      continue;
    }
    const std::string& written = *state_dir->get_if<std::string>();
    out.push_back(Presence{resolve_one(written), written, record, *pid});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Presence& a, const Presence& b) { return a.pid < b.pid; });
  return out;
}

bool matches(const JsValue* value, const std::optional<std::string>& wanted) {
  if (!wanted || wanted->empty() || value == nullptr || !value->truthy()) {
    return true;
  }
  const auto* text = value->get_if<std::string>();
  return text != nullptr && *text == *wanted;
}

bool state_dir_holds_pairing(const std::filesystem::path& state_dir, std::string_view setup_id) {
  const std::string id(base::js::js_trim(setup_id));
  if (!is_setup_id(id)) {
    return false;
  }
  const std::filesystem::path dir = state_dir / store::kStoreDirName;
  return exists_following(dir / (id + ".hand-key.json")) ||
         exists_following(dir / (id + ".consume-fence.json"));
}

std::expected<StateDirChoice, PairFail> resolve_hand_pairing_state_dir(
    const PairingEnv& env,
    const std::optional<std::string>& device_id,
    const std::optional<std::string>& tenant_id,
    const std::optional<std::string>& cloud,
    const std::optional<std::string>& setup_id,
    double now_ms) {
  auto listed = list_hand_serve_presences(env, now_ms);
  if (!listed) {
    return std::unexpected(listed.error());
  }
  std::vector<Presence> live;
  for (Presence& p : *listed) {
    if (matches(p.record.prop("deviceId"), device_id) &&
        matches(p.record.prop("tenantId"), tenant_id) && matches(p.record.prop("cloud"), cloud)) {
      live.push_back(std::move(p));
    }
  }

  if (env.pairing_state_dir) {
    std::string_view explicit_dir = base::js::js_trim(*env.pairing_state_dir);
    if (!explicit_dir.empty()) {
      std::string dir = resolve_one(explicit_dir);
      for (const Presence& p : live) {
        if (p.state_dir == dir) {
          return Served{dir, p.pid, kReasonExplicitEnv};
        }
      }
      if (env.allow_unserved && *env.allow_unserved == "1") {
        return Unserved{dir, kReasonExplicitEnv};
      }
      return Refused{
          fmt::format("ORRERY_HAND_PAIRING_STATE_DIR={} is not served by any live Dezi daemon on "
                      "this machine; start `orrery hand serve` there, or set "
                      "ORRERY_HAND_PAIRING_ALLOW_UNSERVED_STATE_DIR=1 to pair ahead of it",
                      dir),
          kCodeNoServingDaemon};
    }
  }

  if (live.empty()) {
    return Unserved{resolve_one(base::utf8_lossy::decode(env.default_state_dir.native())),
                    kReasonSelfDefault};
  }

  if (setup_id && !setup_id->empty()) {
    const Presence* holder = nullptr;
    int holders = 0;
    for (const Presence& p : live) {
      if (state_dir_holds_pairing(p.written_state_dir, *setup_id)) {
        ++holders;
        holder = &p;
      }
    }
    if (holders == 1) {
      return Served{holder->state_dir, holder->pid, kReasonSetupKey};
    }
  }

  for (const Presence& p : live) {
    if (p.pid == static_cast<double>(env.own_pid)) {
      return Served{p.state_dir, p.pid, kReasonOwnDaemon};
    }
  }

  std::vector<std::string> dirs;
  for (const Presence& p : live) {
    if (std::find(dirs.begin(), dirs.end(), p.state_dir) == dirs.end()) {
      dirs.push_back(p.state_dir);
    }
  }
  if (dirs.size() == 1) {
    return Served{dirs.front(), live.front().pid, kReasonSoleDaemon};
  }
  return Refused{
      fmt::format("{} live Dezi daemons serve device {} out of different state dirs ({}); set "
                  "ORRERY_HAND_PAIRING_STATE_DIR on the pairing consumer to name the one that "
                  "should own this pairing",
                  dirs.size(), device_id && !device_id->empty() ? *device_id : "(unknown)",
                  fmt::join(dirs, ", ")),
      kCodeAmbiguous};
}

}  // namespace local_gateway::satellite::brain_hand::presence
