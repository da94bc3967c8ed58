// The Dezi's adoption of a lease: the pairing string checked against the Cloud's canonical lease,
// the admitted workspace root, the Dezi record, and the refresh of a formal lease's
// authorization document.

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/scope.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::string_view kCanonicalRequired =
    "canonical Cloud lease is required before Dezi adoption";
constexpr std::string_view kLeaseIdDiffers =
    "pairing leaseId differs from the canonical Cloud lease";
constexpr std::string_view kNotActive = "canonical Cloud lease is {}, not active";
constexpr std::string_view kEpochDiffers = "pairing epoch differs from the canonical Cloud lease";
constexpr std::string_view kBrainNodeDiffers =
    "pairing brainWorkerNodeId differs from the canonical Cloud lease";
constexpr std::string_view kHandDeviceDiffers =
    "pairing handDeviceId differs from the canonical Cloud lease";
constexpr std::string_view kNotThisDevice =
    "canonical Dezi device {} is not this configured device {}";
constexpr std::string_view kMissingSide = "(missing)";
constexpr std::string_view kCapabilitiesDiffer =
    "pairing capabilities differ from the canonical Cloud lease";
constexpr std::string_view kAuthorizationMixed =
    "canonical authorization is mixed with legacy permissions";
constexpr std::string_view kAuthorizationMissingCanonical =
    "authorization missing from canonical Cloud lease";
constexpr std::string_view kAuthorizationMissingPayload =
    "authorization missing from pairing payload";
constexpr std::string_view kAuthorizationDiffers =
    "pairing authorization differs from the canonical Cloud lease";
constexpr std::string_view kTaskDiffers = "pairing taskId differs from the canonical Cloud lease";
constexpr std::string_view kNominalDiffers =
    "pairing nominal workspace differs from the canonical Cloud lease";
constexpr std::string_view kScopeDiffers =
    "pairing Workspace scope differs from the canonical Cloud lease";
constexpr std::string_view kProvenanceDiffers =
    "pairing code provenance policy differs from the canonical Cloud lease";
constexpr std::string_view kCloudDiffers =
    "pairing Cloud origin differs from this device's trusted Cloud";
constexpr std::string_view kRootMissing =
    "admitted workspace root does not exist on this device: {}";
constexpr std::string_view kRootUnresolved = "admitted workspace root could not be resolved";
constexpr std::string_view kRootUnreadable = "admitted workspace root could not be read";
constexpr std::string_view kRootNotDirectory = "admitted workspace root must be a real directory";
constexpr std::string_view kRootInvalidCode = "workspace_root_invalid";
constexpr std::string_view kExistingDiffers =
    "existing local lease does not match this exact Dezi adoption";
constexpr std::string_view kLocalMissing = "local Dezi lease is missing";
constexpr std::string_view kAuthorizationChanged =
    "binding authorization format changed or disappeared";
constexpr std::string_view kAuthorizationCorrupt = "authorization_corrupt";
constexpr std::string_view kCloudMixed = "Cloud mixed formal and legacy authorization";
constexpr std::string_view kAuthorizationInvalid = "authorization_invalid";
constexpr std::string_view kIdentityChanged =
    "Cloud lease identity or epoch changed; admission required";
constexpr std::string_view kLeaseMismatch = "lease_mismatch";

// Fields a re-adoption must find unchanged in an existing record.
constexpr std::string_view kSameAdoptionFields[] = {
    "secret", "cloud", "epoch", "brainWorkerNodeId", "handDeviceId", "taskId"};

using Prop = std::optional<JsValue>;

// The value as a generic JSON document (object key order not counting); empty when it cannot
// be read back.
std::optional<nlohmann::json> as_document(const Prop& value) {
  if (!value) {
    return std::nullopt;
  }
  nlohmann::json doc = nlohmann::json::parse(base::js::stringify(*value), nullptr, false);
  if (doc.is_discarded()) {
    return std::nullopt;
  }
  return doc;
}

// Structural equality where both absent agree and one absent differs.
bool same_value(const Prop& a, const Prop& b) {
  if (!a || !b) {
    return !a && !b;
  }
  return a->eq(*b);
}

// The formal or legacy grants of the payload against the canonical lease.
std::expected<void, PairFail> same_grants(const JsValue& canonical, const JsValue& payload) {
  const Prop c_auth = js::prop_of(canonical, "authorization");
  const Prop p_auth = js::prop_of(payload, "authorization");
  if (!c_auth && !p_auth) {
    auto c_caps = normalize_capabilities(js::prop_of(canonical, "capabilities"));
    if (!c_caps) {
      return std::unexpected(std::move(c_caps.error()));
    }
    auto p_caps = normalize_capabilities(js::prop_of(payload, "capabilities"));
    if (!p_caps) {
      return std::unexpected(std::move(p_caps.error()));
    }
    if (*c_caps != *p_caps) {
      return std::unexpected(store_refusal(kCapabilitiesDiffer));
    }
    return {};
  }
  if (canonical.prop("capabilities") != nullptr || canonical.prop("workspaceScope") != nullptr) {
    return std::unexpected(store_refusal(kAuthorizationMixed));
  }
  if (!c_auth) {
    return std::unexpected(store_refusal(kAuthorizationMissingCanonical));
  }
  if (auto checked = validate_authorization(*c_auth); !checked) {
    return checked;
  }
  if (!p_auth) {
    return std::unexpected(store_refusal(kAuthorizationMissingPayload));
  }
  if (auto checked = validate_authorization(*p_auth); !checked) {
    return checked;
  }
  const auto c_doc = as_document(c_auth);
  const auto p_doc = as_document(p_auth);
  if (!c_doc || !p_doc) {
    return std::unexpected(store_refusal("authorization could not be read back as JSON"));
  }
  if (*c_doc != *p_doc) {
    return std::unexpected(store_refusal(kAuthorizationDiffers));
  }
  return {};
}

// Steps up to the comparison of the Cloud origin; gives the canonical task, scope and policy
// the record is built from.
struct CanonicalFacts {
  JsValue task;
  Prop scope;  // legacy only; empty for a formal lease
  JsValue policy;
  std::string hand_device;
  bool formal = false;
};

std::expected<CanonicalFacts, PairFail> match_payload(const JsValue& canonical,
                                                      const JsValue& payload,
                                                      std::string_view trusted_cloud,
                                                      const Prop& configured_device) {
  const auto text = [](const JsValue& v, std::string_view key) {
    return js::string_or_empty(v.prop(key));
  };
  if (!canonical.is<JsObject>()) {
    return std::unexpected(store_refusal(kCanonicalRequired));
  }
  if (text(canonical, "id") != text(payload, "leaseId")) {
    return std::unexpected(store_refusal(kLeaseIdDiffers));
  }
  const JsValue* status = canonical.prop("status");
  if (status == nullptr || !status->is<std::string>() ||
      *status->get_if<std::string>() != kStatusActive) {
    const std::string shown =
        status != nullptr && status->truthy() ? status->to_js_string() : std::string("unknown");
    return std::unexpected(store_refusal(fmt::format(fmt::runtime(kNotActive), shown)));
  }
  if (base::js::js_to_number(js::prop_of(canonical, "epoch")) !=
      base::js::js_to_number(js::prop_of(payload, "epoch"))) {
    return std::unexpected(store_refusal(kEpochDiffers));
  }
  if (text(canonical, "brainWorkerNodeId") != text(payload, "brainWorkerNodeId")) {
    return std::unexpected(store_refusal(kBrainNodeDiffers));
  }
  CanonicalFacts facts;
  facts.hand_device = text(canonical, "handDeviceId");
  const JsValue* payload_device = payload.prop("handDeviceId");
  if (payload_device == nullptr || !payload_device->is<std::string>() ||
      *payload_device->get_if<std::string>() != facts.hand_device) {
    return std::unexpected(store_refusal(kHandDeviceDiffers));
  }
  const std::string configured(base::js::js_trim(js::string_or_empty(configured_device)));
  if (configured.empty() || configured != facts.hand_device) {
    return std::unexpected(store_refusal(fmt::format(
        fmt::runtime(kNotThisDevice), facts.hand_device.empty() ? kMissingSide : facts.hand_device,
        configured.empty() ? std::string(kMissingSide) : configured)));
  }
  facts.formal =
      canonical.prop("authorization") != nullptr || payload.prop("authorization") != nullptr;
  if (auto grants = same_grants(canonical, payload); !grants) {
    return std::unexpected(std::move(grants.error()));
  }
  const JsValue* task = canonical.prop("taskId");
  facts.task =
      task == nullptr || task->is<std::nullptr_t>() ? JsValue() : JsValue(task->to_js_string());
  const JsValue* payload_task = payload.prop("taskId");
  if (!base::js::strict_eq(facts.task, payload_task ? Prop(*payload_task) : Prop())) {
    return std::unexpected(store_refusal(kTaskDiffers));
  }
  if (text(canonical, "workspaceRoot") != text(payload, "workspaceRoot")) {
    return std::unexpected(store_refusal(kNominalDiffers));
  }
  if (!facts.formal) {
    std::vector<std::string> words;
    if (const auto* caps = canonical.prop("capabilities");
        caps != nullptr && caps->is<base::js::JsArray>()) {
      for (const JsValue& w : *caps->get_if<base::js::JsArray>()) {
        words.push_back(w.to_js_string());
      }
    }
    auto scoped = scope::normalize_workspace_scope(js::prop_of(canonical, "workspaceScope"), words);
    if (!scoped) {
      return std::unexpected(PairFail::of(std::move(scoped.error())));
    }
    facts.scope = std::move(*scoped);
  }
  if (scope::workspace_scope_digest(facts.scope) !=
      scope::workspace_scope_digest(js::prop_of(payload, "workspaceScope"))) {
    return std::unexpected(store_refusal(kScopeDiffers));
  }
  if (const JsValue* policy = canonical.prop("provenancePolicy");
      policy != nullptr && !policy->is<std::nullptr_t>()) {
    auto normalized = scope::normalize_code_provenance_policy(*policy);
    if (!normalized) {
      return std::unexpected(PairFail::of(std::move(normalized.error())));
    }
    facts.policy = std::move(*normalized);
  }
  const JsValue* payload_policy = payload.prop("provenancePolicy");
  if (base::js::stringify(facts.policy) !=
      (payload_policy ? base::js::stringify(*payload_policy) : std::string(js::kUndefinedText))) {
    return std::unexpected(store_refusal(kProvenanceDiffers));
  }
  auto pairing_origin =
      normalize_brain_hand_cloud_origin(js::string_or_empty(payload.prop("cloud")), "pairing");
  if (!pairing_origin) {
    return std::unexpected(PairFail::of(std::move(pairing_origin.error())));
  }
  auto trusted_origin = normalize_brain_hand_cloud_origin(trusted_cloud, "trusted");
  if (!trusted_origin) {
    return std::unexpected(PairFail::of(std::move(trusted_origin.error())));
  }
  if (*pairing_origin != *trusted_origin) {
    return std::unexpected(store_refusal(kCloudDiffers));
  }
  return facts;
}

}  // namespace

std::expected<JsValue, PairFail> pin_admitted_workspace_root(std::string_view root) {
  const std::string resolved = base::fsio::node_resolve(root);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(resolved.c_str(), nullptr),
                                                   &std::free);
  if (!real) {
    return std::unexpected(store_refusal(kRootUnresolved));
  }
  struct stat st {};
  if (::stat(real.get(), &st) != 0) {
    return std::unexpected(store_refusal(kRootUnreadable));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(PairFail::of(
        JsError::error(std::string(kRootNotDirectory), std::string(kRootInvalidCode))));
  }
  JsObject out;
  out.set("realpath", JsValue(base::utf8_lossy::decode(real.get())));
  out.set("dev", JsValue(std::to_string(st.st_dev)));
  out.set("ino", JsValue(std::to_string(st.st_ino)));
  return JsValue(std::move(out));
}

std::expected<HandAdoption, PairFail> prepare_hand_side_adoption(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const JsValue& canonical_lease,
    std::string_view trusted_cloud,
    const std::optional<JsValue>& configured_hand_device_id,
    std::optional<std::string_view> explicit_root,
    std::string_view now) {
  auto payload = decode_pairing(pairing);
  if (!payload) {
    return std::unexpected(std::move(payload.error()));
  }
  auto facts = match_payload(canonical_lease, *payload, trusted_cloud, configured_hand_device_id);
  if (!facts) {
    return std::unexpected(std::move(facts.error()));
  }
  const std::string root = explicit_root && !explicit_root->empty()
                               ? std::string(base::js::js_trim(*explicit_root))
                               : std::string(base::js::js_trim(
                                     js::string_or_empty(canonical_lease.prop("workspaceRoot"))));
  const JsValue& canonical = canonical_lease;
  FieldReader fields = [&](std::string_view key) -> std::optional<JsValue> {
    if (key == "cloud") {
      return JsValue(trusted_cloud);
    }
    if (key == "epoch") {
      return js::prop_of(canonical, "epoch");
    }
    if (key == "secret") {
      return js::prop_of(*payload, "secret");
    }
    if (key == "taskId") {
      return facts->task;
    }
    if (key == "leaseId") {
      return js::prop_of(canonical, "id");
    }
    if (key == "handDeviceId") {
      return JsValue(facts->hand_device);
    }
    if (key == "capabilities" || key == "authorization") {
      return js::prop_of(canonical, key);
    }
    if (key == "workspaceRoot") {
      return JsValue(root);
    }
    if (key == "workspaceScope") {
      return facts->formal ? std::nullopt
                           : std::optional<JsValue>(facts->scope.value_or(JsValue()));
    }
    if (key == "provenancePolicy") {
      return facts->policy;
    }
    if (key == "brainWorkerNodeId") {
      return JsValue(js::string_or_empty(canonical.prop("brainWorkerNodeId")));
    }
    return std::nullopt;
  };
  auto record = normalize_record(fields, true);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  const std::string record_root = record->prop("workspaceRoot")->to_js_string();
  auto admitted = pin_admitted_workspace_root(record_root);
  if (!admitted) {
    return std::unexpected(store_refusal(fmt::format(fmt::runtime(kRootMissing), record_root)));
  }
  const std::string lease_id = record->prop("leaseId")->to_js_string();
  auto existing = load_local_lease(state_dir, JsValue(lease_id));
  if (!existing) {
    return std::unexpected(std::move(existing.error()));
  }
  if (*existing) {
    for (const std::string_view key : kSameAdoptionFields) {
      if (!base::js::strict_eq(js::prop_of(**existing, key), js::prop_of(*record, key))) {
        return std::unexpected(store_refusal(kExistingDiffers));
      }
    }
  }
  JsObject out;
  if (*existing && (*existing)->is<JsObject>()) {
    out = *(*existing)->get_if<JsObject>();
  }
  const JsValue* old_role = *existing ? (*existing)->prop("role") : nullptr;
  const bool was_brain = old_role != nullptr && old_role->is<std::string>() &&
                         *old_role->get_if<std::string>() == kRoleBrain;
  out.set("schema", JsValue(kLeaseSchema));
  out.set("role", JsValue(was_brain ? kRoleBrain : kRoleHand));
  for (const auto& entry : record->get_if<JsObject>()->entries) {
    out.set(entry.key, entry.value);
  }
  out.set("nominalWorkspaceRoot", JsValue(js::js_string_of(canonical_lease.prop("workspaceRoot"))));
  out.set("admittedRoot", std::move(*admitted));
  const JsValue* last_seq = *existing ? (*existing)->prop("lastSeq") : nullptr;
  out.set("lastSeq", last_seq != nullptr && last_seq->truthy()
                         ? JsValue(base::js::js_to_number(*last_seq))
                         : JsValue(0));
  out.set("status", JsValue(kStatusActive));
  const JsValue* created = *existing ? (*existing)->prop("createdAt") : nullptr;
  out.set("createdAt", created != nullptr && created->truthy() ? *created : JsValue(now));
  out.set("updatedAt", JsValue(now));
  return HandAdoption{lease_id, JsValue(std::move(out))};
}

std::expected<void, PairFail> persist_hand_side_adoption(const std::filesystem::path& state_dir,
                                                         const HandAdoption& adoption) {
  return write_file_0600(state_dir, lease_path(state_dir, adoption.lease_id), adoption.record);
}

std::expected<JsValue, PairFail> adopt_hand_side_lease_in(
    const std::filesystem::path& state_dir,
    std::string_view pairing,
    const JsValue& canonical_lease,
    std::string_view trusted_cloud,
    const std::optional<JsValue>& configured_hand_device_id,
    bool owner_mode,
    const std::optional<AdoptionWorktree>& worktree,
    std::string_view now) {
  std::optional<std::string_view> root;
  if (worktree) {
    root = worktree->path;
  }
  auto adoption = prepare_hand_side_adoption(state_dir, pairing, canonical_lease, trusted_cloud,
                                             configured_hand_device_id, root, now);
  if (!adoption) {
    return std::unexpected(std::move(adoption.error()));
  }
  auto& record = *adoption->record.get_if<JsObject>();
  if (worktree) {
    record.set("worktree", worktree->record);
  }
  if (owner_mode) {
    record.set("ownerMode", JsValue(true));
  }
  if (const JsValue* account = canonical_lease.prop("accountId");
      account != nullptr && account->is<std::string>() &&
      !base::js::trim_unicode(*account->get_if<std::string>()).empty()) {
    record.set("accountId", *account);
  }
  if (auto written = persist_hand_side_adoption(state_dir, *adoption); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(adoption->record);
}

std::expected<bool, PairFail> refresh_authorization(const std::filesystem::path& state_dir,
                                                    std::string_view lease_id,
                                                    const JsValue& cloud_lease) {
  auto loaded = load_local_lease(state_dir, JsValue(lease_id));
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  if (!*loaded) {
    return std::unexpected(store_refusal(kLocalMissing));
  }
  JsValue& local = **loaded;
  const Prop local_auth = js::prop_of(local, "authorization");
  const Prop cloud_auth = js::prop_of(cloud_lease, "authorization");
  if (!local_auth && !cloud_auth) {
    return false;
  }
  if (!local_auth || !cloud_auth) {
    return std::unexpected(PairFail::of(
        JsError::error(std::string(kAuthorizationChanged), std::string(kAuthorizationCorrupt))));
  }
  if (auto checked = validate_authorization(*cloud_auth); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (cloud_lease.prop("capabilities") != nullptr ||
      cloud_lease.prop("workspaceScope") != nullptr) {
    return std::unexpected(
        PairFail::of(JsError::error(std::string(kCloudMixed), std::string(kAuthorizationInvalid))));
  }
  const std::pair<std::string_view, std::string_view> identity[] = {
      {"leaseId", "id"},
      {"handDeviceId", "handDeviceId"},
      {"brainWorkerNodeId", "brainWorkerNodeId"},
      {"taskId", "taskId"},
      {"workspaceRoot", "workspaceRoot"},
      {"epoch", "epoch"}};
  for (const auto& [local_key, cloud_key] : identity) {
    if (!same_value(js::prop_of(local, local_key), js::prop_of(cloud_lease, cloud_key))) {
      return std::unexpected(
          PairFail::of(JsError::error(std::string(kIdentityChanged), std::string(kLeaseMismatch))));
    }
  }
  if (as_document(local_auth) == as_document(cloud_auth)) {
    return false;
  }
  local.get_if<JsObject>()->set("authorization", *cloud_auth);
  if (auto written = write_file_0600(state_dir, lease_path(state_dir, lease_id), local); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return true;
}

}  // namespace local_gateway::satellite::brain_hand::store
