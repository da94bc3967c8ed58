// The pairing agent end to end over two state directories and one fake Cloud: the Dezi prepares
// its key, the Derod confirms (admits, stores, seals, deposits) and the Dezi adopts; each outcome
// of the consume fence is reached by losing, dropping or stalling the consume.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "base/random.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "region_gate/gate.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_pairing.hpp"
#include "testing/fake_egress_source.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

namespace fs = std::filesystem;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::PairFail;
using orrery_testing::exact;

JsValue json_of(std::string_view text) {
  auto v = base::js::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsValue();
}

std::string text_of(const JsValue* value) {
  return value != nullptr ? value->to_js_string() : std::string("<absent>");
}

class PairingRun : public ::testing::Test {
protected:
  PairingRun()
      : scenario_(cloud_, "wn_brain1"),
        agent_(
            std::shared_ptr<base::Random>(std::shared_ptr<base::Random>(), &base::system_random()),
            [] { return std::string("2027-01-15T08:00:00.000Z"); },
            std::nullopt,
            [this](std::string_view line) { log_.emplace_back(line); }) {
    brain_.cloud = cloud_.base_url();
    brain_.session = "brain-session";
    brain_.node_id = "wn_brain1";
    brain_.device_id = "dev_brain";
    hand_.cloud = cloud_.base_url();
    hand_.session = "hand-session";
    hand_.device_id = "dev_hand";
    fs::create_directories(workspace());
  }

  fs::path brain_state() const { return dir_.path() / "brain"; }
  fs::path hand_state() const { return dir_.path() / "hand"; }
  fs::path workspace() const { return dir_.path() / "ws"; }
  fs::path hand_file(std::string_view id, std::string_view suffix) const {
    return hand_state() / "vuzed-avov" / fmt::format("{}{}", id, suffix);
  }

  // A setup confirmed by the Dezi (its key file written), ready for the Derod.
  std::string confirmed_setup(std::optional<JsValue> task = std::nullopt) {
    JsObject members;
    members.set("tenantId", JsValue("ten_fake"));
    members.set("accountId", JsValue("acct_fake"));
    members.set("brainWorkerNodeId", JsValue("wn_brain1"));
    members.set("brainDeviceId", JsValue("dev_brain"));
    members.set("handDeviceId", JsValue("dev_hand"));
    members.set("workspaceRoot", JsValue(workspace().string()));
    members.set("capabilities", JsValue(JsArray{JsValue("read")}));
    // The Cloud names the Task of every setup, null when there is none.
    members.set("taskId", task ? *task : JsValue());
    const std::string id = scenario_.create_setup(JsValue(std::move(members)));
    auto prepared = agent_.prepare_hand_pairing(hand_state(), id);
    EXPECT_TRUE(prepared.has_value());
    scenario_.hand_confirm(id, prepared->first, prepared->second);
    return id;
  }

  std::expected<JsValue, PairFail> confirm(const std::string& id) {
    return orrery_testing::run_awaitable(
        io_, agent_.run_brain_confirm_staged(brain_, brain_state(), id, nullptr, stage_));
  }
  std::expected<JsValue, PairFail> adopt(const std::string& id) {
    return orrery_testing::run_awaitable(io_, agent_.run_hand_adopt(hand_, hand_state(), id));
  }
  std::string status(const std::string& id) const {
    return text_of(scenario_.setup(id)->prop("status"));
  }

  boost::asio::io_context io_;
  orrery_testing::FakeCloud cloud_;
  orrery_testing::FakeVuzedAvov scenario_;
  std::vector<std::string> log_;
  Agent agent_;
  PairCfg brain_;
  PairCfg hand_;
  std::shared_ptr<ConfirmStage> stage_ = std::make_shared<ConfirmStage>();
  orrery_testing::TempDir dir_;
};

TEST_F(PairingRun, DeziAndDerodPairThroughTheCloudWithoutItReadingTheSecret) {
  const std::string id = confirmed_setup();
  auto confirmed = confirm(id);
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error().diagnostic();
  EXPECT_EQ(text_of(confirmed->prop("status")), "brain_confirmed");
  EXPECT_EQ(stage_->get(), "deposit");
  const std::string lease_id = text_of(confirmed->prop("leaseId"));
  auto brain_record = store::load_local_lease(brain_state(), JsValue(lease_id));
  ASSERT_TRUE(brain_record.has_value() && brain_record->has_value());
  const std::string secret = text_of((*brain_record)->prop("secret"));

  // What the Cloud saw of the deposit never holds the secret or the pairing string.
  for (const auto& request : cloud_.requests()) {
    EXPECT_EQ(request.body.find(secret), std::string::npos) << request.path;
    EXPECT_EQ(request.body.find("bhp1."), std::string::npos) << request.path;
  }
  const auto deposit = cloud_.requests_to(routes::pairing_sealed(id));
  ASSERT_EQ(deposit.size(), 1U);
  EXPECT_EQ(deposit.front().header("authorization"), "Bearer brain-session");
  EXPECT_EQ(deposit.front().header("x-orrery-worker-node-id"), "wn_brain1");
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(),
            fmt::format("[gateway] vuzed-avov pair: brain sealed "
                        R"({{"setupId":"{}","leaseId":"{}","status":"brain_confirmed"}})",
                        id, lease_id));

  auto adopted = adopt(id);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().diagnostic();
  EXPECT_EQ(text_of(adopted->prop("status")), "adopted");
  auto hand_record = store::load_local_lease(hand_state(), JsValue(lease_id));
  ASSERT_TRUE(hand_record.has_value() && hand_record->has_value());
  EXPECT_EQ(text_of((*hand_record)->prop("role")), "hand");
  EXPECT_EQ(text_of((*hand_record)->prop("secret")), secret);
  // The key is gone once the lease is stored; the fence stays and a repeat reconciles.
  EXPECT_FALSE(fs::exists(hand_file(id, ".hand-key.json")));
  EXPECT_TRUE(fs::exists(hand_file(id, ".consume-fence.json")));
  auto again = adopt(id);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(text_of(again->prop("status")), "adopted");
  EXPECT_EQ(cloud_.requests_to(routes::pairing_consume(id)).size(), 1U);

  // The Derod's confirm of an adopted setup it holds the lease of answers at once.
  const auto before = cloud_.requests().size();
  auto repeat = confirm(id);
  ASSERT_TRUE(repeat.has_value()) << repeat.error().diagnostic();
  EXPECT_EQ(stage_->get(), "local_lease_check");
  EXPECT_EQ(cloud_.requests().size(), before + 1);  // the setup fetch only
}

TEST_F(PairingRun, ConsumeThatNeverReachedTheCloudIsRetriedOnTheNextPass) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  cloud_.close_without_answer(exact("POST", routes::pairing_consume(id)));
  auto first = adopt(id);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().js.code, "reconciliation_required");
  EXPECT_EQ(first.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} consumed its one-time seal but is "
                        "brain_confirmed after fetch failed; settled on a later pass",
                        id));
  EXPECT_TRUE(fs::exists(hand_file(id, ".hand-key.json")));
  EXPECT_TRUE(fs::exists(hand_file(id, ".consume-fence.json")));

  cloud_.handle(
      exact("POST", routes::pairing_consume(id)),
      [this](const orrery_testing::FakeRequest& r) { return scenario_.pairing_route(r); });
  auto second = adopt(id);
  ASSERT_TRUE(second.has_value()) << second.error().diagnostic();
  EXPECT_EQ(status(id), "adopted");
}

TEST_F(PairingRun, StalledConsumeGoesToReconciliationWithItsCause) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  cloud_.stall(exact("POST", routes::pairing_consume(id)), std::chrono::milliseconds(200));
  auto stalled = adopt(id);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().js.code, "reconciliation_required");
  EXPECT_NE(stalled.error().js.message.find("is brain_confirmed after fetch failed"),
            std::string::npos);
}

TEST_F(PairingRun, SealTakenButAnswerLostEndsThePairing) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  // The Cloud hands the deposit out, the answer never arrives.
  cloud_.handle(exact("POST", routes::pairing_consume(id)),
                [this, id](const orrery_testing::FakeRequest&) {
                  scenario_.consume_unseen(id);
                  return orrery_testing::FakeResponse::json(502, "{}");
                });
  auto lost = adopt(id);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().js.code, "pairing_seal_lost");
  EXPECT_EQ(lost.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} consumed its one-time seal after "
                        "http_502 but this Dezi never adopted its lease; the pairing cannot finish "
                        "and is ended",
                        id));
  EXPECT_FALSE(fs::exists(hand_file(id, ".hand-key.json")));
  EXPECT_FALSE(fs::exists(hand_file(id, ".consume-fence.json")));
}

TEST_F(PairingRun, LeaseStoredButAdoptionReportLostIsAdoptedLate) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  cloud_.close_without_answer(exact("POST", routes::pairing_adopted(id)));
  auto first = adopt(id);
  // The reconcile's own adopted report is dropped as well: its error stands, fence stays.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().js.message, "fetch failed");
  EXPECT_EQ(status(id), "consumed");
  EXPECT_FALSE(fs::exists(hand_file(id, ".hand-key.json")));
  EXPECT_TRUE(fs::exists(hand_file(id, ".consume-fence.json")));

  cloud_.handle(
      exact("POST", routes::pairing_adopted(id)),
      [this](const orrery_testing::FakeRequest& r) { return scenario_.pairing_route(r); });
  auto late = adopt(id);
  ASSERT_TRUE(late.has_value()) << late.error().diagnostic();
  EXPECT_EQ(text_of(late->prop("status")), "adopted");
  EXPECT_FALSE(fs::exists(hand_file(id, ".consume-fence.json")));
  EXPECT_EQ(cloud_.requests_to(routes::pairing_consume(id)).size(), 1U);
}

TEST_F(PairingRun, AdoptionRefusesBeforeTheConsume) {
  // Not deposited yet.
  const std::string waiting = confirmed_setup();
  auto early = adopt(waiting);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().js.code, "pairing_not_ready");
  EXPECT_FALSE(fs::exists(hand_file(waiting, ".consume-fence.json")));

  // The admitted root is gone from this device.
  ASSERT_TRUE(confirm(waiting).has_value());
  fs::rename(workspace(), dir_.path() / "moved");
  auto missing = adopt(waiting);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().js.code, "workspace_root_missing");
  EXPECT_FALSE(fs::exists(hand_file(waiting, ".consume-fence.json")));
  EXPECT_TRUE(cloud_.requests_to(routes::pairing_consume(waiting)).empty());

  // No key material at all.
  fs::remove(hand_file(waiting, ".hand-key.json"));
  auto keyless = adopt(waiting);
  ASSERT_FALSE(keyless.has_value());
  EXPECT_EQ(keyless.error().js.code, "hand_key_missing");
}

TEST_F(PairingRun, DerodConfirmRefusalsAndTheReusedSecret) {
  // The Dezi has not confirmed.
  JsObject members;
  members.set("handDeviceId", JsValue("dev_hand"));
  const std::string proposed = scenario_.create_setup(JsValue(std::move(members)));
  auto out_of_order = confirm(proposed);
  ASSERT_FALSE(out_of_order.has_value());
  EXPECT_EQ(out_of_order.error().js.code, "pairing_out_of_order");
  EXPECT_EQ(out_of_order.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} is proposed; the Dezi must confirm "
                        "first",
                        proposed));

  // Another Derod state dir sees a deposited setup whose lease it does not hold.
  const std::string id = confirmed_setup(JsValue("task_1"));
  ASSERT_TRUE(confirm(id).has_value());
  auto elsewhere = orrery_testing::run_awaitable(
      io_, agent_.run_brain_confirm_staged(brain_, dir_.path() / "other", id, nullptr, stage_));
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().js.code, "brain_lease_missing_locally");

  // A second setup for the same Task: the Cloud answers `reused` without a secret, and the
  // lease this Worker holds is taken over locally (one lease file, never rewritten).
  const std::string second = confirmed_setup(JsValue("task_1"));
  auto reused = confirm(second);
  ASSERT_TRUE(reused.has_value()) << reused.error().diagnostic();
  EXPECT_EQ(stage_->get(), "deposit");
  auto leases = store::list_local_leases(brain_state(), store::kRoleBrain);
  ASSERT_TRUE(leases.has_value());
  EXPECT_EQ(leases->size(), 1U);

  // Without that local lease the reused answer cannot be sealed.
  const std::string third = confirmed_setup(JsValue("task_1"));
  auto taken = orrery_testing::run_awaitable(
      io_, agent_.run_brain_confirm_staged(brain_, dir_.path() / "other", third, nullptr, stage_));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().js.code, "lease_already_admitted");
  EXPECT_EQ(stage_->get(), "reused_lease_lookup");
}

TEST_F(PairingRun, UndeliveredDepositIsRevokedOrReportedForReconciliation) {
  const std::string id = confirmed_setup();
  cloud_.close_without_answer(exact("POST", routes::pairing_sealed(id)));
  auto failed = confirm(id);
  ASSERT_FALSE(failed.has_value());
  // Still hand_confirmed, no lease on the setup: the lease is revoked and the deposit's own
  // failure returned.
  EXPECT_EQ(failed.error().js.message, "fetch failed");
  const auto revokes = cloud_.requests_to(routes::lease_revoke("bhl_fake1"));
  ASSERT_EQ(revokes.size(), 1U);
  EXPECT_EQ(revokes.front().body, "{}");
  EXPECT_EQ(text_of(scenario_.lease("bhl_fake1")->prop("status")), "revoked");
  // The Derod's record stays.
  EXPECT_TRUE(store::load_local_lease(brain_state(), JsValue("bhl_fake1"))->has_value());

  // A Cloud whose setup cannot be read afterwards leaves the outcome unknown.
  const std::string other = confirmed_setup();
  cloud_.close_without_answer(exact("POST", routes::pairing_sealed(other)));
  // The setup reads once for the confirm, then no more.
  auto reads = std::make_shared<int>(0);
  cloud_.handle(exact("GET", routes::pairing(other)),
                [this, reads](const orrery_testing::FakeRequest& r) {
                  return ++*reads == 1 ? scenario_.pairing_route(r)
                                       : orrery_testing::FakeResponse::json(500, "{}");
                });
  auto unknown = confirm(other);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().js.code, "reconciliation_required");
  EXPECT_EQ(unknown.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] deposit outcome for setup {} is unknown "
                        "(canonical unreadable, lease bhl_fake2) \u2014 reconcile before retrying",
                        other));
}

TEST(PairingFence, PresenceIsATruthyPrivateDocument) {
  orrery_testing::TempDir dir;
  const fs::path state = dir.path() / "s";
  ASSERT_TRUE(write_consume_fence(state, " bhs_f1 ", "2027-01-01T00:00:00.000Z").has_value());
  EXPECT_TRUE(consume_fence_exists(state, "bhs_f1").value());
  const fs::path fence = state / "vuzed-avov" / "bhs_f1.consume-fence.json";
  EXPECT_EQ(dir.read("s/vuzed-avov/bhs_f1.consume-fence.json"),
            "{\n  \"schema\": \"orrery.vuzed-avov-pairing-agent.v1\",\n  \"setupId\": \"bhs_f1\",\n"
            "  \"at\": \"2027-01-01T00:00:00.000Z\"\n}");
  for (std::string_view body : {"{}", "null", "false", "0", "\"\""}) {
    dir.write("s/vuzed-avov/bhs_f1.consume-fence.json", body);
    ::chmod(fence.c_str(), 0600);
    EXPECT_EQ(consume_fence_exists(state, "bhs_f1").value(), body == "{}") << body;
  }
  ::chmod(fence.c_str(), 0644);
  auto broad = consume_fence_exists(state, "bhs_f1");
  ASSERT_FALSE(broad.has_value());
  EXPECT_EQ(broad.error().js.code, "state_unsafe");
  EXPECT_FALSE(write_consume_fence(state, "bad id", "x").has_value());
  clear_consume_fence(state, "bhs_f1");
  EXPECT_FALSE(fs::exists(fence));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

constexpr std::string_view kFormal =
    R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":"mcp"}]}]})";
constexpr std::string_view kFormalReordered =
    R"({"grants":[{"policy":"allow","capability":"extension","extensions":[{"kind":"mcp","server":"s"}]}],"schema":"orrery.hand-authorization.v1"})";

class FormalAdmission : public PairingRun {
protected:
  // A Dezi-confirmed setup carrying a formal authorization and no legacy grant.
  std::string formal_setup() {
    JsObject members;
    members.set("brainWorkerNodeId", JsValue("wn_brain1"));
    members.set("handDeviceId", JsValue("dev_hand"));
    members.set("workspaceRoot", JsValue(workspace().string()));
    members.set("taskId", JsValue());
    members.set("authorization", *base::js::parse(kFormal));
    const std::string id = scenario_.create_setup(JsValue(std::move(members)));
    auto prepared = agent_.prepare_hand_pairing(hand_state(), id);
    EXPECT_TRUE(prepared.has_value());
    scenario_.hand_confirm(id, prepared->first, prepared->second);
    return id;
  }

  // Answers the admission with `lease` (its text with WS for the workspace root).
  void admit_with(std::string lease_text) {
    for (auto at = lease_text.find("WS"); at != std::string::npos; at = lease_text.find("WS")) {
      lease_text.replace(at, 2, workspace().string());
    }
    // An empty text leaves the lease out of the answer.
    const std::string lease_member =
        lease_text.empty() ? std::string() : fmt::format(R"("lease":{},)", lease_text);
    cloud_.answer(exact("POST", std::string(routes::kLeases)),
                  orrery_testing::FakeResponse::json(
                      201, fmt::format(R"({{{}"secret":"0123456789abcdef0123456789abcdef"}})",
                                       lease_member)));
  }
};

TEST_F(FormalAdmission, CanonicalLeaseMustKeepTheApprovedAuthorization) {
  const std::string base =
      R"("id":"bhl_f1","status":"active","epoch":1,"brainWorkerNodeId":"wn_brain1","handDeviceId":"dev_hand","workspaceRoot":"WS","taskId":null)";
  struct Case {
    std::string lease;
    std::string code;
    std::string text;
  };
  const Case cases[] = {
      {"", "authorization_corrupt", "Cloud omitted canonical lease"},
      {"null", "authorization_corrupt", "Cloud dropped approved authorization"},
      {"{" + base + "}", "authorization_corrupt", "Cloud dropped approved authorization"},
      {"{" + base + R"(,"capabilities":["read"],"authorization":)" + std::string(kFormal) + "}",
       "authorization_invalid", "Cloud mixed formal and legacy authorization"},
      {R"({"id":"bhl_f1","status":"active","epoch":1,"brainWorkerNodeId":"wn_brain1","handDeviceId":"dev_hand","workspaceRoot":"/elsewhere","taskId":null,"authorization":)" +
           std::string(kFormal) + "}",
       "lease_mismatch", "canonical lease differs from approved setup at workspaceRoot"},
  };
  for (const Case& c : cases) {
    const std::string id = formal_setup();
    admit_with(c.lease);
    auto refused = confirm(id);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error().js.code, c.code) << c.text;
    EXPECT_EQ(refused.error().js.message, "[vuzed-avov-pairing-agent] " + c.text);
    EXPECT_EQ(stage_->get(), "admit_lease");
  }
  // The request itself carries neither legacy grant nor scope.
  const auto admission = json_of(cloud_.requests_to(routes::kLeases).back().body);
  EXPECT_EQ(admission.prop("capabilities"), nullptr);
  EXPECT_EQ(admission.prop("workspaceScope"), nullptr);
  EXPECT_NE(admission.prop("provenancePolicy"), nullptr);

  // Member order inside the authorization is no difference.
  const std::string id = formal_setup();
  admit_with("{" + base + R"(,"authorization":)" + std::string(kFormalReordered) + "}");
  auto admitted = confirm(id);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().diagnostic();
  EXPECT_EQ(stage_->get(), "deposit");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingRun, RegionGateRefusesBeforeAdmissionAndReportsWhenAllowed) {
  auto gate_for = [](std::string country) {
    auto source = std::make_shared<orrery_testing::FakeEgressSource>(
        "cloudflare-trace", orrery_testing::FakeEgressSource::answer(country, "203.0.113.7"));
    auto hooks = region_gate::gate::GateHooks::defaults();
    hooks.fingerprint = [] { return std::string("fixed"); };
    return region_gate::gate::BrainRegionGate::create(
        {source}, region_gate::gate::GateConfig::defaults(), hooks);
  };
  const std::string blocked = confirmed_setup();
  auto refused = orrery_testing::run_awaitable(
      io_, agent_.run_brain_confirm_staged(brain_, brain_state(), blocked, gate_for("KP"), stage_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().js.code, "BRAIN_REGION_BLOCKED");
  EXPECT_EQ(stage_->get(), "region_gate");
  EXPECT_TRUE(cloud_.requests_to(routes::kLeases).empty());

  const std::string allowed = confirmed_setup();
  auto admitted = orrery_testing::run_awaitable(
      io_, agent_.run_brain_confirm_staged(brain_, brain_state(), allowed, gate_for("US"), stage_));
  ASSERT_TRUE(admitted.has_value()) << admitted.error().diagnostic();
  const auto request = json_of(cloud_.requests_to(routes::kLeases).back().body);
  ASSERT_NE(request.prop("brainRegion"), nullptr);
  EXPECT_EQ(text_of(request.prop("brainRegion")->prop("verdict")), "allowed");
  EXPECT_EQ(request.get_if<JsObject>()->entries.front().key, "brainRegion");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingRun, DepositWhoseAnswerWasLostButLandedSucceeds) {
  const std::string id = confirmed_setup();
  cloud_.handle(exact("POST", routes::pairing_sealed(id)),
                [this](const orrery_testing::FakeRequest& r) {
                  (void)scenario_.pairing_route(r);
                  return orrery_testing::FakeResponse::json(504, "{}");
                });
  auto landed = confirm(id);
  ASSERT_TRUE(landed.has_value()) << landed.error().diagnostic();
  EXPECT_EQ(text_of(landed->prop("status")), "brain_confirmed");
  EXPECT_TRUE(cloud_.requests_to(routes::lease_revoke("bhl_fake1")).empty());
  // The Dezi adopts it as usual.
  ASSERT_TRUE(adopt(id).has_value());
}

TEST_F(PairingRun, LeaseTakenOverForTheSameTaskIsNeverRevoked) {
  const std::string first = confirmed_setup(JsValue("task_9"));
  ASSERT_TRUE(confirm(first).has_value());
  const std::string second = confirmed_setup(JsValue("task_9"));
  cloud_.close_without_answer(exact("POST", routes::pairing_sealed(second)));
  auto failed = confirm(second);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().js.message, "fetch failed");
  EXPECT_EQ(stage_->get(), "deposit");
  // Taken over locally (one GET of the Cloud's lease, no admission), and not revoked.
  EXPECT_EQ(cloud_.requests_to(routes::lease("bhl_fake1")).size(), 1U);
  EXPECT_EQ(cloud_.requests_to(routes::kLeases).size(), 1U);
  EXPECT_TRUE(cloud_.requests_to(routes::lease_revoke("bhl_fake1")).empty());

  // Once the Cloud's lease moved to another epoch it is no longer taken over: the Cloud is asked
  // to admit again, answers `reused`, and the local record is found by its id.
  scenario_.set_lease_member("bhl_fake1", "epoch", JsValue(7));
  const std::string third = confirmed_setup(JsValue("task_9"));
  auto readmitted = confirm(third);
  ASSERT_TRUE(readmitted.has_value()) << readmitted.error().diagnostic();
  EXPECT_EQ(cloud_.requests_to(routes::kLeases).size(), 2U);
}

TEST_F(PairingRun, AdoptedSetupWithoutLeaseIsOutOfOrder) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  ASSERT_TRUE(adopt(id).has_value());
  JsObject odd = *scenario_.setup(id)->get_if<JsObject>();
  odd.remove("leaseId");
  cloud_.answer(exact("GET", routes::pairing(id)),
                orrery_testing::FakeResponse::json(200, base::js::stringify(JsValue(odd))));
  auto refused = confirm(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().js.code, "pairing_out_of_order");
  EXPECT_EQ(refused.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} is adopted; the Dezi must confirm "
                        "first",
                        id));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingRun, UnreadableSetupAfterADroppedConsumeKeepsEverything) {
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  cloud_.close_without_answer(exact("POST", routes::pairing_consume(id)));
  // The adoption reads the setup once; the reconciliation's read is refused.
  auto reads = std::make_shared<int>(0);
  cloud_.handle(exact("GET", routes::pairing(id)),
                [this, reads](const orrery_testing::FakeRequest& r) {
                  return ++*reads == 1 ? scenario_.pairing_route(r)
                                       : orrery_testing::FakeResponse::json(503, "{}");
                });
  auto unsettled = adopt(id);
  ASSERT_FALSE(unsettled.has_value());
  EXPECT_EQ(unsettled.error().js.code, "reconciliation_required");
  EXPECT_EQ(unsettled.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} consumed its one-time seal but is "
                        "unreadable after fetch failed; settled on a later pass",
                        id));
  EXPECT_TRUE(fs::exists(hand_file(id, ".hand-key.json")));
  EXPECT_TRUE(fs::exists(hand_file(id, ".consume-fence.json")));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingRun, KeyMismatchAndUnreadableConsume) {
  // A nonce that is not the one this Dezi drew: refused before any admission request.
  const std::string id = confirmed_setup();
  ASSERT_TRUE(confirm(id).has_value());
  JsObject odd = *scenario_.setup(id)->get_if<JsObject>();
  odd.set("handNonce", JsValue("another-nonce"));
  JsObject wrapped;
  wrapped.set("setup", JsValue(odd));
  cloud_.answer(exact("GET", routes::pairing(id)),
                orrery_testing::FakeResponse::json(200, base::js::stringify(JsValue(wrapped))));
  auto mismatch = adopt(id);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().js.code, "hand_key_mismatch");
  EXPECT_EQ(mismatch.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] setup {} does not match this Dezi's key "
                        "material",
                        id));
  EXPECT_TRUE(cloud_.requests_to(routes::lease_hand_admission("bhl_fake1")).empty());

  // A consume answered with something that is not JSON: returned as it stands, fence kept.
  const std::string other = confirmed_setup();
  ASSERT_TRUE(confirm(other).has_value());
  cloud_.answer(exact("POST", routes::pairing_consume(other)),
                orrery_testing::FakeResponse::text(200, "<html>"));
  auto unreadable = adopt(other);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().js.code, "reconciliation_required");
  EXPECT_EQ(unreadable.error().js.message,
            fmt::format("[vuzed-avov-pairing-agent] POST /api/vuzed-avov/pairings/{}/sealed/"
                        "consume returned an unreadable response",
                        other));
  EXPECT_TRUE(fs::exists(hand_file(other, ".consume-fence.json")));
  EXPECT_TRUE(fs::exists(hand_file(other, ".hand-key.json")));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent
