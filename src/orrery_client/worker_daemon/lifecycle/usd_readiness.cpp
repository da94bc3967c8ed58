#include "orrery_client/worker_daemon/lifecycle/usd_readiness.hpp"

#include <utility>

#include "base/js/string.hpp"
#include "local_gateway/account.hpp"
#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

const JsValue* usd_ptr(const std::optional<JsValue>& value) {
  return value ? &*value : nullptr;
}

// The trimmed text of a string value; the empty text for any other kind.
std::string usd_trimmed(const JsValue* value) {
  const std::string* str = value != nullptr ? value->get_if<std::string>() : nullptr;
  return str != nullptr ? std::string(base::js::js_trim(*str)) : std::string();
}

bool usd_device_id(std::string_view id) {
  if (id.size() < kMinDeviceIdLength || id.size() > kMaxDeviceIdLength ||
      !id.starts_with(kDeviceIdPrefix)) {
    return false;
  }
  for (const char c : id.substr(kDeviceIdPrefix.size())) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::optional<JsValue>, LifecycleError> worker_usd_runtime_readiness(
    const UsdReadinessArgs& args,
    const LoadDeviceSigning& load_signing,
    std::optional<std::string>& signing_failure) {
  using Readiness = std::optional<JsValue>;
  const JsValue* mode = usd_ptr(args.mode);
  bool api = false;
  if (is_text(mode, "local") && is_text(usd_ptr(args.bin), "codex")) {
    api = false;
  } else if (is_text(mode, "apikey")) {
    api = true;
  } else {
    return Readiness();
  }
  const JsValue* settlement = usd_ptr(args.settlement);
  if (!truthy(settlement)) {
    return Readiness();
  }
  std::string base_url = usd_trimmed(&args.base_url);
  while (!base_url.empty() && base_url.back() == '/') {
    base_url.pop_back();
  }
  const std::string tenant_id = usd_trimmed(member(settlement, "tenantId"));
  const std::string device_id = usd_trimmed(member(settlement, "deviceId"));
  const std::string node_id = usd_trimmed(&args.node_id);
  const std::string credential = usd_trimmed(usd_ptr(args.credential));
  const std::string state_dir = usd_trimmed(member(settlement, "stateDir"));
  const bool bound = !base_url.empty() && !tenant_id.empty() && usd_device_id(device_id) &&
                     local_gateway::account::is_node_id(node_id) &&
                     local_gateway::account::is_worker_service_token(credential) &&
                     state_dir.starts_with('/');
  if (!bound) {
    return Readiness();
  }
  auto signing = load_signing(state_dir);
  if (!signing) {
    signing_failure = std::move(signing.error());
    return Readiness();
  }
  const JsValue* enrollment = usd_ptr(signing->enrollment);
  const JsValue* key_id = member(enrollment, "keyId");
  if (enrollment == nullptr || !is_text(member(enrollment, "state"), "active") ||
      !truthy(key_id) || !truthy(usd_ptr(args.model))) {
    return Readiness();
  }
  JsObject payload;
  payload.set("schema", JsValue(api ? kUsdReadinessSchemaV2 : kUsdReadinessSchemaV1));
  payload.set("workerResourceId", JsValue(node_id));
  payload.set("deviceId", JsValue(device_id));
  payload.set("tenantId", JsValue(tenant_id));
  payload.set("runtime", JsValue(api ? kApiModelToolRuntime : kCodexJsonTurnRuntime));
  payload.set("transportModelId", *args.model);
  payload.set("observedAt", JsValue(args.observed_at));
  payload.set("keyId", *key_id);
  if (api) {
    payload.set("remoteHandCapability", JsValue(kApiRemoteHandCapability));
  }
  auto text = caught(canonical_contract_json(JsValue(std::move(payload))));
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  if (!*text) {
    return Readiness();
  }
  JsObject readiness;
  readiness.set("payloadJson", JsValue(**text));
  readiness.set("signatureBase64", JsValue(signing->sign(**text)));
  return Readiness(JsValue(std::move(readiness)));
}

}  // namespace orrery_client::worker_daemon::lifecycle
