// The Derod's staged pairing confirm: check the setup, run the region gate, have the Cloud admit
// the lease, keep the lease and its one-time secret locally, seal the pairing string to the
// Dezi's key and deposit it. A deposit whose outcome is unknown is settled against the Cloud's
// setup, never repeated.

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/error.hpp"
#include "region_gate/gate.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;
using Result = std::expected<JsValue, PairFail>;

bool confirm_text_is(const JsValue* value, std::string_view text) {
  return value != nullptr && value->is<std::string>() && *value->get_if<std::string>() == text;
}

bool confirm_has_member(const std::optional<JsValue>& value, std::string_view key) {
  const auto* object = value ? value->get_if<JsObject>() : nullptr;
  return object != nullptr && object->get(key) != nullptr;
}

std::optional<nlohmann::json> confirm_document(const JsValue* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  nlohmann::json document = nlohmann::json::parse(base::js::stringify(*value), nullptr, false);
  if (document.is_discarded()) {
    return std::nullopt;
  }
  return document;
}

// Two members compared through their JSON text: both absent equal, one absent unequal.
bool same_member(const JsValue* a, const JsValue* b) {
  if (a == nullptr || b == nullptr) {
    return a == nullptr && b == nullptr;
  }
  return confirm_document(a) == confirm_document(b);
}

PairFail agent_fail(std::string_view message, std::string_view code) {
  return PairFail::of(fail(message, code));
}

const std::array<std::string_view, 4> kBindingMembers = {"brainWorkerNodeId", "handDeviceId",
                                                         "taskId", "workspaceRoot"};

// Whether this Worker holds the active Derod record, with its secret, of the lease a setup
// already names, on the configured Cloud and for the same binding.
std::expected<bool, PairFail> holds_confirmed_lease(const std::filesystem::path& state_dir,
                                                    std::string_view configured_cloud,
                                                    const JsValue& setup) {
  auto leases = store::list_local_leases(state_dir, store::kRoleBrain);
  if (!leases) {
    return std::unexpected(std::move(leases.error()));
  }
  const JsValue* setup_lease_id = setup.prop("leaseId");
  std::optional<JsValue> configured;  // normalised only once a lease gets that far
  for (const JsValue& lease : *leases) {
    const JsValue* secret = lease.prop("secret");
    if (!base::js::strict_eq(lease.prop("leaseId"), setup_lease_id) || secret == nullptr ||
        !secret->truthy() || !confirm_text_is(lease.prop("status"), store::kStatusActive)) {
      continue;
    }
    if (!configured) {
      auto origin = store::normalize_brain_hand_cloud_origin(configured_cloud, "configured");
      if (!origin) {
        return std::unexpected(PairFail::of(std::move(origin.error())));
      }
      configured = JsValue(std::move(*origin));
    }
    if (!base::js::strict_eq(lease.prop("cloud"), &*configured)) {
      continue;
    }
    const bool same = std::all_of(kBindingMembers.begin(), kBindingMembers.end(), [&](auto key) {
      return base::js::strict_eq(lease.prop(key), setup.prop(key));
    });
    if (same) {
      return true;
    }
  }
  return false;
}

// A formally authorized setup's canonical lease must come back exactly as approved.
std::expected<void, PairFail> check_formal_canonical(const std::optional<JsValue>& canonical,
                                                     const JsValue& setup) {
  if (!canonical) {
    return std::unexpected(agent_fail(kLeaseOmittedText, kCodeAuthorizationCorrupt));
  }
  if (!confirm_has_member(canonical, "authorization")) {
    return std::unexpected(agent_fail(kAuthorizationDroppedText, kCodeAuthorizationCorrupt));
  }
  const auto& lease_object = *canonical->get_if<JsObject>();
  if (auto valid = store::validate_authorization(*lease_object.get("authorization")); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (confirm_has_member(canonical, "capabilities") ||
      confirm_has_member(canonical, "workspaceScope")) {
    return std::unexpected(agent_fail(kMixedAuthorizationText, kCodeAuthorizationInvalid));
  }
  const auto& setup_object = *setup.get_if<JsObject>();
  for (std::string_view key :
       {"brainWorkerNodeId", "handDeviceId", "workspaceRoot", "taskId", "authorization"}) {
    if (!same_member(lease_object.get(key), setup_object.get(key))) {
      return std::unexpected(
          agent_fail(fmt::format(fmt::runtime(kLeaseDiffersText), key), kCodeLeaseMismatch));
    }
  }
  return {};
}

// The Derod record of a lease the Cloud admitted before (no secret handed out): by its id, else
// one bound the same way at the same epoch.
std::expected<JsValue, PairFail> find_reused_lease(const std::filesystem::path& state_dir,
                                                   std::string_view cloud,
                                                   const JsValue& setup,
                                                   const std::optional<JsValue>& canonical) {
  auto leases = store::list_local_leases(state_dir, store::kRoleBrain);
  if (!leases) {
    return std::unexpected(std::move(leases.error()));
  }
  for (const JsValue& lease : *leases) {
    if (!confirm_text_is(lease.prop("cloud"), cloud)) {
      continue;
    }
    auto canonical_id = read(canonical, "id");
    if (!canonical_id) {
      return std::unexpected(PairFail::of(std::move(canonical_id.error())));
    }
    const JsValue* secret = lease.prop("secret");
    if (base::js::strict_eq(js::prop_of(lease, "leaseId"), *canonical_id) && secret != nullptr &&
        secret->truthy()) {
      return lease;
    }
  }
  auto again = store::list_local_leases(state_dir, store::kRoleBrain);
  if (!again) {
    return std::unexpected(std::move(again.error()));
  }
  for (const JsValue& lease : *again) {
    const JsValue* secret = lease.prop("secret");
    if (!confirm_text_is(lease.prop("cloud"), cloud) || secret == nullptr || !secret->truthy()) {
      continue;
    }
    auto matches = lease_matches_setup(lease, setup);
    if (!matches) {
      return std::unexpected(std::move(matches.error()));
    }
    if (!*matches) {
      continue;
    }
    auto canonical_epoch = read(canonical, "epoch");
    if (!canonical_epoch) {
      return std::unexpected(PairFail::of(std::move(canonical_epoch.error())));
    }
    const JsValue* epoch = lease.prop("epoch");
    const double* number = epoch != nullptr ? epoch->get_if<double>() : nullptr;
    if (number != nullptr && *number == base::js::js_to_number(*canonical_epoch)) {
      return lease;
    }
  }
  return std::unexpected(
      agent_fail(fmt::format(fmt::runtime(kAlreadyAdmittedText),
                             js::js_string_of(canonical ? canonical->prop("id") : nullptr)),
                 kCodeAlreadyAdmitted));
}

// The descriptor of a freshly admitted lease for the Derod's record: the canonical members, the
// one-time secret and the Cloud.
std::expected<JsValue, PairFail> fresh_lease_descriptor(const std::optional<JsValue>& canonical,
                                                        const JsValue& secret,
                                                        std::string_view cloud) {
  constexpr std::array<std::string_view, 10> kRead = {"id",
                                                      "brainWorkerNodeId",
                                                      "handDeviceId",
                                                      "workspaceRoot",
                                                      "workspaceScope",
                                                      "provenancePolicy",
                                                      "capabilities",
                                                      "authorization",
                                                      "epoch",
                                                      "taskId"};
  std::array<std::optional<JsValue>, 10> members;
  for (std::size_t i = 0; i < kRead.size(); ++i) {
    auto value = read(canonical, kRead[i]);
    if (!value) {
      return std::unexpected(PairFail::of(std::move(value.error())));
    }
    if (*value && !(*value)->is<base::js::JsUndefined>()) {
      members[i] = std::move(*value);
    }
  }
  const auto& [id, brain_node, hand_device, root, scope, provenance, capabilities, authorization,
               epoch, task] = members;
  JsObject descriptor;
  const auto put = [&descriptor](std::string_view key, const std::optional<JsValue>& value) {
    if (value) {
      descriptor.set(key, *value);
    }
  };
  put("leaseId", id);
  put("secret", secret);
  put("cloud", JsValue(cloud));
  put("brainWorkerNodeId", brain_node);
  put("handDeviceId", hand_device);
  put("workspaceRoot", root);
  put("epoch", epoch);
  put("taskId", task);
  put("authorization", authorization);
  if (!authorization) {
    put("workspaceScope", scope ? scope : std::optional<JsValue>(JsValue()));
  }
  put("provenancePolicy", provenance ? provenance : std::optional<JsValue>(JsValue()));
  put("capabilities", capabilities);
  return JsValue(std::move(descriptor));
}

}  // namespace

boost::asio::awaitable<Result> Agent::run_brain_confirm(PairCfg cfg,
                                                        std::filesystem::path state_dir,
                                                        std::string setup_id) const {
  co_return co_await run_brain_confirm_staged(std::move(cfg), std::move(state_dir),
                                              std::move(setup_id), nullptr,
                                              std::make_shared<ConfirmStage>());
}

boost::asio::awaitable<Result> Agent::run_brain_confirm_gated(
    PairCfg cfg,
    std::filesystem::path state_dir,
    std::string setup_id,
    std::shared_ptr<region_gate::gate::BrainRegionGate> gate) const {
  co_return co_await run_brain_confirm_staged(std::move(cfg), std::move(state_dir),
                                              std::move(setup_id), std::move(gate),
                                              std::make_shared<ConfirmStage>());
}

boost::asio::awaitable<Result> Agent::run_brain_confirm_staged(
    PairCfg cfg,
    std::filesystem::path state_dir,
    std::string setup_id,
    std::shared_ptr<region_gate::gate::BrainRegionGate> gate,
    std::shared_ptr<ConfirmStage> stage) const {
  // 1-2: the setup and its status.
  stage->set("fetch_setup");
  auto checked = assert_setup_id(setup_id);
  if (!checked) {
    co_return std::unexpected(PairFail::of(std::move(checked.error())));
  }
  const std::string id = std::move(*checked);
  auto fetched = co_await fetch_setup(cfg, id);
  if (!fetched) {
    co_return std::unexpected(std::move(fetched.error()));
  }
  const JsValue setup = std::move(*fetched);
  const std::string status = status_of(setup);
  const JsValue* setup_lease_id = setup.prop("leaseId");

  // 3: already confirmed by this Worker.
  if (setup_lease_id != nullptr && setup_lease_id->truthy() &&
      (status == routes::kAdopted || status == routes::kConsumed ||
       status == routes::kBrainConfirmed)) {
    stage->set("local_lease_check");
    auto held = holds_confirmed_lease(state_dir, cfg.cloud, setup);
    if (!held) {
      co_return std::unexpected(std::move(held.error()));
    }
    if (*held) {
      co_return setup;
    }
    co_return std::unexpected(agent_fail(
        fmt::format(fmt::runtime(kLeaseMissingLocallyText), setup_lease_id->to_js_string()),
        kCodeLeaseMissingLocally));
  }

  // 4: the Dezi confirms first.
  if (status != routes::kHandConfirmed) {
    co_return std::unexpected(
        agent_fail(fmt::format(fmt::runtime(kDeziFirstText), id, status), kCodeOutOfOrder));
  }

  // 5: the Cloud sees the setup's Derod Worker node.
  PairCfg work = cfg;
  const JsValue* brain_node = setup.prop("brainWorkerNodeId");
  work.node_id = brain_node != nullptr && brain_node->truthy()
                     ? std::optional<std::string>(brain_node->to_js_string())
                     : std::nullopt;

  // 6: origin and device credential.
  stage->set("device_credential");
  auto origin = store::normalize_brain_hand_cloud_origin(work.cloud, "configured");
  if (!origin) {
    co_return std::unexpected(PairFail::of(std::move(origin.error())));
  }
  const std::string cloud = std::move(*origin);
  if (auto credential = resolve_device_credential(work); !credential) {
    co_return std::unexpected(PairFail::of(std::move(credential.error())));
  }

  std::optional<JsValue> local_lease;
  std::optional<JsValue> canonical;
  bool reused_locally = false;

  // 7: a lease this Worker already holds for the same Task.
  const JsValue* task_id = setup.prop("taskId");
  if (task_id != nullptr && task_id->truthy()) {
    stage->set("local_lease_reuse");
    auto leases = store::list_local_leases(state_dir, store::kRoleBrain);
    if (!leases) {
      co_return std::unexpected(std::move(leases.error()));
    }
    for (const JsValue& lease : *leases) {
      if (!confirm_text_is(lease.prop("cloud"), cloud))
        continue;
      auto matches = lease_matches_setup(lease, setup);
      if (!matches) {
        co_return std::unexpected(std::move(matches.error()));
      }
      if (!*matches)
        continue;
      auto remote = co_await call(
          work, "GET", routes::lease(js::js_string_of(lease.prop("leaseId"))), std::nullopt, false);
      if (!remote) {
        co_return std::unexpected(std::move(remote.error()));
      }
      if (auto read_status = read(*remote, "status"); !read_status) {
        co_return std::unexpected(PairFail::of(std::move(read_status.error())));
      }
      auto remote_matches = lease_matches_setup(*remote, setup);
      if (!remote_matches) {
        co_return std::unexpected(std::move(remote_matches.error()));
      }
      if (!*remote_matches || !base::js::strict_eq(remote->prop("epoch"), lease.prop("epoch"))) {
        continue;
      }
      local_lease = lease;
      canonical = std::move(*remote);
      reused_locally = true;
      break;
    }
  }

  if (!reused_locally) {
    // 8: the Derod egress region gate.
    stage->set("region_gate");
    std::optional<JsValue> region;
    if (gate) {
      auto verdict = co_await gate->assert_allowed();
      if (!verdict) {
        co_return std::unexpected(PairFail::of(JsError::error(
            verdict.error().message,
            std::string(region_gate::error::refusal_code_text(verdict.error().code)))));
      }
      region = base::js::from_document(gate->report().to_json());
    }

    // 9: admission.
    JsObject request;
    if (region) {
      request.set("brainRegion", *region);
    }
    request.set("setupId", JsValue(id));
    for (std::string_view key :
         {"handDeviceId", "workspaceRoot", "capabilities", "authorization"}) {
      if (const auto* object = setup.get_if<JsObject>(); object != nullptr) {
        if (const JsValue* value = object->get(key)) {
          request.set(key, *value);
        }
      }
    }
    for (std::string_view key : {"workspaceScope", "provenancePolicy", "taskId"}) {
      const JsValue* value = setup.prop(key);
      request.set(key, value != nullptr ? *value : JsValue());
    }
    const bool formal = confirm_has_member(setup, "authorization");
    if (formal) {
      request.remove("capabilities");
      request.remove("workspaceScope");
    }
    stage->set("admit_lease");
    auto admitted = co_await call(work, "POST", std::string(routes::kLeases),
                                  JsValue(std::move(request)), false);
    if (!admitted) {
      co_return std::unexpected(std::move(admitted.error()));
    }
    auto lease_member = read(*admitted, "lease");
    if (!lease_member) {
      co_return std::unexpected(PairFail::of(std::move(lease_member.error())));
    }
    canonical = std::move(*lease_member);
    if (canonical && canonical->is<base::js::JsUndefined>()) {
      canonical.reset();
    }

    // 10: a formally authorized setup must come back exactly as approved.
    if (formal) {
      if (auto approved = check_formal_canonical(canonical, setup); !approved) {
        co_return std::unexpected(std::move(approved.error()));
      }
    }

    // 11: the secret, fresh or already handed out.
    const JsValue* secret = admitted->prop("secret");
    const JsValue* reused = admitted->prop("reused");
    if (secret == nullptr || secret->is<std::nullptr_t>() ||
        (reused != nullptr && reused->truthy())) {
      stage->set("reused_lease_lookup");
      auto reused_lease = find_reused_lease(state_dir, cloud, setup, canonical);
      if (!reused_lease) {
        co_return std::unexpected(std::move(reused_lease.error()));
      }
      local_lease = std::move(*reused_lease);
    } else {
      auto descriptor = fresh_lease_descriptor(canonical, *secret, cloud);
      if (!descriptor) {
        co_return std::unexpected(std::move(descriptor.error()));
      }
      stage->set("save_lease");
      auto saved =
          store::save_brain_side_lease(state_dir, store::reader(std::move(*descriptor)), now());
      if (!saved) {
        co_return std::unexpected(std::move(saved.error()));
      }
      local_lease = std::move(*saved);
    }
  }

  // 12: seal the one-time pairing string to the Dezi's key.
  stage->set("seal");
  auto lease_id = read(canonical, "id");
  if (!lease_id) {
    co_return std::unexpected(PairFail::of(std::move(lease_id.error())));
  }
  auto epoch = read(canonical, "epoch");
  if (!epoch) {
    co_return std::unexpected(PairFail::of(std::move(epoch.error())));
  }
  const auto hand_key = js::prop_of(setup, "handEphemeralPublicKey");
  auto authority =
      authority_for(setup, hand_key, js::prop_of(setup, "handNonce"), *lease_id, *epoch, cloud);
  if (!authority) {
    co_return std::unexpected(std::move(authority.error()));
  }
  auto pairing = store::encode_pairing(*local_lease);
  if (!pairing) {
    co_return std::unexpected(std::move(pairing.error()));
  }
  auto sealed = seal::seal_pairing(*pairing, hand_key, *authority, random());
  if (!sealed) {
    co_return std::unexpected(from_seal(sealed.error()));
  }

  // 13: deposit.
  JsObject deposit;
  deposit.set("sealed", JsValue(sealed->sealed));
  deposit.set("brainEphemeralPublicKey", JsValue(sealed->brain_public_key));
  if (*lease_id && !(*lease_id)->is<base::js::JsUndefined>()) {
    deposit.set("leaseId", **lease_id);
  }
  stage->set("deposit");
  auto deposited =
      co_await call(work, "POST", routes::pairing_sealed(id), JsValue(std::move(deposit)), true);
  std::optional<PairFail> deposit_failure;
  if (deposited) {
    JsValue answer = setup_of(*deposited);
    auto answer_status = read(answer, "status");
    if (answer_status) {
      note(fmt::format(fmt::runtime(kSealedNote), log_record({{"setupId", JsValue(id)},
                                                              {"leaseId", *lease_id},
                                                              {"status", *answer_status}})));
      co_return answer;
    }
    deposit_failure = PairFail::of(std::move(answer_status.error()));
  } else {
    deposit_failure = std::move(deposited.error());
  }

  // 14: did the deposit land?
  std::optional<JsValue> later;
  auto refetched = co_await fetch_setup(work, id);
  if (refetched) {
    later = std::move(*refetched);
  } else if (refetched.error().kind == PairFail::Kind::Unsupported) {
    co_return std::unexpected(std::move(refetched.error()));
  }
  const JsValue* later_status_value = later ? later->prop("status") : nullptr;
  const std::string later_status = later_status_value != nullptr && later_status_value->truthy()
                                       ? later_status_value->to_js_string()
                                       : std::string();
  const JsValue* later_lease = later ? later->prop("leaseId") : nullptr;
  const JsValue* lease_id_ptr = *lease_id ? &**lease_id : nullptr;
  if (later && base::js::strict_eq(later_lease, lease_id_ptr) &&
      (later_status == routes::kAdopted || later_status == routes::kConsumed ||
       later_status == routes::kBrainConfirmed)) {
    co_return std::move(*later);
  }
  const std::string lease_text = js::js_string_of(lease_id_ptr);
  if (later_status == routes::kHandConfirmed &&
      (later_lease == nullptr || later_lease->is<std::nullptr_t>())) {
    if (reused_locally) {
      co_return std::unexpected(std::move(*deposit_failure));
    }
    auto revoked =
        co_await call(work, "POST", routes::lease_revoke(lease_text), JsValue(JsObject{}), false);
    if (!revoked && revoked.error().kind == PairFail::Kind::Unsupported) {
      co_return std::unexpected(std::move(revoked.error()));
    }
    if (revoked) {
      const JsValue* revoked_status = revoked->prop("status");
      if (revoked_status != nullptr && revoked_status->truthy() &&
          revoked_status->to_js_string() == "revoked") {
        co_return std::unexpected(std::move(*deposit_failure));
      }
    }
    co_return std::unexpected(agent_fail(fmt::format(fmt::runtime(kNotRevokedText), id, lease_text),
                                         kCodeReconciliationRequired));
  }
  co_return std::unexpected(agent_fail(
      fmt::format(fmt::runtime(kOutcomeUnknownText), id,
                  later_status.empty() ? std::string(kUnreadableStatus) : later_status, lease_text),
      kCodeReconciliationRequired));
}

}  // namespace local_gateway::satellite::brain_hand::agent
