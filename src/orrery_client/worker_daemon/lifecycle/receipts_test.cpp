#include "orrery_client/worker_daemon/lifecycle/receipts.hpp"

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


// 2024-05-01T10:00:30Z
constexpr double kReceiptNow = 1714557630000;

constexpr std::string_view kSignedObservation =
    R"({"schema":"orrery.device-capability-observation.v1","deviceId":"dev_1",)"
    R"("workerResourceId":"wn_1","canonicalModelId":"m1","transport":"codex_cli",)"
    R"("requestedModelId":"gpt","resolvedModelId":"gpt","health":"ready","latencyMs":40,)"
    R"("observedAt":"2024-05-01T10:00:00Z","ttlSeconds":%TTL%,"signature":"sig-1"})";

std::string signed_observation(std::string_view ttl = "null") {
  std::string out(kSignedObservation);
  out.replace(out.find("%TTL%"), 5, ttl);
  return out;
}

JsValue signed_ready(std::string_view ttl = "null") {
  return json_for_test(R"({"status":"ready","connectionId":"c1","checkedAt":"t1",)"
                      R"("authorityObservationAccepted":true,"capabilityObservation":)" +
                      signed_observation(ttl) + "}");
}

JsValue answer_with(std::string_view projection, std::string_view id = "wn_1") {
  return json_for_test(std::string(R"({"id":")") + std::string(id) +
                      R"(","policy":{"providerLifecycle":)" + std::string(projection) + "}}");
}

TEST(AuthorityReceiptAudit, VerdictsAndRepairs) {
  const JsValue connection = json_for_test(R"({"connectionId":"c1"})");
  const JsValue node("wn_1");
  const std::string ready_projection_head =
      R"({"status":"ready","connectionId":"c1","capabilityObservation":{"signature":"s",)";
  struct Case {
    std::string_view name;
    JsValue current;
    JsValue answer;
    std::optional<double> repair_started_at;
    std::optional<std::string_view> reason;  // nothing: no repair
    std::optional<std::string_view> detail;
  };
  const Case cases[] = {
      {"no local receipt", json_for_test(R"({"status":"ready"})"),
       answer_with(R"({"status":"disabled"})"), std::nullopt, std::nullopt, std::nullopt},
      {"another node's answer", signed_ready(), answer_with(R"({"status":"disabled"})", "wn_2"),
       std::nullopt, std::nullopt, std::nullopt},
      {"another node's answer, observation outlived", signed_ready("10"),
       answer_with(R"({"status":"disabled"})", "wn_2"), std::nullopt, "observation_ttl_elapsed",
       "observedAt=2024-05-01T10:00:00Z, ttlSeconds=10"},
      {"zero ttl never elapses", signed_ready("0"), answer_with("{}", "wn_2"), std::nullopt,
       std::nullopt, std::nullopt},
      {"drift with acceptance unstated", signed_ready(),
       answer_with(ready_projection_head + R"("transport":"api_x","canonicalModelId":"m2"}})"),
       std::nullopt, "authority_receipt_identity_drift", "canonicalModelId,transport"},
      {"null transport is no drift", signed_ready(),
       answer_with(ready_projection_head + R"("transport":null}})"), std::nullopt, std::nullopt,
       std::nullopt},
      {"not accepted", signed_ready(),
       answer_with(R"({"status":"ready","authorityObservationAccepted":false,)"
                   R"("capabilityObservation":{"signature":"s"}})"),
       std::nullopt, "authority_receipt_not_admitted", "authorityObservationAccepted=false"},
      {"unstated and unsigned", signed_ready(), answer_with(R"({"error":null})"), std::nullopt,
       "authority_receipt_not_admitted",
       "status=unstated, capabilityObservation.signature=absent"},
      {"throttled within 60 s", signed_ready(), answer_with(R"({"status":"checking"})"),
       kReceiptNow - 59999, std::nullopt, std::nullopt},
      {"due again after 60 s", signed_ready(), answer_with(R"({"status":"checking"})"),
       kReceiptNow - 60000, "authority_receipt_not_admitted",
       "status=checking, capabilityObservation.signature=absent"},
      {"delisted", signed_ready(),
       answer_with(R"({"status":"disabled","error":{"code":"delisted"}})"), std::nullopt,
       std::nullopt, std::nullopt},
      {"another connection's projection", signed_ready(),
       answer_with(R"({"status":"disabled","connectionId":"c2"})"), std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = audit_authority_receipt(&connection, &c.answer, node, &c.current,
                                       c.repair_started_at, kReceiptNow);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    if (!c.reason) {
      EXPECT_FALSE(got->has_value()) << (*got)->reason;
      continue;
    }
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->reason, *c.reason);
    EXPECT_EQ((*got)->key, "receipt-audit-" + std::string(*c.reason));
    EXPECT_EQ((*got)->detail, std::optional<std::string>(*c.detail));
  }
  const JsValue answer = answer_with(R"({"status":"ready","authorityObservationAccepted":false,)"
                                     R"("capabilityObservation":{"signature":"s"}})");
  const JsValue current = signed_ready();
  auto repair = audit_authority_receipt(&connection, &answer, node, &current, std::nullopt,
                                        kReceiptNow);
  ASSERT_TRUE(repair.has_value() && repair->has_value());
  EXPECT_EQ((*repair)->message,
            "[worker] the Authority's stored readiness receipt disagrees with this daemon's "
            "(authority_receipt_not_admitted: authorityObservationAccepted=false); re-probing "
            "and re-signing through the existing provider-recheck \u2014 no readiness is assumed");
  EXPECT_EQ(base::js::stringify(audit_verdict(false, "throttled", std::nullopt)),
            R"({"recover":false,"reason":"throttled","detail":null})");
}

TEST(CanonicalContractJson, SortsKeysAndRefusesNumbers) {
  struct Case {
    std::string_view name;
    JsValue value;
    std::optional<std::string_view> text;
    std::string_view error = {};
  };
  JsObject with_negative_zero;
  with_negative_zero.set("a", JsValue(-0.0));
  const Case cases[] = {
      {"key order by UTF-16 units", json_for_test(R"({"b":1,"a":[true,null,"x"],"B":{"d":2,"c":1}})"),
       R"({"B":{"c":1,"d":2},"a":[true,null,"x"],"b":1})"},
      {"large number", JsValue(1e21), "1e+21"},
      {"negative zero", JsValue(std::move(with_negative_zero)), std::nullopt,
       "canonical form refuses -0"},
      {"non-finite", JsValue(base::js::JsArray{JsValue(1.0 / 0.0)}), std::nullopt,
       "canonical form refuses a non-finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = canonical_contract_json(c.value);
    if (c.text) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.text);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), LifecycleError::thrown(c.error));
    auto folded = caught(got);
    ASSERT_TRUE(folded.has_value());
    EXPECT_FALSE(folded->has_value());
  }
}

TEST(AuthorityReceiptMerge, LaterHeartbeatAndSameReceipt) {
  const JsValue current = json_for_test(
      R"({"status":"ready","lastHeartbeatAt":"2024-05-01T10:00:10Z","capabilityObservation":)"
      R"({"signature":"sig-1","a":1},"checkedAt":"old"})");
  const JsValue accepted = json_for_test(
      R"({"heartbeatAuthenticated":true,"lastHeartbeatAt":"2024-05-01T10:00:09Z",)"
      R"("capabilityObservation":{"signature":"sig-1","a":2},"checkedAt":"new",)"
      R"("authorityObservationAccepted":true})");
  auto merged = merge_authority_acceptance(&current, &accepted);
  ASSERT_TRUE(merged.has_value() && merged->has_value());
  EXPECT_EQ(base::js::stringify(**merged),
            R"({"status":"ready","lastHeartbeatAt":"2024-05-01T10:00:10Z",)"
            R"("capabilityObservation":{"signature":"sig-1","a":2},"checkedAt":"new",)"
            R"("heartbeatAuthenticated":true,"authorityObservationAccepted":true})");

  const JsValue other_receipt = json_for_test(
      R"({"capabilityObservation":{"signature":"sig-2"},"checkedAt":"new",)"
      R"("lastHeartbeatAt":"2024-05-01T10:00:11Z"})");
  merged = merge_authority_acceptance(&current, &other_receipt);
  ASSERT_TRUE(merged.has_value() && merged->has_value());
  EXPECT_EQ(base::js::stringify(**merged),
            R"({"status":"ready","lastHeartbeatAt":"2024-05-01T10:00:11Z",)"
            R"("capabilityObservation":{"signature":"sig-1","a":1},"checkedAt":"old"})");

  merged = merge_authority_acceptance(nullptr, &other_receipt);
  ASSERT_TRUE(merged.has_value() && merged->has_value());
  EXPECT_EQ(base::js::stringify(**merged),
            R"({"lastHeartbeatAt":"2024-05-01T10:00:11Z",)"
            R"("capabilityObservation":{"signature":"sig-2"}})");
  const JsValue nothing(0);
  merged = merge_authority_acceptance(nullptr, &nothing);
  ASSERT_TRUE(merged.has_value());
  EXPECT_FALSE(merged->has_value());
}

TEST(AuthorityReceiptEqualTime, ComparesCanonicalStatements) {
  const JsValue receipt = signed_ready();
  auto equal = [&](const JsValue& other) {
    auto got = equal_time_authority_home_receipt(&receipt, &other);
    EXPECT_TRUE(got.has_value()) << got.error().message;
    return got.value_or(false);
  };
  // The home copy of the same statement, unsigned and with its own concurrency.
  JsValue home = signed_ready();
  JsObject* home_observation = home.get_if<JsObject>()->get("capabilityObservation")
                                   ->get_if<JsObject>();
  home_observation->set("signature", JsValue(nullptr));
  home_observation->set("verifiedMaxConcurrentExecutions", JsValue(4));
  EXPECT_TRUE(equal(home));

  // A public projection leaves deviceId, workerResourceId and latencyMs out; they are filled in.
  JsValue projected_home = home;
  JsObject* projected_observation =
      projected_home.get_if<JsObject>()->get("capabilityObservation")->get_if<JsObject>();
  projected_observation->remove("deviceId");
  projected_observation->set("latencyMs", JsValue(nullptr));
  EXPECT_TRUE(equal(projected_home));

  JsValue later = home;
  later.get_if<JsObject>()->set("checkedAt", JsValue("t2"));
  EXPECT_FALSE(equal(later));
  JsValue degraded = home;
  degraded.get_if<JsObject>()->set("status", JsValue("degraded"));
  EXPECT_FALSE(equal(degraded));
  JsValue drifted = home;
  drifted.get_if<JsObject>()->get("capabilityObservation")->get_if<JsObject>()->set(
      "queueDepth", JsValue(2));
  EXPECT_FALSE(equal(drifted));

  // An endpoint that is not HTTPS has no statement, so no receipt bearing it is equal-time.
  JsValue http_receipt = signed_ready();
  http_receipt.get_if<JsObject>()->get("capabilityObservation")->get_if<JsObject>()->set(
      "runtimeEndpoint", JsValue("http://h.example/"));
  auto got = equal_time_authority_home_receipt(&http_receipt, &http_receipt);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(*got);
  const JsValue* http_observation = http_receipt.prop("capabilityObservation");
  auto statement = canonical_observation_statement(http_observation);
  ASSERT_TRUE(statement.has_value());
  EXPECT_FALSE(statement->has_value());
}

TEST(AuthorityReceiptEqualTime, FillsOnlyMissingOmissions) {
  const JsValue public_observation =
      json_for_test(R"({"deviceId":"dev_1","workerResourceId":null,"latencyMs":5})");
  const JsValue home = json_for_test(R"({"deviceId":null,"latencyMs":7})");
  auto filled = fill_public_projection_omissions(&public_observation, &home);
  ASSERT_TRUE(filled.has_value() && filled->has_value());
  EXPECT_EQ(base::js::stringify(**filled), R"({"deviceId":"dev_1","latencyMs":7})");
  const JsValue complete = json_for_test(R"({"deviceId":"d","workerResourceId":"w","latencyMs":1})");
  filled = fill_public_projection_omissions(&public_observation, &complete);
  ASSERT_TRUE(filled.has_value());
  EXPECT_FALSE(filled->has_value());
}

TEST(AuthorityReceipt, SignedReadyNeedsASignatureText) {
  const JsValue ready = signed_ready();
  EXPECT_TRUE(signed_ready_receipt(&ready));
  JsValue blank = ready;
  blank.get_if<JsObject>()->get("capabilityObservation")->get_if<JsObject>()->set(
      "signature", JsValue(" "));
  EXPECT_FALSE(signed_ready_receipt(&blank));
  JsValue unaccepted = ready;
  unaccepted.get_if<JsObject>()->set("authorityObservationAccepted", JsValue("true"));
  EXPECT_FALSE(signed_ready_receipt(&unaccepted));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
