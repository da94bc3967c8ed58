#include "testing/scripted_families.hpp"

#include <chrono>

#include <fmt/format.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_testing {

namespace asio = boost::asio;
namespace prefs = local_gateway::tray::prefs;
namespace outside = local_gateway::satellite::brain_hand::serve::outside;
using base::js::JsObject;
using base::js::JsValue;

void ScriptedSharePrefs::answer(const std::string& name, Value value) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(name, std::move(value));
}

std::vector<std::string> ScriptedSharePrefs::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<JsValue> ScriptedSharePrefs::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

ScriptedSharePrefs::Value ScriptedSharePrefs::take(const std::string& name, JsValue fallback) {
  if (during) {
    during();
  }
  std::lock_guard lock(mutex_);
  calls_.push_back(name);
  if (const auto found = answers_.find(name); found != answers_.end()) {
    return found->second;
  }
  return fallback;
}

ScriptedSharePrefs::Value ScriptedSharePrefs::get_policy(const prefs::Context&) {
  return take("get_policy", JsValue("policy"));
}

ScriptedSharePrefs::Value ScriptedSharePrefs::put_policy(const prefs::Context&,
                                                         const JsValue& policy) {
  {
    std::lock_guard lock(mutex_);
    written_.push_back(policy);
  }
  return take("put_policy", policy);
}

std::expected<JsObject, base::Fail> ScriptedSharePrefs::set_purpose(const prefs::Context&,
                                                                    const JsValue& body) {
  {
    std::lock_guard lock(mutex_);
    written_.push_back(body);
  }
  auto value = take("set_purpose", JsValue(JsObject{}));
  if (!value) {
    return std::unexpected(value.error());
  }
  return value->is<JsObject>() ? *value->get_if<JsObject>() : JsObject{};
}

ScriptedSharePrefs::Value ScriptedSharePrefs::get_schedule(const prefs::Context&) {
  return take("get_schedule", JsValue("schedule"));
}

ScriptedSharePrefs::Value ScriptedSharePrefs::put_schedule(const prefs::Context&,
                                                           const JsValue& document) {
  {
    std::lock_guard lock(mutex_);
    written_.push_back(document);
  }
  return take("put_schedule", document);
}

ScriptedSharePrefs::Value ScriptedSharePrefs::resolve_schedule_mode(
    const JsValue&, const local_gateway::tray::zone::LocalTime& now) {
  return take("resolve_schedule_mode", JsValue(fmt::format("{:02}:{:02}", now.hour, now.minute)));
}

ScriptedSharePrefs::Value ScriptedSharePrefs::metering_summary(const prefs::Context&,
                                                               prefs::MeteringWindow window) {
  const bool today = window == prefs::MeteringWindow::Today;
  return take(today ? "metering_today" : "metering_week", JsValue(today ? "today" : "week"));
}

ScriptedSharePrefs::Value ScriptedSharePrefs::read_tray_pending(const prefs::Context&) {
  return take("read_tray_pending", JsValue(base::js::JsArray{}));
}

std::expected<void, base::Fail> ScriptedSharePrefs::clear_tray_pending(const prefs::Context&) {
  auto value = take("clear_tray_pending", JsValue(nullptr));
  if (!value) {
    return std::unexpected(value.error());
  }
  return {};
}

std::expected<JsObject, base::Fail> ScriptedSharePrefs::set_resource_mode(const prefs::Context&,
                                                                          const JsValue& body) {
  {
    std::lock_guard lock(mutex_);
    written_.push_back(body);
  }
  auto value = take("set_resource_mode", JsValue(JsObject{}));
  if (!value) {
    return std::unexpected(value.error());
  }
  return value->is<JsObject>() ? *value->get_if<JsObject>() : JsObject{};
}

ScriptedSharePrefs::Value ScriptedSharePrefs::get_resource_modes(const prefs::Context&) {
  return take("get_resource_modes", JsValue(JsObject{}));
}

std::expected<JsObject, base::Fail> ScriptedLocalReads::tray_presence(std::uint64_t) {
  return presence;
}

std::expected<JsObject, base::Fail> ScriptedLocalReads::authority_snapshot(
    const local_gateway::local_reads::AuthorityEnv&) {
  std::lock_guard lock(mutex_);
  if (snapshots.empty()) {
    return JsObject{};
  }
  const std::size_t at = std::min(snapshot_at_, snapshots.size() - 1);
  ++snapshot_at_;
  return snapshots[at];
}

std::expected<void, base::Fail> ScriptedLocalReads::put_preference(
    const JsValue& body, const local_gateway::local_reads::AuthorityEnv&) {
  std::lock_guard lock(mutex_);
  preferences.push_back(body);
  return put;
}

asio::awaitable<std::expected<JsObject, std::string>> ScriptedLocalReads::run_resources(
    local_gateway::local_reads::ResourcesRequest) {
  ++runs;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (hold.load()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return resources;
}

JsObject ScriptedLocalReads::with_recorded_workspaces(JsObject result,
                                                      const std::filesystem::path&) {
  for (const auto& [key, value] : recorded) {
    result.set(key, value);
  }
  return result;
}

std::vector<std::string> ScriptedOutsideStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<base::js::JsArray, ScriptedOutsideStore::OwnerFail>
ScriptedOutsideStore::pending_requests(const outside::OutsideAccess&) {
  std::lock_guard lock(mutex_);
  calls_.push_back("list");
  return requests;
}

std::expected<base::js::JsArray, ScriptedOutsideStore::OwnerFail> ScriptedOutsideStore::live_grants(
    const outside::OutsideAccess&) {
  return grants;
}

std::expected<bool, ScriptedOutsideStore::OwnerFail> ScriptedOutsideStore::deny_request(
    const outside::OutsideAccess&, const std::string& request_id, std::string_view actor) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("deny {} by {}", request_id, actor));
  return denied;
}

std::expected<std::optional<JsValue>, ScriptedOutsideStore::OwnerFail>
ScriptedOutsideStore::approve_request(const outside::OutsideAccess&,
                                      const std::string& request_id,
                                      outside::Access level,
                                      bool prefix,
                                      bool has_ttl,
                                      double ttl_ms,
                                      std::string_view actor) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("approve {} {} prefix={} ttl={} by {}", request_id,
                               level == outside::Access::Write ? "write" : "read", prefix,
                               has_ttl ? fmt::format("{}", ttl_ms) : "-", actor));
  return approved;
}

std::expected<bool, ScriptedOutsideStore::OwnerFail> ScriptedOutsideStore::revoke_grant(
    const outside::OutsideAccess&, const std::string& grant_id, std::string_view actor) {
  std::lock_guard lock(mutex_);
  calls_.push_back(fmt::format("revoke {} by {}", grant_id, actor));
  return revoked;
}

asio::awaitable<JsValue> ScriptedFirstRun::verify_authority(std::string) {
  ++verifications;
  co_return verdict;
}

asio::awaitable<std::variant<JsValue, local_gateway::first_run::routes::Fail>>
ScriptedFirstRun::enable(JsValue) {
  ++enables;
  co_return enabled;
}

std::vector<ScriptedProviderRoutes::Call> ScriptedProviderRoutes::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

asio::awaitable<std::pair<unsigned, nlohmann::json>> ScriptedProviderRoutes::serve_with(
    std::string method,
    std::string path,
    nlohmann::json body,
    local_gateway::ai_providers::routes::Environment env) {
  nlohmann::json answer = {{"route", path}};
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::move(method), std::move(path), std::move(body), std::move(env)});
  }
  co_return std::pair<unsigned, nlohmann::json>{200, std::move(answer)};
}

std::vector<local_gateway::fleet::FleetCall> ScriptedFleet::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

asio::awaitable<http_server::Response> ScriptedFleet::serve(local_gateway::fleet::FleetCall call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  co_return http_server::Response{299, {}, "fleet", {}};
}

}  // namespace orrery_testing
