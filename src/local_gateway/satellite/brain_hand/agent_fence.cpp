// The consume fence: a private file written before the Dezi takes the one-time sealed deposit,
// and the reconciliation that settles a fenced setup by the Cloud's status (only the Cloud can
// prove whether the seal was taken).

#include <unistd.h>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

}  // namespace

std::expected<std::filesystem::path, JsError> consume_fence_path(
    const std::filesystem::path& state_dir, std::string_view setup_id) {
  auto id = assert_setup_id(setup_id);
  if (!id) {
    return std::unexpected(std::move(id.error()));
  }
  return state_dir / store::kStoreDirName / (*id + std::string(kFenceSuffix));
}

std::expected<void, PairFail> write_consume_fence(const std::filesystem::path& state_dir,
                                                  std::string_view setup_id,
                                                  std::string_view at) {
  auto id = assert_setup_id(setup_id);
  if (!id) {
    return std::unexpected(PairFail::of(std::move(id.error())));
  }
  JsObject fence;
  fence.set("schema", JsValue(kAgentSchema));
  fence.set("setupId", JsValue(*id));
  fence.set("at", JsValue(at));
  return write_file_0600(state_dir,
                         state_dir / store::kStoreDirName / (*id + std::string(kFenceSuffix)),
                         JsValue(std::move(fence)));
}

std::expected<bool, PairFail> consume_fence_exists(const std::filesystem::path& state_dir,
                                                   std::string_view setup_id) {
  auto path = consume_fence_path(state_dir, setup_id);
  if (!path) {
    return std::unexpected(PairFail::of(std::move(path.error())));
  }
  auto document = read_json_0600(*path);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  return document->has_value() && (*document)->truthy();
}

void clear_consume_fence(const std::filesystem::path& state_dir, std::string_view setup_id) {
  if (auto path = consume_fence_path(state_dir, setup_id)) {
    (void)::unlink(path->c_str());
  }
}

boost::asio::awaitable<std::expected<JsValue, PairFail>> Agent::reconcile_fenced_adoption(
    PairCfg cfg,
    std::filesystem::path state_dir,
    std::string setup_id,
    std::optional<std::string> cause) const {
  std::optional<JsValue> setup;
  auto fetched = co_await fetch_setup(cfg, setup_id);
  if (fetched) {
    setup = std::move(*fetched);
  } else if (fetched.error().kind == PairFail::Kind::Unsupported) {
    co_return std::unexpected(std::move(fetched.error()));
  }
  const JsValue* status_value = setup ? setup->prop("status") : nullptr;
  if (status_value != nullptr && status_value->is<std::string>() &&
      *status_value->get_if<std::string>() == routes::kAdopted) {
    discard_hand_pairing(state_dir, setup_id);
    co_return std::move(*setup);
  }
  std::string status = status_value != nullptr && status_value->truthy()
                           ? status_value->to_js_string()
                           : std::string();
  if (status.empty()) {
    status = kUnreadableStatus;
  }
  const std::string suffix = cause ? fmt::format(" after {}", *cause) : std::string();

  const JsValue* lease_id = setup ? setup->prop("leaseId") : nullptr;
  if (status == routes::kConsumed && lease_id != nullptr && lease_id->truthy()) {
    auto record = store::load_local_lease(state_dir, *lease_id);
    const JsValue* role = record && record->has_value() ? (*record)->prop("role") : nullptr;
    if (role != nullptr && role->is<std::string>() &&
        *role->get_if<std::string>() == store::kRoleHand) {
      // The late adoption: the lease was stored, only the report is missing.
      auto adopted =
          co_await call(cfg, "POST", routes::pairing_adopted(setup_id), JsValue(JsObject{}), true);
      if (!adopted) {
        co_return std::unexpected(std::move(adopted.error()));
      }
      discard_hand_pairing(state_dir, setup_id);
      clear_consume_fence(state_dir, setup_id);
      co_return setup_of(*adopted);
    }
    discard_hand_pairing(state_dir, setup_id);
    clear_consume_fence(state_dir, setup_id);
    co_return std::unexpected(PairFail::of(
        fail(fmt::format(fmt::runtime(kSealLostText), setup_id, suffix), kCodeSealLost)));
  }
  co_return std::unexpected(
      PairFail::of(fail(fmt::format(fmt::runtime(kLaterPassText), setup_id, status, suffix),
                        kCodeReconciliationRequired)));
}

}  // namespace local_gateway::satellite::brain_hand::agent
