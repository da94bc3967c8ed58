#include "local_gateway/satellite/brain_hand/cli/brain.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "base/js/date.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/node_path_posix.hpp"
#include "base/url.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/cli/owner.hpp"
#include "local_gateway/satellite/brain_hand/homes.hpp"
#include "local_gateway/satellite/brain_hand/platform/system_proxy.hpp"
#include "local_gateway/satellite/brain_hand/scope.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/error.hpp"
#include "region_gate/gate.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/policy/proxy.hpp"
#include "region_gate/sources/http_source.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::cli::brain {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
namespace verdict = region_gate::verdict;

JsValue text_or_null(const std::optional<std::string>& text) {
  return text ? JsValue(*text) : JsValue(nullptr);
}

// Runs one coroutine to its end on a private io_context of this thread.
template <typename T>
T run_to_end(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) {
      result.emplace(std::move(value));
    }
  });
  io.run();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return std::move(*result);
}

// The gate of this run: the production sources over the egress route the command line's own
// proxy variables (or else the system proxy) choose, the verdict saved in the state directory.
std::shared_ptr<region_gate::gate::BrainRegionGate> make_gate(const HandCliEnv& env,
                                                              const std::string& state_dir) {
  region_gate::policy::ProxyEnv variables;
  for (const auto& [name, value] : env.environment) {
    variables.emplace(name, value);
  }
  const std::string_view trace = region_gate::sources::kCloudflareTraceUrl;
  std::optional<std::string> proxy = region_gate::policy::proxy_for_url(trace, variables);
  if (!proxy) {
    std::string list;
    if (auto upper = env.var("NO_PROXY"); upper && !upper->empty()) {
      list = *upper;
    } else if (auto lower = env.var("no_proxy")) {
      list = *lower;
    }
    auto url = base::url::parse(trace);
    if (!url || !region_gate::policy::no_proxy_matches(*url, list)) {
      proxy = platform::mac_system_proxy();
    }
  }
  const std::array<std::string_view, 2> parts{state_dir, kRegionFile};
  return region_gate::gate::production_gate(base::node_path_posix::join(parts),
                                            region_gate::policy::EgressRoute::from_proxy(proxy),
                                            nullptr);
}

// `uncaught`: the error as Node prints an uncaught one; exit 1.
HandCli uncaught(const HandCliEnv& env, std::string_view name, std::string_view message) {
  if (name == owner::kTimeoutName) {
    env.err(fmt::format("DOMException [{}]: {}", name, message));
  } else {
    env.err(fmt::format("{}: {}", name, message));
  }
  return HandCli::exit(1);
}

// JavaScript `value[key]` on an answer: undefined or null cannot be read.
std::expected<JsValue, std::string> get(const JsValue& value, std::string_view key) {
  if (value.is<base::js::JsUndefined>() || value.is<std::nullptr_t>()) {
    return std::unexpected(fmt::format("Cannot read properties of {} (reading '{}')",
                                       value.to_js_string(), key));
  }
  if (const auto* object = value.get_if<JsObject>()) {
    if (const JsValue* member = object->get(key)) {
      return *member;
    }
  }
  return JsValue(base::js::JsUndefined{});
}

std::string joined_capabilities(const JsValue* value) {
  std::string out;
  if (const auto* array = value != nullptr ? value->get_if<JsArray>() : nullptr) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) {
        out += "/";
      }
      const JsValue& element = (*array)[i];
      if (!element.is<base::js::JsUndefined>() && !element.is<std::nullptr_t>()) {
        out += element.to_js_string();
      }
    }
  }
  return out;
}

std::optional<std::string> holds(std::string_view phrase) {
  return fmt::format("the saved Derod region verdict holds {}", phrase);
}

bool absent_null_or(const JsValue* value, bool (*kind)(const JsValue&)) {
  return value == nullptr || value->is<std::nullptr_t>() || kind(*value);
}

bool is_text(const JsValue& v) {
  return v.is<std::string>();
}

bool is_bool(const JsValue& v) {
  return v.is<bool>();
}

// The time of the command line's clock as the gate reads it.
double now_of(const HandCliEnv& env) {
  return env.clock ? env.clock() : 0.0;
}

}  // namespace

std::optional<std::string> saved_verdict_is_exact(const std::string& path,
                                                  std::string_view fingerprint,
                                                  std::string_view list_version,
                                                  double now_ms) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  const std::string text = base::utf8_lossy::decode(bytes.str());
  const bool strict = nlohmann::json::accept(text);
  auto parsed = base::js::parse(text);
  if (!strict && !parsed) {
    return std::nullopt;
  }
  if (strict != parsed.has_value()) {
    return holds("JSON one of the two parsers reads differently");
  }
  const JsValue& saved = *parsed;
  if (!saved.is<JsObject>()) {
    return std::nullopt;
  }
  std::optional<double> expiry;
  if (const JsValue* expires = saved.prop("expiresAt"); expires && expires->is<std::string>()) {
    const std::string& when = *expires->get_if<std::string>();
    auto legacy = base::js::date_parse(when);
    const auto iso = region_gate::time::parse_iso_ms(when);
    if (!legacy || legacy->has_value() != iso.has_value() ||
        (iso && **legacy != static_cast<double>(*iso))) {
      return holds("an expiry only V8's legacy date parser reads");
    }
    if (iso) {
      expiry = static_cast<double>(*iso);
    }
  }
  const auto text_is = [&](std::string_view key, std::string_view want) {
    const JsValue* v = saved.prop(key);
    return v != nullptr && v->is<std::string>() && *v->get_if<std::string>() == want;
  };
  const bool reused = text_is("schema", verdict::kVerdictSchema) && text_is("verdict", "allowed") &&
                      text_is("fingerprint", fingerprint) && expiry && now_ms < *expiry &&
                      text_is("listVersion", list_version);
  if (!reused) {
    return std::nullopt;
  }
  for (const char* key : {"code", "reason", "country", "region", "checkedAt", "listVersion",
                          "ipHash"}) {
    if (!absent_null_or(saved.prop(key), is_text)) {
      return holds("a field of another type than the JS writes");
    }
  }
  const JsValue* sources = saved.prop("sources");
  if (sources == nullptr || sources->is<std::nullptr_t>()) {
    return std::nullopt;
  }
  const auto* list = sources->get_if<JsArray>();
  if (list == nullptr) {
    return holds("sources that are not a list");
  }
  for (const JsValue& source : *list) {
    const JsValue* id = source.prop("id");
    if (!source.is<JsObject>() || id == nullptr || !id->is<std::string>() ||
        !absent_null_or(source.prop("country"), is_text) ||
        !absent_null_or(source.prop("error"), is_text) ||
        !absent_null_or(source.prop("unavailable"), is_bool)) {
      return holds("a source of another shape than the JS writes");
    }
  }
  return std::nullopt;
}

std::string basename(std::string_view path) {
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::expected<JsValue, ScopeRefusal> load_workspace_scope_file(
    std::string_view path, const std::vector<std::string>& capabilities) {
  const std::string trimmed(base::js::js_trim(path));
  if (trimmed.empty()) {
    return std::unexpected(ScopeRefusal{"workspace-scope-file path is required"});
  }
  std::ifstream in(trimmed, std::ios::binary);
  std::ostringstream bytes;
  if (in) {
    bytes << in.rdbuf();
  }
  if (!in || in.bad()) {
    return std::unexpected(ScopeRefusal{
        fmt::format("workspace-scope-file is missing or unreadable: {}", basename(trimmed))});
  }
  auto parsed = base::js::parse(base::utf8_lossy::decode(bytes.str()));
  if (!parsed) {
    if (parsed.error().code == base::js::JsonErrorCode::LoneSurrogate ||
        parsed.error().code == base::js::JsonErrorCode::NestingTooDeep ||
        parsed.error().code == base::js::JsonErrorCode::ReservedCharacter) {
      return std::unexpected(ScopeRefusal{
          fmt::format("the workspace scope file holds {}", parsed.error().message), true});
    }
    return std::unexpected(ScopeRefusal{
        fmt::format("workspace-scope-file is not valid JSON: {}", basename(trimmed))});
  }
  if (parsed->is<std::nullptr_t>()) {
    return std::unexpected(ScopeRefusal{std::string(kScopeRequired)});
  }
  auto scope = scope::normalize_workspace_scope(*parsed, capabilities);
  if (!scope) {
    return std::unexpected(ScopeRefusal{scope.error().message});
  }
  if (!*scope) {
    return std::unexpected(ScopeRefusal{std::string(kScopeRequired)});
  }
  return std::move(**scope);
}

JsValue report_value(const verdict::PublicVerdict& report) {
  JsObject out;
  out.set("schema", JsValue(verdict::kVerdictSchema));
  out.set("verdict", JsValue(verdict::kind_text(report.verdict)));
  out.set("code", text_or_null(report.code));
  out.set("reason", text_or_null(report.reason));
  out.set("country", text_or_null(report.country));
  out.set("region", text_or_null(report.region));
  JsArray sources;
  for (const auto& source : report.sources) {
    JsObject entry;
    entry.set("id", JsValue(source.id));
    entry.set("ok", JsValue(source.ok));
    entry.set("country", text_or_null(source.country));
    if (source.error) {
      entry.set("error", JsValue(*source.error));
    }
    if (source.unavailable) {
      entry.set("unavailable", JsValue(true));
    }
    sources.push_back(JsValue(std::move(entry)));
  }
  out.set("sources", JsValue(std::move(sources)));
  out.set("checkedAt", text_or_null(report.checked_at));
  out.set("expiresAt", text_or_null(report.expires_at));
  out.set("listVersion", text_or_null(report.list_version));
  out.set("ipHash", text_or_null(report.ip_hash));
  return JsValue(std::move(out));
}

std::string format_region(const verdict::PublicVerdict& report) {
  std::string sources;
  for (const auto& source : report.sources) {
    if (!sources.empty()) {
      sources += ", ";
    }
    std::string shown;
    if (source.ok) {
      shown = source.country.value_or("null");
    } else if (source.unavailable) {
      shown = "unavailable";
    } else {
      shown = source.error.value_or("failed");
    }
    sources += fmt::format("{}={}", source.id, shown);
  }
  return fmt::format(
      "verdict:      {}{}{}\n"
      "country:      {}{}\n"
      "sources:      {}\n"
      "checkedAt:    {}\n"
      "expiresAt:    {}\n"
      "listVersion:  {}",
      verdict::kind_text(report.verdict), report.code ? fmt::format(" ({})", *report.code) : "",
      report.reason ? fmt::format(" reason={}", *report.reason) : "",
      report.country.value_or("unknown"),
      report.region ? fmt::format(" / {}", *report.region) : "",
      sources.empty() ? std::string("none") : sources, report.checked_at.value_or("never"),
      report.expires_at.value_or("-"), report.list_version.value_or("-"));
}

HandCli region(const Args& args, const HandCliEnv& env) {
  auto context = ctx(env);
  if (!context) {
    return HandCli::unsupported(context.error());
  }
  auto gate = make_gate(env, context->state_dir);
  const std::array<std::string_view, 2> parts{context->state_dir, kRegionFile};
  if (auto refused = saved_verdict_is_exact(base::node_path_posix::join(parts),
                                            gate->fingerprint(), gate->list_version(),
                                            now_of(env))) {
    return HandCli::unsupported(*refused);
  }
  if (args.flag("recheck")) {
    (void)run_to_end(gate->check("manual_recheck"));
  } else {
    (void)run_to_end(gate->ensure());
  }
  const verdict::PublicVerdict report = gate->report();
  if (args.flag("json")) {
    env.out(base::js::stringify_pretty(report_value(report), 2));
  } else {
    env.out(format_region(report));
    if (report.verdict == verdict::VerdictKind::Unverified) {
      env.out(
          "\n\u2717 This Derod's network region could not be verified, so model requests are "
          "paused. Run `orrery brain region --recheck` to check again.");
    } else if (report.verdict == verdict::VerdictKind::Blocked) {
      env.out(fmt::format(
          "\n\u2717 This Derod's network is in {}, where Anthropic/OpenAI do not offer service. "
          "Model requests from this Derod are stopped. Move the Derod to a network in a supported "
          "region, or use another authorised Derod.",
          report.country.value_or("an unsupported region")));
    }
  }
  return HandCli::exit(report.verdict == verdict::VerdictKind::Allowed ? 0 : 3);
}

HandCli lease(const Args& args, const HandCliEnv& env) {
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
        "\u2717 VidudOdede creation requires this install's exact worker node ({}); re-run "
        "`orrery onboard`/`orrery provide` first",
        reason->reason));
    return HandCli::exit(2);
  }
  const auto text_of = [&](std::string_view name) -> std::optional<std::string> {
    if (auto flag = args.flag(name)) {
      return flag_text(*flag);
    }
    return std::nullopt;
  };
  const std::string device(base::js::js_trim(text_of("hand-device").value_or("")));
  const std::string workspace(base::js::js_trim(text_of("workspace").value_or("")));
  std::vector<std::string> capabilities;
  {
    const std::string list = text_of("capabilities").value_or("read,write");
    std::size_t from = 0;
    while (from <= list.size()) {
      const auto comma = list.find(',', from);
      const std::string_view piece = base::js::js_trim(std::string_view(list).substr(
          from, comma == std::string::npos ? std::string::npos : comma - from));
      if (!piece.empty()) {
        capabilities.emplace_back(piece);
      }
      if (comma == std::string::npos) {
        break;
      }
      from = comma + 1;
    }
  }
  if (device.empty() || workspace.empty()) {
    env.err(kLeaseUsage);
    return HandCli::exit(2);
  }
  std::optional<std::string> scope_path;
  std::optional<JsValue> scope;
  if (auto flag = args.flag("workspace-scope-file"); flag && *flag) {
    scope_path = **flag;
    auto loaded = load_workspace_scope_file(*scope_path, capabilities);
    if (!loaded) {
      if (loaded.error().unsupported) {
        return HandCli::unsupported(loaded.error().text);
      }
      env.err(loaded.error().text);
      return HandCli::exit(2);
    }
    scope = std::move(*loaded);
  }
  auto cloud = owner::Cloud::make(config, env);
  if (!cloud) {
    return HandCli::unsupported(cloud.error());
  }

  JsObject body;
  body.set("handDeviceId", JsValue(device));
  body.set("workspaceRoot", JsValue(workspace));
  JsArray caps;
  for (const auto& c : capabilities) {
    caps.push_back(JsValue(c));
  }
  body.set("capabilities", JsValue(std::move(caps)));
  JsValue task(nullptr);
  if (auto flag = args.flag("task")) {
    task = *flag ? JsValue(**flag) : JsValue(true);
  }
  body.set("taskId", task);
  if (scope) {
    body.set("workspaceScope", *scope);
  }
  const JsValue* configured_cloud = config.prop("cloud");
  const std::string cloud_text =
      configured_cloud != nullptr ? configured_cloud->to_js_string() : std::string();
  if (region_gate::policy::brain_region_gate_applies(cloud_text)) {
    auto gate = make_gate(env, context->state_dir);
    const std::array<std::string_view, 2> parts{context->state_dir, kRegionFile};
    if (auto refused = saved_verdict_is_exact(base::node_path_posix::join(parts),
                                              gate->fingerprint(), gate->list_version(),
                                              now_of(env))) {
      return HandCli::unsupported(*refused);
    }
    auto allowed = run_to_end(gate->assert_allowed());
    if (!allowed) {
      env.err(fmt::format("\u2717 {}: {}",
                          region_gate::error::refusal_code_text(allowed.error().code),
                          allowed.error().message));
      return HandCli::exit(3);
    }
    body.set("brainRegion", report_value(gate->report()));
  }

  owner::CloudOutcome answer =
      cloud->send("POST", "/api/vuzed-avov/leases", base::js::stringify(JsValue(std::move(body))));
  if (auto* region_refusal = std::get_if<owner::RegionRefusal>(&answer)) {
    env.err(region_refusal->line);
    return HandCli::exit(3);
  }
  if (auto* error = std::get_if<owner::CloudError>(&answer)) {
    return uncaught(env, error->name, error->message);
  }
  if (std::holds_alternative<owner::InexactAnswer>(answer)) {
    return HandCli::unsupported("the admitted lease holds a lone surrogate");
  }
  const JsValue& admitted = std::get<JsValue>(answer);
  auto reused = get(admitted, "reused");
  if (!reused) {
    return uncaught(env, "TypeError", reused.error());
  }
  const JsValue secret = *get(admitted, "secret");
  const JsValue lease_value = *get(admitted, "lease");
  auto lease_id = get(lease_value, "id");
  if (!lease_id) {
    return uncaught(env, "TypeError", lease_id.error());
  }
  if (reused->truthy() || secret.is<base::js::JsUndefined>() || secret.is<std::nullptr_t>()) {
    env.err(fmt::format(
        "VidudOdede {} is already admitted for this Task (epoch {}); its one-time secret is not "
        "reissued. Use the existing pairing file or revoke it first.",
        lease_id->to_js_string(), get(lease_value, "epoch")->to_js_string()));
    return HandCli::exit(2);
  }

  JsObject fields;
  const auto copy = [&](std::string_view to, const JsValue& from) {
    if (!from.is<base::js::JsUndefined>()) {
      fields.set(to, from);
    }
  };
  copy("leaseId", *lease_id);
  copy("secret", secret);
  if (configured_cloud != nullptr) {
    fields.set("cloud", *configured_cloud);
  }
  for (const char* key : {"brainWorkerNodeId", "handDeviceId", "workspaceRoot"}) {
    copy(key, *get(lease_value, key));
  }
  const JsValue lease_scope = *get(lease_value, "workspaceScope");
  if (!lease_scope.is<base::js::JsUndefined>() && !lease_scope.is<std::nullptr_t>()) {
    fields.set("workspaceScope", lease_scope);
  } else if (scope) {
    fields.set("workspaceScope", *scope);
  } else {
    copy("workspaceScope", lease_scope);
  }
  for (const char* key : {"capabilities", "epoch", "taskId"}) {
    copy(key, *get(lease_value, key));
  }

  const std::string now_iso = iso_checked(now_of(env)).value_or(region_gate::time::iso_from_ms(0));
  const auto failed = [&](const js::PairFail& fail) {
    const std::string name =
        fail.kind == js::PairFail::Kind::Js && !fail.js.name.empty() ? fail.js.name : "Error";
    return uncaught(env, name, fail.text());
  };
  auto saved = store::save_brain_side_lease(context->state_dir,
                                            store::reader(JsValue(std::move(fields))), now_iso);
  if (!saved) {
    return failed(saved.error());
  }
  auto pairing = store::encode_pairing(*saved);
  if (!pairing) {
    return failed(pairing.error());
  }
  auto file = store::write_pairing_file(context->state_dir, *pairing, js::prop_of(*saved, "leaseId"));
  if (!file) {
    return failed(file.error());
  }

  const JsValue& record = *saved;
  env.out(fmt::format("\u2713 VidudOdede {} admitted (epoch {}, {}) \u2192 hand device {}",
                      prop_text(record, "leaseId"), prop_text(record, "epoch"),
                      joined_capabilities(record.prop("capabilities")),
                      prop_text(record, "handDeviceId")));
  env.out(fmt::format("  workspace (nominal): {}", prop_text(record, "workspaceRoot")));
  if (const JsValue* stored_scope = record.prop("workspaceScope")) {
    const JsValue* digest = stored_scope->prop("digest");
    if (digest != nullptr && digest->truthy()) {
      env.out(fmt::format("  workspaceScopeDigest: {}{}", digest->to_js_string(),
                          scope_path ? fmt::format(" file={}", basename(*scope_path)) : ""));
    }
  }
  env.out("");
  env.out("  ONE-TIME pairing file (0600; contains the secret and is never printed):");
  env.out(fmt::format("    {}", file->string()));
  env.out("  Transfer it securely to the HAND machine, then run:");
  env.out("    orrery hand adopt --pairing-file /secure/path/to/<lease>.pairing");
  env.out(
      "  Dezi adoption consumes its copy by default; delete this Derod-side pairing file after "
      "confirming adoption.");
  return HandCli::exit(0);
}

}  // namespace local_gateway::satellite::brain_hand::cli::brain
