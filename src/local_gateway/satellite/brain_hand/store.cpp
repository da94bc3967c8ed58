#include "local_gateway/satellite/brain_hand/store.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/url.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/loopback.hpp"
#include "local_gateway/satellite/brain_hand/scope.hpp"
#include "orrery_protocol/hand/authorization.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr double kStoreMaxSafeInteger = 9007199254740991.0;
constexpr std::size_t kMinSecretUnits = 32;
constexpr std::size_t kMaxLeaseIdBytes = 164;

constexpr std::string_view kMixedAuthorization =
    "authorization cannot be mixed with legacy capabilities/workspaceScope";
constexpr std::string_view kAuthorizationInvalidCode = "authorization_invalid";
constexpr std::string_view kSecretTooShort =
    "per-lease secret is missing or shorter than the 32-char kernel floor";
constexpr std::string_view kBrainNodeRequired = "brainWorkerNodeId is required";
constexpr std::string_view kHandDeviceRequired = "handDeviceId is required";
constexpr std::string_view kRootNotAbsolute = "workspaceRoot must be an absolute path";
constexpr std::string_view kEpochInvalid = "epoch must be a positive integer";
constexpr std::string_view kCapabilitiesInvalid =
    "capabilities must be a non-empty subset of read/write (got {})";
constexpr std::string_view kCloudInvalid = "{} cloud URL is invalid";
constexpr std::string_view kCloudNotOrigin =
    "{} cloud URL must be an origin without credentials, path, query, or fragment";
constexpr std::string_view kCloudNotHttps =
    "{} cloud URL must use HTTPS (plain HTTP is allowed only on loopback)";
constexpr std::string_view kNotLeaseId = "\"{}\" is not a VidudOdede id (bhl_\u2026)";
constexpr std::string_view kPairingMustStart = "pairing string must start with {}";
constexpr std::string_view kPairingNotDecodable =
    "pairing string is not decodable \u2014 copy the whole line from `orrery brain lease`";
constexpr std::string_view kPayloadNull = "Cannot destructure 'payload' as it is null.";

bool is_safe_integer(double n) {
  return std::isfinite(n) && std::trunc(n) == n && std::fabs(n) <= kStoreMaxSafeInteger;
}

JsValue trimmed_text(const FieldReader& fields, std::string_view key) {
  return JsValue(std::string(base::js::js_trim(js::string_or_empty(fields(key)))));
}

}  // namespace

FieldReader reader(JsValue value) {
  return [value = std::move(value)](std::string_view key) -> std::optional<JsValue> {
    return js::prop_of(value, key);
  };
}

PairFail store_refusal(std::string_view sentence) {
  return PairFail::of(JsError::error(fmt::format("{}{}", kStorePrefix, sentence)));
}

bool is_lease_id(std::string_view id) {
  if (id.size() < kLeaseIdPrefix.size() + 1 || id.size() > kMaxLeaseIdBytes ||
      !id.starts_with(kLeaseIdPrefix)) {
    return false;
  }
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(kLeaseIdPrefix.size()), id.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-';
                     });
}

std::expected<std::string, PairFail> assert_lease_id(const std::optional<JsValue>& value) {
  std::string id(base::js::js_trim(js::string_or_empty(value)));
  if (!is_lease_id(id)) {
    return std::unexpected(
        store_refusal(fmt::format(fmt::runtime(kNotLeaseId), js::js_string_of(value))));
  }
  return id;
}

bool any_absolute(std::string_view text) {
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) {
    return true;
  }
  return text.size() >= 3 &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':' && (text[2] == '/' || text[2] == '\\');
}

bool serves_hand(const JsValue& record) {
  if (!record.is<JsObject>()) {
    return false;
  }
  const JsValue* role = record.prop("role");
  if (role != nullptr && role->is<std::string>() && *role->get_if<std::string>() == kRoleHand) {
    return true;
  }
  const JsValue* admitted = record.prop("admittedRoot");
  const JsValue* last_seq = record.prop("lastSeq");
  return admitted != nullptr && admitted->truthy() && last_seq != nullptr &&
         last_seq->is<double>() && is_safe_integer(*last_seq->get_if<double>());
}

std::expected<std::vector<std::string>, PairFail> normalize_capabilities(
    const std::optional<JsValue>& value) {
  const auto refuse = [&value] {
    return std::unexpected(store_refusal(
        fmt::format(fmt::runtime(kCapabilitiesInvalid),
                    value ? base::js::stringify(*value) : std::string(js::kUndefinedText))));
  };
  const JsArray* items = value ? value->get_if<JsArray>() : nullptr;
  if (items == nullptr) {
    return refuse();
  }
  std::vector<std::string> out;
  for (const JsValue& item : *items) {
    std::string word(base::js::js_trim(js::string_or_empty(&item)));
    if (!word.empty() && std::find(out.begin(), out.end(), word) == out.end()) {
      out.push_back(std::move(word));
    }
  }
  std::sort(out.begin(), out.end());
  const bool subset = std::all_of(out.begin(), out.end(),
                                  [](const std::string& w) { return w == "read" || w == "write"; });
  if (out.empty() || !subset) {
    return refuse();
  }
  return out;
}

std::expected<void, PairFail> validate_authorization(const JsValue& value) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(base::js::stringify(value));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(store_refusal(e.what()));
  }
  if (auto checked = orrery_protocol::hand::binding_permissions(document); !checked) {
    return std::unexpected(PairFail::of(
        JsError::error(checked.error().message, std::string(checked.error().code_text()))));
  }
  return {};
}

std::expected<std::string, JsError> normalize_brain_hand_cloud_origin(std::string_view text,
                                                                      std::string_view label) {
  const auto refuse = [label](std::string_view sentence) {
    return std::unexpected(store_refusal(fmt::format(fmt::runtime(sentence), label)).js);
  };
  auto url = base::url::parse(text);
  if (!url) {
    return refuse(kCloudInvalid);
  }
  const bool query = url->query && !url->query->empty();
  const bool fragment = url->fragment && !url->fragment->empty();
  if (url->has_credentials() || query || fragment || url->path != "/") {
    return refuse(kCloudNotOrigin);
  }
  if (!loopback::is_allowed_cloud_transport(*url)) {
    return refuse(kCloudNotHttps);
  }
  std::string origin = fmt::format("{}://{}", url->scheme, url->host);
  if (url->port) {
    origin += fmt::format(":{}", *url->port);
  }
  return origin;
}

std::expected<JsValue, PairFail> normalize_record(const FieldReader& fields, bool validate) {
  const auto authorization = fields("authorization");
  std::vector<std::string> capabilities;
  if (authorization) {
    if (fields("capabilities") || fields("workspaceScope")) {
      return std::unexpected(PairFail::of(JsError::error(std::string(kMixedAuthorization),
                                                         std::string(kAuthorizationInvalidCode))));
    }
    if (validate) {
      if (auto checked = validate_authorization(*authorization); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
  } else {
    auto words = normalize_capabilities(fields("capabilities"));
    if (!words) {
      return std::unexpected(std::move(words.error()));
    }
    capabilities = std::move(*words);
  }
  auto lease_id = assert_lease_id(fields("leaseId"));
  if (!lease_id) {
    return std::unexpected(std::move(lease_id.error()));
  }
  const std::string secret = js::string_or_empty(fields("secret"));
  auto cloud = normalize_brain_hand_cloud_origin(js::string_or_empty(fields("cloud")), "lease");
  if (!cloud) {
    return std::unexpected(PairFail::of(std::move(cloud.error())));
  }
  const JsValue brain_node = trimmed_text(fields, "brainWorkerNodeId");
  const JsValue hand_device = trimmed_text(fields, "handDeviceId");
  const JsValue root = trimmed_text(fields, "workspaceRoot");
  JsValue workspace_scope;
  if (!authorization) {
    auto scoped = scope::normalize_workspace_scope(fields("workspaceScope"), capabilities);
    if (!scoped) {
      return std::unexpected(PairFail::of(std::move(scoped.error())));
    }
    workspace_scope = scoped->value_or(JsValue());
  }
  JsValue provenance;
  if (auto policy = fields("provenancePolicy"); policy && !policy->is<std::nullptr_t>()) {
    auto normalized = scope::normalize_code_provenance_policy(*policy);
    if (!normalized) {
      return std::unexpected(PairFail::of(std::move(normalized.error())));
    }
    provenance = std::move(*normalized);
  }
  const double epoch = base::js::js_to_number(fields("epoch"));
  const auto task = fields("taskId");
  const JsValue task_id = task && task->truthy() ? JsValue(task->to_js_string()) : JsValue();
  if (base::js::utf16_length(secret) < kMinSecretUnits) {
    return std::unexpected(store_refusal(kSecretTooShort));
  }
  if (brain_node.get_if<std::string>()->empty()) {
    return std::unexpected(store_refusal(kBrainNodeRequired));
  }
  if (hand_device.get_if<std::string>()->empty()) {
    return std::unexpected(store_refusal(kHandDeviceRequired));
  }
  if (!any_absolute(*root.get_if<std::string>())) {
    return std::unexpected(store_refusal(kRootNotAbsolute));
  }
  if (!is_safe_integer(epoch) || epoch < 1) {
    return std::unexpected(store_refusal(kEpochInvalid));
  }
  JsObject out;
  if (authorization) {
    out.set("authorization", *authorization);
  }
  out.set("leaseId", JsValue(std::move(*lease_id)));
  out.set("secret", JsValue(secret));
  out.set("cloud", JsValue(std::move(*cloud)));
  out.set("brainWorkerNodeId", brain_node);
  out.set("handDeviceId", hand_device);
  out.set("workspaceRoot", root);
  if (!authorization) {
    out.set("workspaceScope", std::move(workspace_scope));
  }
  out.set("provenancePolicy", std::move(provenance));
  if (!authorization) {
    JsArray words;
    for (auto& w : capabilities) {
      words.emplace_back(std::move(w));
    }
    out.set("capabilities", JsValue(std::move(words)));
  }
  out.set("epoch", JsValue(epoch));
  out.set("taskId", task_id);
  return JsValue(std::move(out));
}

std::expected<JsValue, PairFail> normalize_common(const FieldReader& fields) {
  return normalize_record(fields, true);
}

std::expected<std::string, PairFail> encode_pairing(const JsValue& record) {
  auto normalized = normalize_record(reader(record), true);
  if (!normalized) {
    return std::unexpected(std::move(normalized.error()));
  }
  return fmt::format("{}{}", kPairingPrefix,
                     base::base64::encode_url(base::js::stringify(*normalized)));
}

std::expected<JsValue, PairFail> decode_pairing(std::string_view text) {
  const std::string_view trimmed = base::js::js_trim(text);
  if (!trimmed.starts_with(kPairingPrefix)) {
    return std::unexpected(
        store_refusal(fmt::format(fmt::runtime(kPairingMustStart), kPairingPrefix)));
  }
  const std::string json =
      base::utf8_lossy::decode(base::base64::decode_node(trimmed.substr(kPairingPrefix.size())));
  auto parsed = base::js::parse(json);
  if (!parsed) {
    // JSON.parse itself accepts these; the value model cannot hold them exactly.
    if (parsed.error().code == base::js::JsonErrorCode::LoneSurrogate ||
        parsed.error().code == base::js::JsonErrorCode::NestingTooDeep) {
      return std::unexpected(PairFail::unsupported_case(parsed.error().message));
    }
    return std::unexpected(store_refusal(kPairingNotDecodable));
  }
  if (parsed->is<std::nullptr_t>()) {
    return std::unexpected(PairFail::of(JsError::type_error(std::string(kPayloadNull))));
  }
  return normalize_record(reader(std::move(*parsed)), true);
}

}  // namespace local_gateway::satellite::brain_hand::store
