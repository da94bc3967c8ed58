#pragma once
// Scripted stand-ins for the services behind the gateway's local route families: each answers
// what the test set and records what it was asked. Internally locked; any thread.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/fail.hpp"
#include "base/js/value.hpp"
#include "local_gateway/ai_providers/routes.hpp"
#include "local_gateway/families.hpp"
#include "local_gateway/fleet/fleet_service.hpp"
#include "local_gateway/local_reads/native_local_reads.hpp"
#include "local_gateway/satellite/brain_hand/serve/outside.hpp"
#include "local_gateway/tray/prefs.hpp"

namespace orrery_testing {

// The sharing service's preference operations: each returns the scripted answer under its
// name (a default success when none is set) and records "<name>" in `calls`.
class ScriptedSharePrefs final : public local_gateway::tray::prefs::SharePrefs {
public:
  using Value = std::expected<base::js::JsValue, base::Fail>;

  // The answer of operation `name` ("get_policy", "put_policy", "set_purpose", ...).
  void answer(const std::string& name, Value value);
  [[nodiscard]] std::vector<std::string> calls() const;
  // The values handed to the writing operations, in order.
  [[nodiscard]] std::vector<base::js::JsValue> written() const;

  // SharePrefs
  Value get_policy(const local_gateway::tray::prefs::Context& context) override;
  Value put_policy(const local_gateway::tray::prefs::Context& context,
                   const base::js::JsValue& policy) override;
  std::expected<base::js::JsObject, base::Fail> set_purpose(
      const local_gateway::tray::prefs::Context& context, const base::js::JsValue& body) override;
  Value get_schedule(const local_gateway::tray::prefs::Context& context) override;
  Value put_schedule(const local_gateway::tray::prefs::Context& context,
                     const base::js::JsValue& document) override;
  Value resolve_schedule_mode(const base::js::JsValue& schedule,
                              const local_gateway::tray::zone::LocalTime& now) override;
  Value metering_summary(const local_gateway::tray::prefs::Context& context,
                         local_gateway::tray::prefs::MeteringWindow window) override;
  Value read_tray_pending(const local_gateway::tray::prefs::Context& context) override;
  std::expected<void, base::Fail> clear_tray_pending(
      const local_gateway::tray::prefs::Context& context) override;
  std::expected<base::js::JsObject, base::Fail> set_resource_mode(
      const local_gateway::tray::prefs::Context& context, const base::js::JsValue& body) override;
  Value get_resource_modes(const local_gateway::tray::prefs::Context& context) override;

  // Runs during every operation (a test's stand-in for a concurrent local write).
  std::function<void()> during;

private:
  Value take(const std::string& name, base::js::JsValue fallback);

  mutable std::mutex mutex_;  // guards the members below
  std::map<std::string, Value> answers_;
  std::vector<std::string> calls_;
  std::vector<base::js::JsValue> written_;
};

// The local reads service: scripted presence, snapshots and resources result; the resources
// run waits on `release` when it is set, and counts its runs.
class ScriptedLocalReads final : public local_gateway::local_reads::NativeLocalReads {
public:
  std::expected<base::js::JsObject, base::Fail> presence = base::js::JsObject{};
  std::vector<std::expected<base::js::JsObject, base::Fail>> snapshots;  // taken in order
  std::expected<void, base::Fail> put = {};
  std::expected<base::js::JsObject, std::string> resources = base::js::JsObject{};
  // Members merged by `with_recorded_workspaces`, after the run's own.
  std::vector<std::pair<std::string, base::js::JsValue>> recorded;
  std::atomic<int> runs{0};
  std::atomic<bool> hold{false};  // a run waits while this is true
  std::vector<base::js::JsValue> preferences;

  // NativeLocalReads
  std::expected<base::js::JsObject, base::Fail> tray_presence(std::uint64_t now_ms) override;
  std::expected<base::js::JsObject, base::Fail> authority_snapshot(
      const local_gateway::local_reads::AuthorityEnv& env) override;
  std::expected<void, base::Fail> put_preference(
      const base::js::JsValue& body, const local_gateway::local_reads::AuthorityEnv& env) override;
  boost::asio::awaitable<std::expected<base::js::JsObject, std::string>> run_resources(
      local_gateway::local_reads::ResourcesRequest request) override;
  base::js::JsObject with_recorded_workspaces(base::js::JsObject result,
                                              const std::filesystem::path& state_dir) override;

private:
  std::mutex mutex_;  // guards snapshots and preferences
  std::size_t snapshot_at_ = 0;
};

// The hand-access store: scripted outcomes and a record of every call ("deny <id>",
// "approve <id> <write|read> <prefix> <ttl ms or ->", "revoke <id>", "list").
class ScriptedOutsideStore final
    : public local_gateway::satellite::brain_hand::serve::outside::OutsideStore {
public:
  using OwnerFail = local_gateway::satellite::brain_hand::serve::outside::OwnerFail;
  std::expected<base::js::JsArray, OwnerFail> requests = base::js::JsArray{};
  std::expected<base::js::JsArray, OwnerFail> grants = base::js::JsArray{};
  std::expected<bool, OwnerFail> denied = true;
  std::expected<std::optional<base::js::JsValue>, OwnerFail> approved =
      std::optional<base::js::JsValue>(base::js::JsValue("grant-1"));
  std::expected<bool, OwnerFail> revoked = true;

  [[nodiscard]] std::vector<std::string> calls() const;

  // OutsideStore
  std::expected<base::js::JsArray, OwnerFail> pending_requests(
      const local_gateway::satellite::brain_hand::serve::outside::OutsideAccess& access) override;
  std::expected<base::js::JsArray, OwnerFail> live_grants(
      const local_gateway::satellite::brain_hand::serve::outside::OutsideAccess& access) override;
  std::expected<bool, OwnerFail> deny_request(
      const local_gateway::satellite::brain_hand::serve::outside::OutsideAccess& access,
      const std::string& request_id,
      std::string_view actor) override;
  std::expected<std::optional<base::js::JsValue>, OwnerFail> approve_request(
      const local_gateway::satellite::brain_hand::serve::outside::OutsideAccess& access,
      const std::string& request_id,
      local_gateway::satellite::brain_hand::serve::outside::Access level,
      bool prefix,
      bool has_ttl,
      double ttl_ms,
      std::string_view actor) override;
  std::expected<bool, OwnerFail> revoke_grant(
      const local_gateway::satellite::brain_hand::serve::outside::OutsideAccess& access,
      const std::string& grant_id,
      std::string_view actor) override;

private:
  mutable std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

// The first-run family: a scripted configuration, verification outcome and Enable result.
class ScriptedFirstRun final : public local_gateway::NativeFirstRun {
public:
  local_gateway::FirstRunConfig config;
  base::js::JsValue verdict;  // the verification outcome
  std::variant<base::js::JsValue, local_gateway::first_run::routes::Fail> enabled =
      base::js::JsValue(base::js::JsObject{});
  std::atomic<int> verifications{0};
  std::atomic<int> enables{0};

  // NativeFirstRun
  std::shared_ptr<void> start_observer() override { return nullptr; }
  local_gateway::FirstRunConfig cfg() override { return config; }
  boost::asio::awaitable<base::js::JsValue> verify_authority(std::string purpose) override;
  boost::asio::awaitable<std::variant<base::js::JsValue, local_gateway::first_run::routes::Fail>>
  enable(base::js::JsValue body) override;
};

// The provider routes: answers {"route": path, "env": <number of pairs>} with 200 and records
// (method, path, body).
class ScriptedProviderRoutes final : public local_gateway::ai_providers::routes::ProviderRoutes {
public:
  struct Call {
    std::string method, path;
    nlohmann::json body;
    local_gateway::ai_providers::routes::Environment env;
  };
  [[nodiscard]] std::vector<Call> calls() const;

  // ProviderRoutes
  boost::asio::awaitable<std::pair<unsigned, nlohmann::json>> serve_with(
      std::string method,
      std::string path,
      nlohmann::json body,
      local_gateway::ai_providers::routes::Environment env) override;

private:
  mutable std::mutex mutex_;  // guards calls_
  std::vector<Call> calls_;
};

// The fleet service: answers 299 "fleet" and records each call.
class ScriptedFleet final : public local_gateway::fleet::FleetService {
public:
  [[nodiscard]] std::vector<local_gateway::fleet::FleetCall> calls() const;
  // FleetService
  boost::asio::awaitable<http_server::Response> serve(
      local_gateway::fleet::FleetCall call) override;

private:
  mutable std::mutex mutex_;  // guards calls_
  std::vector<local_gateway::fleet::FleetCall> calls_;
};

}  // namespace orrery_testing
