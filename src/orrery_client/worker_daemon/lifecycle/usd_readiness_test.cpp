#include "orrery_client/worker_daemon/lifecycle/usd_readiness.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;


UsdReadinessArgs bound_args() {
  UsdReadinessArgs args;
  args.observed_at = "2024-05-01T10:00:00.000Z";
  args.base_url = JsValue(" https://cloud.example// ");
  args.node_id = JsValue(" wn_abc1 ");
  args.mode = JsValue("local");
  args.bin = JsValue("codex");
  args.model = JsValue("gpt-5");
  args.settlement = json_for_test(R"({"tenantId":" t1 ","deviceId":"dev_aB3-_","stateDir":"/s"})");
  args.credential = JsValue("orws_token");
  return args;
}

// A loader whose enrollment is `enrollment` (JSON, "none" for no record) and whose signer wraps
// the text; the directory it was asked for is kept.
struct FakeSigning {
  std::string enrollment = R"({"state":"active","keyId":"k1"})";
  std::optional<std::string> refusal;
  std::string asked_dir;

  LoadDeviceSigning loader() {
    return [this](std::string_view dir) -> std::expected<LocalDeviceSigning, std::string> {
      asked_dir = std::string(dir);
      if (refusal) {
        return std::unexpected(*refusal);
      }
      LocalDeviceSigning signing;
      if (enrollment != "none") {
        signing.enrollment = json_for_test(enrollment);
      }
      signing.sign = [](std::string_view text) { return "sig(" + std::string(text) + ")"; };
      return signing;
    };
  }
};

TEST(WorkerUsdReadiness, SignsTheCanonicalPayload) {
  FakeSigning signing;
  std::optional<std::string> failure;
  auto got = worker_usd_runtime_readiness(bound_args(), signing.loader(), failure);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  const std::string v1 =
      R"({"deviceId":"dev_aB3-_","keyId":"k1","observedAt":"2024-05-01T10:00:00.000Z",)"
      R"("runtime":"codex-json-turn-v1","schema":"orrery.worker-usd-runtime-readiness.v1",)"
      R"("tenantId":"t1","transportModelId":"gpt-5","workerResourceId":"wn_abc1"})";
  EXPECT_EQ(*(**got).prop("payloadJson"), JsValue(v1));
  EXPECT_EQ(*(**got).prop("signatureBase64"), JsValue("sig(" + v1 + ")"));
  EXPECT_EQ(signing.asked_dir, "/s");
  EXPECT_FALSE(failure.has_value());

  UsdReadinessArgs api = bound_args();
  api.mode = JsValue("apikey");
  api.bin.reset();
  got = worker_usd_runtime_readiness(api, signing.loader(), failure);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(*(**got).prop("payloadJson"),
            JsValue(R"({"deviceId":"dev_aB3-_","keyId":"k1","observedAt":)"
                    R"("2024-05-01T10:00:00.000Z","remoteHandCapability":)"
                    R"("orrery.api-remote-hand.v1","runtime":"api-model-tool-v1",)"
                    R"("schema":"orrery.worker-usd-runtime-readiness.v2","tenantId":"t1",)"
                    R"("transportModelId":"gpt-5","workerResourceId":"wn_abc1"})"));
}

TEST(WorkerUsdReadiness, MissingOrMalformedFactsGiveNone) {
  struct Case {
    std::string_view name;
    std::function<void(UsdReadinessArgs&, FakeSigning&)> change;
  };
  const Case cases[] = {
      {"claude local runtime", [](UsdReadinessArgs& a, FakeSigning&) { a.bin = JsValue("claude"); }},
      {"no mode", [](UsdReadinessArgs& a, FakeSigning&) { a.mode.reset(); }},
      {"no settlement", [](UsdReadinessArgs& a, FakeSigning&) { a.settlement = JsValue(nullptr); }},
      {"base URL of slashes", [](UsdReadinessArgs& a, FakeSigning&) { a.base_url = JsValue("///"); }},
      {"blank tenant",
       [](UsdReadinessArgs& a, FakeSigning&) { a.settlement->get_if<JsObject>()->set("tenantId", JsValue(" ")); }},
      {"device id prefix alone",
       [](UsdReadinessArgs& a, FakeSigning&) { a.settlement->get_if<JsObject>()->set("deviceId", JsValue("dev_")); }},
      {"device id of 165 characters",
       [](UsdReadinessArgs& a, FakeSigning&) {
         a.settlement->get_if<JsObject>()->set("deviceId",
                                               JsValue("dev_" + std::string(161, 'a')));
       }},
      {"device id with a dot",
       [](UsdReadinessArgs& a, FakeSigning&) { a.settlement->get_if<JsObject>()->set("deviceId", JsValue("dev_a.b")); }},
      {"capital in the node id", [](UsdReadinessArgs& a, FakeSigning&) { a.node_id = JsValue("wn_Abc"); }},
      {"node id prefix alone", [](UsdReadinessArgs& a, FakeSigning&) { a.node_id = JsValue("wn_"); }},
      {"short credential", [](UsdReadinessArgs& a, FakeSigning&) { a.credential = JsValue("orws"); }},
      {"no worker-service credential", [](UsdReadinessArgs& a, FakeSigning&) { a.credential.reset(); }},
      {"relative state dir",
       [](UsdReadinessArgs& a, FakeSigning&) { a.settlement->get_if<JsObject>()->set("stateDir", JsValue("s")); }},
      {"enrollment Active", [](UsdReadinessArgs&, FakeSigning& s) { s.enrollment = R"({"state":"Active","keyId":"k"})"; }},
      {"no key id", [](UsdReadinessArgs&, FakeSigning& s) { s.enrollment = R"({"state":"active","keyId":""})"; }},
      {"no enrollment", [](UsdReadinessArgs&, FakeSigning& s) { s.enrollment = "none"; }},
      {"no model", [](UsdReadinessArgs& a, FakeSigning&) { a.model = JsValue(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsdReadinessArgs args = bound_args();
    FakeSigning signing;
    c.change(args, signing);
    std::optional<std::string> failure;
    auto got = worker_usd_runtime_readiness(args, signing.loader(), failure);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_FALSE(got->has_value());
    EXPECT_FALSE(failure.has_value());
  }
  FakeSigning refusing;
  refusing.refusal = "signing state refused";
  std::optional<std::string> failure;
  auto got = worker_usd_runtime_readiness(bound_args(), refusing.loader(), failure);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_EQ(failure, "signing state refused");
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
