#include "orrery_client/worker_daemon/lifecycle/receipt_ready.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {

namespace {

using base::js::JsObject;
using base::js::JsValue;

const JsValue* object_prop(const JsValue* object, std::string_view key) {
  return object != nullptr && object->is<JsObject>() ? object->prop(key) : nullptr;
}

bool node_id_shaped(std::string_view id) {
  return id.size() > 3 && id.starts_with("wn_") &&
         std::all_of(id.begin() + 3, id.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_'; });
}

bool hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::expected<bool, LifecycleError> codex_ready(const JsValue& node_id, const JsValue& binding) {
  auto node_text = js_string(&node_id);
  if (!node_text) {
    return std::unexpected(std::move(node_text.error()));
  }
  const std::string expected_id = "codex-personal-cli:" + *node_text;
  const JsValue node_or = or_text(&node_id);
  auto node_or_text = js_string(&node_or);
  if (!node_or_text) {
    return std::unexpected(std::move(node_or_text.error()));
  }
  if (!node_id_shaped(*node_or_text)) {
    return false;
  }
  const JsValue* runtime = binding.prop("runtime");
  const JsValue* connection = binding.prop("providerConnection");
  const JsValue* lifecycle = binding.prop("providerLifecycle");
  if (runtime == nullptr || !is_text(object_prop(runtime, "adapterId"), "codex-personal-cli") ||
      !is_text(object_prop(runtime, "runtimeMode"), "codex-personal")) {
    return false;
  }
  for (const JsValue* part : {runtime, connection, lifecycle}) {
    if (part == nullptr || !part->is<JsObject>() ||
        !is_text(part->prop("connectionId"), expected_id)) {
      return false;
    }
  }
  const JsValue* strict = lifecycle->prop("strictModelVerified");
  const JsValue* resolved = lifecycle->prop("resolvedModelId");
  const JsValue* reported = lifecycle->prop("reportedModel");
  const bool* strict_flag = strict != nullptr ? strict->get_if<bool>() : nullptr;
  if (!is_text(lifecycle->prop("status"), "ready") ||
      !is_text(lifecycle->prop("catalogTransportKey"), "openai_personal_cli") ||
      strict_flag == nullptr || *strict_flag || resolved == nullptr ||
      !resolved->is<std::nullptr_t>() || reported == nullptr || !reported->is<std::nullptr_t>()) {
    return false;
  }
  const JsValue digest = or_text(lifecycle->prop("manifestDigest"));
  auto digest_text = js_string(&digest);
  if (!digest_text) {
    return std::unexpected(std::move(digest_text.error()));
  }
  return hex64(*digest_text);
}

}  // namespace

std::expected<bool, LifecycleError> authority_receipt_ready(const JsValue& node_id,
                                                            const JsValue* unverified,
                                                            const JsValue* lifecycle,
                                                            const JsValue* codex_binding) {
  if (unverified != nullptr && unverified->truthy()) {
    return false;
  }
  if (codex_binding != nullptr && codex_binding->truthy()) {
    return codex_ready(node_id, *codex_binding);
  }
  if (lifecycle == nullptr || !is_text(object_prop(lifecycle, "status"), "ready")) {
    return false;
  }
  const JsValue* accepted = lifecycle->prop("authorityObservationAccepted");
  const bool* accepted_flag = accepted != nullptr ? accepted->get_if<bool>() : nullptr;
  const JsValue* signature = object_prop(lifecycle->prop("capabilityObservation"), "signature");
  return accepted_flag != nullptr && *accepted_flag && signature != nullptr && signature->truthy();
}

}  // namespace orrery_client::worker_daemon::lifecycle
