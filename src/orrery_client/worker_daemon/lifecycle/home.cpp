#include "orrery_client/worker_daemon/lifecycle/home.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/js/json.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"
#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kIdentitiesKey = "identities";
constexpr std::string_view kHomeStatusKey = "status";
constexpr std::string_view kHomeCheckedAtKey = "checkedAt";

// The object whose `providerLifecycle` is read: the first identity when there is one, else the
// document itself; none for a non-empty `identities` text.
const JsValue* home_identity(const JsValue& document) {
  const JsValue* identities = document.prop(kIdentitiesKey);
  if (identities == nullptr) {
    return &document;
  }
  if (const JsArray* array = identities->get_if<JsArray>()) {
    return array->empty() ? &document : &array->front();
  }
  if (const JsObject* object = identities->get_if<JsObject>()) {
    if (object->empty() || object->entries.front().key.empty()) {
      return &document;
    }
    return &object->entries.front().value;
  }
  if (const std::string* str = identities->get_if<std::string>()) {
    return str->empty() ? &document : nullptr;
  }
  return &document;
}

// Whether the lifecycle is accepted by the Authority and its observation carries a truthy
// signature.
bool home_accepted_signature(const JsValue* lifecycle) {
  return is_true(member(lifecycle, "authorityObservationAccepted")) &&
         truthy(member(member(lifecycle, "capabilityObservation"), "signature"));
}

std::optional<JsValue> home_keep(const JsValue* current) {
  return current != nullptr ? std::optional<JsValue>(*current) : std::nullopt;
}

}  // namespace

JsValue read_worker_home_lifecycle(std::string_view path, const base::fsio::HomeEnv& env) {
  // Recognition checks the folder and config.json without following links.
  if (!base::fsio::is_worker_home(JsValue(path), env)) {
    return JsValue(nullptr);
  }
  const std::string config = base::fsio::node_resolve_in(env.base_dir, path) + "/" +
                             std::string(base::fsio::kConfigFileName);
  auto bytes = local_runtime::share_files::read_file(config);
  if (!bytes) {
    return JsValue(nullptr);
  }
  auto parsed = base::js::parse(base::utf8_lossy::decode(*bytes));
  const JsValue document = parsed && parsed->truthy() ? std::move(*parsed) : JsValue(JsObject{});
  const JsValue* lifecycle = member(home_identity(document), kProviderLifecycleKey);
  return truthy(lifecycle) ? *lifecycle : JsValue(nullptr);
}

std::expected<std::optional<JsValue>, LifecycleError> reload_home_lifecycle_from_home(
    std::string_view path, const base::fsio::HomeEnv& env, const JsValue* current) {
  const JsValue stored = read_worker_home_lifecycle(path, env);
  auto same = equal_time_authority_home_receipt(&stored, current);
  if (!same) {
    return std::unexpected(std::move(same.error()));
  }
  if (*same) {
    return std::optional<JsValue>(stored);
  }
  const JsValue* stored_status = member(&stored, kHomeStatusKey);
  if (is_text(member(current, kHomeStatusKey), "ready") && home_accepted_signature(current) &&
      !home_accepted_signature(&stored) &&
      !disabled_or_degraded(stored_status)) {
    return home_keep(current);
  }
  if (truthy(&stored)) {
    const JsValue* current_checked = member(current, kHomeCheckedAtKey);
    const JsValue current_time = truthy(current_checked) ? *current_checked : JsValue("");
    auto newer = greater(member(&stored, kHomeCheckedAtKey), &current_time);
    if (!newer) {
      return std::unexpected(std::move(newer.error()));
    }
    if (*newer) {
      if (disabled_or_degraded(stored_status) ||
          !disabled_or_degraded(member(current, kHomeStatusKey))) {
        return std::optional<JsValue>(stored);
      }
      return home_keep(current);
    }
  }
  return home_keep(current);
}

}  // namespace orrery_client::worker_daemon::lifecycle
