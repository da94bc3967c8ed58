#include "orrery_client/worker_daemon/daemon/disabled_provider.hpp"

#include <utility>

#include "base/clock.hpp"
#include "base/js/string.hpp"
#include "local_gateway/satellite/tray_intents/enable_detected/provider.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

using base::js::JsObject;
using base::js::JsValue;
namespace lc = lifecycle;

constexpr std::string_view kDisabledLinePrefix = "[worker] provider ";
constexpr std::string_view kDisabledLineMiddle = " disabled: ";

}  // namespace

void write_worker_home_lifecycle(std::string_view home,
                                 const JsValue& lifecycle,
                                 std::string_view time_text,
                                 int wait_seconds) {
  namespace provider = local_gateway::satellite::tray_intents::enable_detected::provider;
  const JsObject* object = lifecycle.get_if<JsObject>();
  if (object == nullptr) {
    return;
  }
  // The daemon does not look at the outcome: the Home copy is advisory for other components.
  if (wait_seconds > 0) {
    (void)provider::set_worker_home_lifecycle(home, *object, time_text);
  } else {
    (void)provider::set_worker_home_lifecycle_now(home, *object, time_text);
  }
}

std::string report_time_text(const base::Clock& clock) {
  const double now =
      static_cast<double>(local_runtime::share_files::unix_millis(clock.wall_now()));
  return lc::iso_from_ms(now).value_or(std::string());
}

std::optional<std::string> connection_id(const JsValue* connection) {
  const JsValue* stored = lc::member(connection, lc::kConnectionIdKey);
  const JsValue* id = lc::truthy(stored) ? stored : lc::member(connection, "id");
  if (!lc::truthy(id)) {
    return std::nullopt;
  }
  // An object with its own toString cannot be written as text; it names no connection.
  auto written = lc::js_string(id);
  return written ? std::optional<std::string>(std::move(*written)) : std::nullopt;
}

void persist_home_lifecycle(const ReportFacts& facts, const JsValue* lifecycle) {
  if (lifecycle == nullptr || !lifecycle->is<JsObject>()) {
    return;
  }
  if (!base::fsio::is_worker_home(JsValue(facts.worker_home), facts.home_env)) {
    return;
  }
  facts.write_home_lifecycle(facts.worker_home, *lifecycle, report_time_text(*facts.clock),
                             kPersistWriteWaitSeconds);
}

JsValue disabled_lifecycle_record(const ReportFacts& facts,
                                  const JsValue* prior,
                                  std::string_view message,
                                  std::string_view time_text) {
  JsObject record;
  record.set("status", JsValue(lc::kDisabled));
  const std::optional<std::string> id = connection_id(facts.connection);
  record.set(lc::kConnectionIdKey, id ? JsValue(*id) : JsValue(nullptr));
  auto label = lc::provider_credential_ref_label(facts.connection);
  record.set("credentialRef", label ? std::move(*label) : JsValue(nullptr));
  const JsValue* checked = lc::member(prior, "checkedAt");
  record.set("checkedAt", lc::truthy(checked) ? *checked : JsValue(time_text));
  const JsValue* ready = lc::member(prior, "lastReadyAt");
  if (lc::truthy(ready)) {
    record.set("lastReadyAt", *ready);
  } else {
    const std::optional<JsValue> stored =
        facts.stored_lifecycle ? facts.stored_lifecycle() : std::nullopt;
    const JsValue* stored_ready = lc::member(stored ? &*stored : nullptr, "lastReadyAt");
    record.set("lastReadyAt", lc::or_null(stored_ready));
  }
  const JsValue* error = lc::member(prior, "error");
  if (lc::truthy(error)) {
    record.set("error", *error);
  } else {
    JsObject fresh;
    fresh.set(lc::kCodeKey, JsValue(kProviderUnavailableCode));
    // JavaScript's slice keeps a lone high surrogate at the cut; the native text carries U+FFFD.
    fresh.set(lc::kMessageKey,
              JsValue(base::js::js_slice_utf16(message.empty() ? kProviderNotReadyMessage : message,
                                               lc::kUnverifiedMessageUnits)));
    record.set("error", JsValue(std::move(fresh)));
  }
  return JsValue(std::move(record));
}

void post_disabled_lifecycle(const ReportFacts& facts,
                             const JsValue* prior,
                             std::string_view message,
                             const std::optional<std::string>& bearer,
                             std::string_view status) {
  const std::string time_text = report_time_text(*facts.clock);
  const JsValue record = disabled_lifecycle_record(facts, prior, message, time_text);
  std::string log_text(message);
  const JsValue* logged = lc::member(record.prop("error"), lc::kMessageKey);
  if (lc::truthy(logged)) {
    log_text = lc::js_string(logged).value_or(log_text);
  }
  if (base::fsio::is_worker_home(JsValue(facts.worker_home), facts.home_env)) {
    facts.write_home_lifecycle(facts.worker_home, record, time_text, kDisabledWriteWaitSeconds);
  }
  JsObject body;
  body.set("status", JsValue(status));
  body.set(lc::kProviderLifecycleKey, record);
  facts.post_heartbeat(facts.cloud_base + std::string(kHeartbeatRoutePrefix) + facts.node_id +
                           std::string(kHeartbeatRouteSuffix),
                       bearer, JsValue(std::move(body)));
  auto shown_id = lc::js_string(record.prop(lc::kConnectionIdKey));
  facts.lines(std::string(kDisabledLinePrefix) + shown_id.value_or("null") +
              std::string(kDisabledLineMiddle) + log_text);
}

}  // namespace orrery_client::worker_daemon::daemon
