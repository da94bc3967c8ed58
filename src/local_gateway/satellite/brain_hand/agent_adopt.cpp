// The Dezi's adoption of a sealed pairing: check the setup against the key it holds, take the
// Cloud's canonical lease, fence, consume the one-time deposit, open it, store the Dezi side of
// the lease and report the adoption. Everything after the consume that fails is settled by the
// fenced reconciliation, since the deposit cannot be taken twice.

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::string_view kDirectConnectFile = "hand-direct-connect.json";

bool adopt_text_is(const JsValue* value, std::string_view text) {
  return value != nullptr && value->is<std::string>() && *value->get_if<std::string>() == text;
}

PairFail js_fail(JsError error) {
  return PairFail::of(std::move(error));
}

}  // namespace

bool pairing_owner_mode(const std::filesystem::path& state_dir, const JsValue& setup) {
  if (!adopt_text_is(setup.prop("executionMode"), "owner")) {
    return false;
  }
  // The direct-connect switch: a missing file is the default switch, which never enables owner
  // execution; an unreadable one counts as off.
  auto switch_record = read_json_0600(state_dir / kDirectConnectFile);
  if (!switch_record || !switch_record->has_value()) {
    return false;
  }
  const JsValue* owner_exec = (*switch_record)->prop("ownerExec");
  return owner_exec != nullptr && owner_exec->is<bool>() && *owner_exec->get_if<bool>();
}

boost::asio::awaitable<std::expected<JsValue, PairFail>> Agent::run_hand_adopt(
    PairCfg cfg, std::filesystem::path state_dir, std::string setup_id) const {
  auto checked = assert_setup_id(setup_id);
  if (!checked) {
    co_return std::unexpected(js_fail(std::move(checked.error())));
  }
  const std::string id = std::move(*checked);

  auto fenced = consume_fence_exists(state_dir, id);
  if (!fenced) {
    co_return std::unexpected(std::move(fenced.error()));
  }
  if (*fenced) {
    auto earlier = co_await fetch_setup(cfg, id);
    if (!earlier && earlier.error().kind == PairFail::Kind::Unsupported) {
      co_return std::unexpected(std::move(earlier.error()));
    }
    if (!earlier || !adopt_text_is(earlier->prop("status"), routes::kBrainConfirmed)) {
      co_return co_await reconcile_fenced_adoption(cfg, state_dir, id, std::nullopt);
    }
  }

  auto key_path = hand_pairing_key_path(state_dir, id);
  if (!key_path) {
    co_return std::unexpected(js_fail(std::move(key_path.error())));
  }
  auto key = read_json_0600(*key_path);
  if (!key) {
    co_return std::unexpected(std::move(key.error()));
  }
  const JsValue* private_key = key->has_value() ? (*key)->prop("privateKeyB64u") : nullptr;
  if (private_key == nullptr || !private_key->truthy()) {
    co_return std::unexpected(
        js_fail(fail(fmt::format(fmt::runtime(kKeyMissingText), id), kCodeKeyMissing)));
  }
  const JsValue key_document = **key;

  if (auto credential = resolve_device_credential(cfg); !credential) {
    co_return std::unexpected(js_fail(std::move(credential.error())));
  }

  auto setup = co_await fetch_setup(cfg, id);
  if (!setup) {
    co_return std::unexpected(std::move(setup.error()));
  }
  const std::string status = status_of(*setup);
  const JsValue* lease_id = setup->prop("leaseId");
  if (status == routes::kAdopted || status == routes::kConsumed) {
    co_return co_await reconcile_fenced_adoption(cfg, state_dir, id, std::nullopt);
  }
  if (status == routes::kProposed || status == routes::kHandConfirmed) {
    co_return std::unexpected(
        js_fail(fail(fmt::format(fmt::runtime(kAwaitingDepositText), id, status), kCodeNotReady)));
  }
  if (status != routes::kBrainConfirmed || lease_id == nullptr || !lease_id->truthy()) {
    co_return std::unexpected(js_fail(
        fail(fmt::format(fmt::runtime(kNotAwaitingAdoptionText), id, status), kCodeOutOfOrder)));
  }
  if (!base::js::strict_eq(setup->prop("handEphemeralPublicKey"),
                           key_document.prop("publicKeyB64u")) ||
      !base::js::strict_eq(setup->prop("handNonce"), key_document.prop("handNonce"))) {
    co_return std::unexpected(
        js_fail(fail(fmt::format(fmt::runtime(kKeyMismatchText), id), kCodeKeyMismatch)));
  }

  auto admission = co_await call(cfg, "GET", routes::lease_hand_admission(lease_id->to_js_string()),
                                 std::nullopt, false);
  if (!admission) {
    co_return std::unexpected(std::move(admission.error()));
  }
  const std::string root(base::js::js_trim(js::string_or_empty(admission->prop("workspaceRoot"))));
  if (auto pinned = store::pin_admitted_workspace_root(root); !pinned) {
    if (pinned.error().kind == PairFail::Kind::Unsupported) {
      co_return std::unexpected(std::move(pinned.error()));
    }
    co_return std::unexpected(
        js_fail(fail(fmt::format(fmt::runtime(kRootMissingText), id, root), kCodeRootMissing)));
  }

  if (auto fence = write_consume_fence(state_dir, id, now()); !fence) {
    co_return std::unexpected(std::move(fence.error()));
  }

  auto completed = co_await complete_hand_adoption(cfg, state_dir, id, key_document, *admission);
  if (completed) {
    co_return std::move(*completed);
  }
  const PairFail& failure = completed.error();
  if (failure.kind == PairFail::Kind::Js && failure.js.code == kCodeReconciliationRequired) {
    co_return std::unexpected(failure);
  }
  std::string cause;
  if (failure.kind == PairFail::Kind::Unsupported) {
    cause = failure.unsupported;
  } else {
    cause = failure.js.code && !failure.js.code->empty() ? *failure.js.code : failure.js.message;
  }
  co_return co_await reconcile_fenced_adoption(cfg, state_dir, id, std::move(cause));
}

boost::asio::awaitable<std::expected<JsValue, PairFail>> Agent::complete_hand_adoption(
    const PairCfg& cfg,
    const std::filesystem::path& state_dir,
    const std::string& id,
    const JsValue& key,
    const JsValue& admission) const {
  auto consumed =
      co_await call(cfg, "POST", routes::pairing_consume(id), JsValue(JsObject{}), true);
  if (!consumed) {
    co_return std::unexpected(std::move(consumed.error()));
  }
  const JsValue setup2 = setup_of(*consumed);
  auto origin = store::normalize_brain_hand_cloud_origin(cfg.cloud, "configured");
  if (!origin) {
    co_return std::unexpected(js_fail(std::move(origin.error())));
  }
  if (auto read_id = read(setup2, "id"); !read_id) {
    co_return std::unexpected(js_fail(std::move(read_id.error())));
  }
  auto sealed = read(*consumed, "sealed");
  if (!sealed) {
    co_return std::unexpected(js_fail(std::move(sealed.error())));
  }
  auto brain_key = read(*consumed, "brainEphemeralPublicKey");
  if (!brain_key) {
    co_return std::unexpected(js_fail(std::move(brain_key.error())));
  }
  auto lease_ref = read(admission, "id");
  if (!lease_ref) {
    co_return std::unexpected(js_fail(std::move(lease_ref.error())));
  }
  auto epoch = read(admission, "epoch");
  if (!epoch) {
    co_return std::unexpected(js_fail(std::move(epoch.error())));
  }
  auto authority = authority_for(setup2, js::prop_of(key, "publicKeyB64u"),
                                 js::prop_of(key, "handNonce"), *lease_ref, *epoch, *origin);
  if (!authority) {
    co_return std::unexpected(std::move(authority.error()));
  }
  auto pairing = seal::open_pairing(js::string_or_empty(*sealed), js::string_or_empty(*brain_key),
                                    js::string_or_empty(key.prop("privateKeyB64u")), *authority);
  if (!pairing) {
    co_return std::unexpected(from_seal(pairing.error()));
  }
  const bool owner = pairing_owner_mode(state_dir, setup2);
  const std::string adopted_at = now();
  auto lease = store::adopt_hand_side_lease_in(state_dir, *pairing, admission, *origin,
                                               js::prop_of(setup2, "handDeviceId"), owner,
                                               std::nullopt, adopted_at);
  if (!lease) {
    co_return std::unexpected(std::move(lease.error()));
  }
  discard_hand_pairing(state_dir, id);
  auto adopted = co_await call(cfg, "POST", routes::pairing_adopted(id), JsValue(JsObject{}), true);
  if (!adopted) {
    co_return std::unexpected(std::move(adopted.error()));
  }
  note(fmt::format(
      fmt::runtime(kAdoptedNote),
      log_record({{"setupId", JsValue(id)}, {"leaseId", js::prop_of(*lease, "leaseId")}})));
  co_return setup_of(*adopted);
}

}  // namespace local_gateway::satellite::brain_hand::agent
