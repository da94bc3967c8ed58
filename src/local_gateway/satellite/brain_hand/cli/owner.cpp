#include "local_gateway/satellite/brain_hand/cli/owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/homes.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::cli::owner {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::size_t kMaxPairingBytes = 16384;
constexpr std::string_view kAdoptUsage =
    "usage: orrery hand adopt (--pairing-file /secure/lease.pairing | --pairing-stdin) "
    "[--workspace </abs/path/here>] [--keep-pairing-file]";

// What a failed file call reads as: a refusal-worthy Node text, or an unsupported one.
struct FileText {
  std::string text;
  bool unsupported = false;
};

FileText file_text(int error, std::string_view operation, const std::string& path) {
  const js::PairFail fail = store::fs_error(error, operation, path);
  return FileText{fail.text(), fail.kind == js::PairFail::Kind::Unsupported};
}

std::string prefixed(std::string_view sentence) {
  return fmt::format("{}{}", store::kStorePrefix, sentence);
}

// Elements of an array as strings joined with "/"; none for a value that is not an array.
std::optional<std::string> joined(const JsValue* value) {
  const auto* array = value != nullptr ? value->get_if<JsArray>() : nullptr;
  if (array == nullptr) {
    return std::nullopt;
  }
  std::string out;
  bool first = true;
  for (const JsValue& element : *array) {
    if (!first) {
      out += "/";
    }
    first = false;
    if (!element.is<base::js::JsUndefined>() && !element.is<std::nullptr_t>()) {
      out += element.to_js_string();
    }
  }
  return out;
}

std::string error_text(const CloudError& error) {
  return error.message.empty() ? error.name : error.message;
}

// The configured Cloud of a bound device, or the outcome that ends the verb.
std::expected<Cloud, HandCli> cloud_for_request(const JsValue& config, const HandCliEnv& env) {
  auto cloud = Cloud::make(config, env);
  if (!cloud) {
    return std::unexpected(HandCli::unsupported(cloud.error()));
  }
  if (cloud->origin_refusal()) {
    return std::unexpected(HandCli::unsupported(fmt::format(
        "the configured Cloud is refused before the request ({}; an uncaught exception in the JS)",
        *cloud->origin_refusal())));
  }
  return std::move(*cloud);
}

// The local record of a lease marked revoked after the Cloud accepted the revocation; a lease
// this machine does not hold is left alone.
void mark_local_lease_revoked(const std::string& state_dir, const std::string& lease_id) {
  if (!store::is_lease_id(lease_id)) {
    return;
  }
  auto loaded = store::load_local_lease(state_dir, JsValue(lease_id));
  if (!loaded || !*loaded) {
    return;
  }
  JsValue record = std::move(**loaded);
  auto* object = record.get_if<JsObject>();
  if (object == nullptr) {
    return;
  }
  object->set("status", JsValue("revoked"));
  (void)store::write_file_0600(state_dir, store::lease_path(state_dir, lease_id), record);
}

}  // namespace

PairingRead read_pairing_file_secure(const std::string& path) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0) {
    const FileText text = file_text(errno, "lstat", path);
    if (text.unsupported) {
      return PairingUnsupported{text.text};
    }
    return PairingRefusal{fmt::format("pairing file is unavailable: {}", text.text)};
  }
  if (!S_ISREG(before.st_mode) || before.st_size > static_cast<off_t>(kMaxPairingBytes)) {
    return PairingRefusal{
        "pairing file must be a regular, non-symlink file no larger than 16 KiB"};
  }
  if ((before.st_mode & 077) != 0) {
    return PairingRefusal{"pairing file permissions are too broad; require chmod 600"};
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const FileText text = file_text(errno, "open", path);
    if (text.unsupported) {
      return PairingUnsupported{text.text};
    }
    return PairingRefusal{
        fmt::format("pairing file could not be opened without following links: {}", text.text)};
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) {
    return PairingUnsupported{
        fmt::format("the pairing file's fstat failed ({})", std::strerror(errno))};
  }
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino ||
      opened.st_size != before.st_size || !S_ISREG(opened.st_mode) ||
      (opened.st_mode & 077) != 0 || opened.st_nlink != 1) {
    return PairingRefusal{"pairing file changed or became unsafe while being opened"};
  }
  // At most one byte past the limit is read, so a file that grew after the look is still capped.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return PairingUnsupported{
          fmt::format("the pairing file's read failed ({})", std::strerror(errno))};
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxPairingBytes) {
      return PairingRefusal{"pairing file changed or became unsafe while being opened"};
    }
  }
  const std::string text = base::utf8_lossy::decode(bytes);
  return PairingSecret{std::string(base::js::js_trim(text))};
}

std::optional<std::string> consume_pairing_file_secure(const std::string& path,
                                                       std::string_view secret) {
  struct stat first {};
  if (::lstat(path.c_str(), &first) != 0) {
    return prefixed(fmt::format("pairing file is unavailable for consumption: {}",
                                file_text(errno, "lstat", path).text));
  }
  if (!S_ISREG(first.st_mode) || first.st_nlink != 1) {
    return prefixed("pairing file must remain one regular non-symlink file until consumption");
  }
  PairingRead again = read_pairing_file_secure(path);
  if (auto* refusal = std::get_if<PairingRefusal>(&again)) {
    return prefixed(refusal->sentence);
  }
  if (auto* unsupported = std::get_if<PairingUnsupported>(&again)) {
    return prefixed(unsupported->sentence);
  }
  if (std::get<PairingSecret>(again).text != base::js::js_trim(secret)) {
    return prefixed("pairing file content changed before consumption");
  }
  struct stat second {};
  if (::lstat(path.c_str(), &second) != 0) {
    return file_text(errno, "lstat", path).text;
  }
  if (second.st_dev != first.st_dev || second.st_ino != first.st_ino ||
      !S_ISREG(second.st_mode) || second.st_nlink != 1) {
    return prefixed("pairing file changed before consumption");
  }
  if (::unlink(path.c_str()) != 0) {
    return file_text(errno, "unlink", path).text;
  }
  struct stat after {};
  if (::lstat(path.c_str(), &after) != 0) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return file_text(errno, "lstat", path).text;
  }
  return prefixed("pairing file still exists after consumption");
}

HandCli adopt(const Args& args, const HandCliEnv& env) {
  auto context = ctx_with_conf(env);
  if (!context) {
    return context.error();
  }
  const JsValue& config = *context->config;
  if (auto refused = require_conf(config, env)) {
    return *refused;
  }
  auto node = homes::resolve_orrery_client_node_id_for_brain_hand_reason(config);
  if (const auto* reason = std::get_if<homes::NodeIdReason>(&node)) {
    env.err(fmt::format(
        "\u2717 Dezi adoption requires this install's exact worker node ({}); re-run `orrery "
        "onboard`/`orrery provide` first",
        reason->reason));
    return HandCli::exit(2);
  }
  const JsValue* device_id = config.prop("deviceId");
  if (device_id == nullptr || !device_id->truthy()) {
    env.err(
        "\u2717 Dezi adoption requires this install's exact deviceId binding; re-run `orrery "
        "onboard`/`orrery provide` on this machine first");
    return HandCli::exit(2);
  }
  if (!args.positional(2).empty()) {
    env.err(
        "\u2717 pairing secrets are not accepted on argv (shell history/process lists); use "
        "--pairing-file or --pairing-stdin");
    return HandCli::exit(2);
  }
  const auto file_flag = args.flag("pairing-file");
  const auto stdin_flag = args.flag("pairing-stdin");
  const bool from_stdin = stdin_flag && !*stdin_flag;
  if (file_flag.has_value() == from_stdin) {
    env.err(kAdoptUsage);
    return HandCli::exit(2);
  }
  if (from_stdin) {
    return HandCli::unsupported(
        "--pairing-stdin (reading the secret consumes stdin, and what can fail after it is an "
        "uncaught exception in the JS)");
  }
  const std::string path = flag_text(*file_flag);
  PairingRead read = read_pairing_file_secure(path);
  if (auto* refusal = std::get_if<PairingRefusal>(&read)) {
    env.err(fmt::format("\u2717 {}", refusal->sentence));
    return HandCli::exit(2);
  }
  if (auto* unsupported = std::get_if<PairingUnsupported>(&read)) {
    return HandCli::unsupported(unsupported->sentence);
  }
  const std::string secret = std::move(std::get<PairingSecret>(read).text);

  auto decoded = store::decode_pairing(secret);
  if (!decoded) {
    if (decoded.error().kind == js::PairFail::Kind::Unsupported) {
      return HandCli::unsupported(decoded.error().unsupported);
    }
    return HandCli::unsupported(fmt::format(
        "decodePairing refuses the pairing ({}; an uncaught exception in the JS)",
        decoded.error().js.message));
  }
  auto cloud = cloud_for_request(config, env);
  if (!cloud) {
    return cloud.error();
  }
  const JsValue* lease_value = decoded->prop("leaseId");
  const std::string lease_id = lease_value != nullptr ? lease_value->to_js_string() : "";
  CloudOutcome answer = cloud->call(
      "GET", fmt::format("/api/vuzed-avov/leases/{}/hand-admission",
                         base::js::encode_uri_component(lease_id)));
  if (auto* region = std::get_if<RegionRefusal>(&answer)) {
    env.err(region->line);
    return HandCli::exit(3);
  }
  if (auto* error = std::get_if<CloudError>(&answer)) {
    return HandCli::unsupported(fmt::format(
        "the Dezi admission request failed ({}: {}; an uncaught exception in the JS, nothing "
        "written)",
        error->name, error->message));
  }
  if (std::holds_alternative<InexactAnswer>(answer)) {
    return HandCli::unsupported("the Dezi admission answer holds a lone surrogate (nothing written)");
  }
  const JsValue& canonical = std::get<JsValue>(answer);

  const auto now = iso_checked(env.clock ? env.clock() : 0.0);
  if (!now) {
    return HandCli::unsupported("the clock is outside the Date range");
  }
  const std::string& now_iso = *now;

  std::optional<std::string> root;
  if (auto workspace = args.flag("workspace")) {
    root = flag_text(*workspace);
  }
  auto prepared = store::prepare_hand_side_adoption(
      context->state_dir, secret, canonical, js::string_or_empty(config.prop("cloud")),
      JsValue(*device_id), root ? std::optional<std::string_view>(*root) : std::nullopt, now_iso);
  if (!prepared) {
    if (prepared.error().kind == js::PairFail::Kind::Unsupported) {
      return HandCli::unsupported(prepared.error().unsupported);
    }
    return HandCli::unsupported(fmt::format(
        "adoptHandSideLease refuses the adoption ({}: {}; an uncaught exception in the JS, "
        "nothing written)",
        prepared.error().js.name, prepared.error().js.message));
  }
  if (auto stored = store::persist_hand_side_adoption(context->state_dir, *prepared); !stored) {
    const auto& fail = stored.error();
    const std::string name = fail.kind == js::PairFail::Kind::Js && !fail.js.name.empty()
                                 ? fail.js.name
                                 : std::string("Error");
    env.err(fmt::format("{}: {}", name, fail.text()));
    return HandCli::exit(1);
  }

  int code = 0;
  const auto keep = args.flag("keep-pairing-file");
  if (keep && !*keep) {
    env.err(fmt::format(
        "\u26a0 keeping one-time pairing secret by explicit --keep-pairing-file: {}", path));
  } else if (auto left = consume_pairing_file_secure(path, secret)) {
    env.err(fmt::format(
        "\u2717 lease was adopted, but the one-time pairing file could not be removed safely: {}",
        *left));
    env.err(fmt::format("  remove this exact secret file manually after verifying it: {}", path));
    code = 1;
  }

  const JsValue& record = prepared->record;
  env.out(fmt::format("\u2713 hand-side lease {} adopted (epoch {}, {})",
                      prop_text(record, "leaseId"), prop_text(record, "epoch"),
                      joined(record.prop("capabilities")).value_or("")));
  env.out(fmt::format("  admitted workspace root: {}", prop_text(record, "workspaceRoot")));
  const JsValue* nominal = record.prop("nominalWorkspaceRoot");
  const JsValue* admitted = record.prop("workspaceRoot");
  if (nominal != nullptr && nominal->truthy() &&
      (admitted == nullptr || !base::js::strict_eq(nominal, admitted))) {
    env.out(fmt::format("  (nominal root on the lease was: {})", nominal->to_js_string()));
  }
  env.out(
      "  the local gateway serves this lease automatically (vuzed-avov-serve loop); or run "
      "`orrery hand serve` in the foreground");
  return HandCli::exit(code);
}

HandCli status(const HandCliEnv& env) {
  auto context = ctx_with_conf(env);
  if (!context) {
    return context.error();
  }
  const JsValue& config = *context->config;
  auto leases = store::list_local_leases(context->state_dir, std::nullopt);
  if (!leases) {
    if (leases.error().kind == js::PairFail::Kind::Unsupported) {
      return HandCli::unsupported(leases.error().unsupported);
    }
    return HandCli::unsupported(
        fmt::format("the lease store read throws ({}; an uncaught exception in the JS)",
                    leases.error().js.message));
  }
  std::optional<Cloud> cloud;
  const JsValue* configured = config.prop("cloud");
  const JsValue* session = config.prop("session");
  if (!leases->empty() && configured != nullptr && configured->truthy() && session != nullptr &&
      session->truthy()) {
    auto made = Cloud::make(config, env);
    if (!made) {
      return HandCli::unsupported(made.error());
    }
    cloud = std::move(*made);
  }
  if (leases->empty()) {
    env.out(
        "no vuzed-avov leases on this machine (create: `orrery brain lease`; adopt: `orrery hand "
        "adopt`)");
    return HandCli::exit(0);
  }
  for (const JsValue& record : *leases) {
    const std::string lease_id = prop_text(record, "leaseId");
    std::string cloud_text = "unknown (cloud unreachable or unauthorized)";
    if (cloud) {
      CloudOutcome answer = cloud->call(
          "GET",
          fmt::format("/api/vuzed-avov/leases/{}", base::js::encode_uri_component(lease_id)));
      if (auto* region = std::get_if<RegionRefusal>(&answer)) {
        env.err(region->line);
        return HandCli::exit(3);
      }
      if (auto* error = std::get_if<CloudError>(&answer)) {
        cloud_text = fmt::format("unknown ({})", error_text(*error));
      } else if (auto* inexact = std::get_if<InexactAnswer>(&answer)) {
        return HandCli::unsupported(
            fmt::format("the Cloud's lease answer holds {} (not reproduced by this port)",
                        inexact->detail));
      } else {
        const JsValue& value = std::get<JsValue>(answer);
        if (value.is<std::nullptr_t>()) {
          cloud_text = "unknown (Cannot read properties of null (reading 'status'))";
        } else {
          cloud_text = fmt::format("{} epoch={}", js::js_string_of(value.prop("status")),
                                   js::js_string_of(value.prop("epoch")));
        }
      }
    }
    const JsValue* role = record.prop("role");
    const bool brain = role != nullptr && role->is<std::string>() &&
                       *role->get_if<std::string>() == store::kRoleBrain;
    const std::string seq = brain ? fmt::format("seq={}", prop_text(record, "seq"))
                                  : fmt::format("lastSeq={}", prop_text(record, "lastSeq"));
    auto caps = joined(record.prop("capabilities"));
    if (!caps) {
      return HandCli::unsupported(fmt::format("a lease whose capabilities are {} (the JS join throws)",
                                              js::js_string_of(record.prop("capabilities"))));
    }
    env.out(fmt::format("{}  role={}  local={}  {}  caps={}  cloud={}", lease_id,
                        prop_text(record, "role"), prop_text(record, "status"), seq, *caps,
                        cloud_text));
    env.out(fmt::format("  workspace: {}", prop_text(record, "workspaceRoot")));
  }
  return HandCli::exit(0);
}

HandCli revoke(const Args& args, const HandCliEnv& env) {
  auto context = ctx_with_conf(env);
  if (!context) {
    return context.error();
  }
  const JsValue& config = *context->config;
  if (auto refused = require_conf(config, env)) {
    return *refused;
  }
  std::string raw;
  if (auto flag = args.flag("lease")) {
    raw = flag_text(*flag);
  } else if (args.positionals.size() > 2) {
    raw = args.positionals[2];
  }
  const std::string lease_id(base::js::js_trim(raw));
  if (lease_id.empty()) {
    env.err("usage: orrery vuzed-avov revoke --lease <bhl_\u2026>");
    return HandCli::exit(2);
  }
  auto cloud = cloud_for_request(config, env);
  if (!cloud) {
    return cloud.error();
  }
  auto loaded = store::load_local_lease(context->state_dir, JsValue(lease_id));
  if (!loaded && loaded.error().kind == js::PairFail::Kind::Unsupported) {
    return HandCli::unsupported(loaded.error().unsupported);
  }
  CloudOutcome answer = cloud->call(
      "POST", fmt::format("/api/vuzed-avov/leases/{}/revoke",
                          base::js::encode_uri_component(lease_id)));
  if (auto* region = std::get_if<RegionRefusal>(&answer)) {
    env.err(region->line);
    return HandCli::exit(3);
  }
  if (auto* error = std::get_if<CloudError>(&answer)) {
    if (error->name == kTimeoutName) {
      env.err(fmt::format("DOMException [{}]: {}", error->name, error->message));
    } else {
      env.err(fmt::format("{}: {}", error->name, error->message));
    }
    return HandCli::exit(1);
  }
  mark_local_lease_revoked(context->state_dir, lease_id);
  if (auto* inexact = std::get_if<InexactAnswer>(&answer)) {
    return HandCli::unsupported(fmt::format(
        "the Cloud's revocation answer holds {} (the lease was revoked and marked locally)",
        inexact->detail));
  }
  const JsValue& value = std::get<JsValue>(answer);
  if (value.is<std::nullptr_t>()) {
    env.err("TypeError: Cannot read properties of null (reading 'epoch')");
    return HandCli::exit(1);
  }
  env.out(fmt::format(
      "\u2713 lease {} revoked on Cloud (epoch fenced to {}); in-flight calls are refused from now "
      "on",
      lease_id, js::js_string_of(value.prop("epoch"))));
  return HandCli::exit(0);
}

}  // namespace local_gateway::satellite::brain_hand::cli::owner
