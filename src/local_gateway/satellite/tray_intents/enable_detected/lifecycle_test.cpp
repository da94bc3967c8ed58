#include "local_gateway/satellite/tray_intents/enable_detected/lifecycle.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;

JsValue merge_json(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

constexpr std::string_view kNow = "2024-05-01T10:00:00.000Z";

const JsValue* member_of(const JsValue& value, std::string_view outer, std::string_view inner) {
  const JsValue* first = value.prop(outer);
  return first != nullptr ? first->prop(inner) : nullptr;
}

TEST(EnableObservationStatement, BlanksWhatChangesWithEveryProbe) {
  const JsValue empty = merge_json("{}");
  auto normalised = normalize_observation(&empty);
  ASSERT_TRUE(normalised.has_value() && normalised->has_value());
  EXPECT_EQ((**normalised).get_if<JsObject>()->size(), 27u);
  EXPECT_EQ(*(**normalised).prop("entitlementState"), JsValue(nullptr));

  const JsValue a = merge_json(R"({"providerId":"p","signature":"s1","observedAt":
    "2024-05-01T10:00:00Z","latencyMs":5,"quotaFreshness":"fresh","queueDepth":1})");
  const JsValue b = merge_json(R"({"providerId":"p","signature":"s2","latencyMs":9,
    "verifiedMaxConcurrentExecutions":4,"queueDepth":1})");
  const JsValue c = merge_json(R"({"providerId":"p","queueDepth":2})");
  EXPECT_EQ(*statement(&a), *statement(&b));
  EXPECT_NE(*statement(&a), *statement(&c));
  const JsValue negative_zero = merge_json(R"({"ttlSeconds":-0})");
  auto none = statement(&negative_zero);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  struct Case {
    std::string_view endpoint;
    std::optional<std::string_view> error;
  };
  const Case cases[] = {
      {R"("HTTPS://H.Example")", std::nullopt},
      {R"("")", "DeviceCapabilityObservation runtimeEndpoint: Invalid URL"},
      {"5", "DeviceCapabilityObservation runtimeEndpoint: Invalid URL"},
      {R"("http://h.example/")",
       "DeviceCapabilityObservation runtimeEndpoint must be a public HTTPS endpoint"},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.endpoint);
    const JsValue input = merge_json("{\"runtimeEndpoint\":" + std::string(cs.endpoint) + "}");
    auto got = normalize_observation(&input);
    if (cs.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *cs.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*(**got).prop("runtimeEndpoint"), JsValue("https://h.example/"));
    }
  }
}

TEST(EnableLifecycleMerge, NewRecordFromABareStatus) {
  JsObject target = *merge_json(R"({"connectionId":"c0","authorityObservationAccepted":true})")
                         .get_if<JsObject>();
  const JsObject incoming = *merge_json(R"({"status":"ready"})").get_if<JsObject>();
  ASSERT_TRUE(merge_lifecycle(target, nullptr, incoming, kNow).has_value());
  EXPECT_EQ(base::js::stringify(JsValue(target)),
            R"({"connectionId":"c0","providerLifecycle":{"status":"ready",)"
            R"("checkedAt":"2024-05-01T10:00:00.000Z","connectionId":"c0","credentialRef":null,)"
            R"("canonicalModelId":null,"catalogTransportKey":null,"lastReadyAt":null,)"
            R"("lastHeartbeatAt":null,"heartbeatAuthenticated":false,)"
            R"("authorityObservationAccepted":false,"capabilityObservation":null,"error":null}})");
}

// A Home whose stored lifecycle is a signed, accepted ready receipt for connection c1.
JsObject signed_home() {
  return *merge_json(R"({"nodeId":"wn_1","connection":{"model":"x"},"providerLifecycle":{
    "status":"ready","connectionId":"c1","authorityObservationAccepted":true,
    "checkedAt":"t0","capabilityObservation":{"deviceId":"dev_1","workerResourceId":"wn_1",
    "canonicalModelId":"m1","transport":"codex_cli","signature":"sig","observedAt":
    "2024-05-01T09:00:00Z","latencyMs":4,"queueDepth":0}}})")
              .get_if<JsObject>();
}

TEST(EnableLifecycleMerge, CarriesASignedReceiptOverTheSameStatement) {
  const JsValue device("dev_1");
  struct Case {
    std::string_view name;
    std::string_view incoming;
    bool carried;
  };
  const Case cases[] = {
      {"same statement, new time and latency",
       R"({"status":"checking","connectionId":"c1","lastHeartbeatAt":"h1","capabilityObservation":
         {"canonicalModelId":"m1","transport":"codex_cli","observedAt":"2024-05-01T10:00:00Z",
         "latencyMs":9,"queueDepth":0}})",
       true},
      {"another queue depth",
       R"({"status":"checking","connectionId":"c1","capabilityObservation":
         {"canonicalModelId":"m1","transport":"codex_cli","queueDepth":1}})",
       false},
      {"signed anew",
       R"({"status":"checking","connectionId":"c1","capabilityObservation":
         {"canonicalModelId":"m1","transport":"codex_cli","queueDepth":0,"signature":"s2"}})",
       false},
      {"another connection",
       R"({"status":"checking","connectionId":"c2","capabilityObservation":
         {"canonicalModelId":"m1","transport":"codex_cli","queueDepth":0}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsObject target = signed_home();
    const JsObject incoming = *merge_json(c.incoming).get_if<JsObject>();
    ASSERT_TRUE(merge_lifecycle(target, &device, incoming, kNow).has_value());
    const JsValue& record = *target.get("providerLifecycle");
    EXPECT_EQ(*record.prop("status"), JsValue(c.carried ? "ready" : "checking"));
    EXPECT_EQ(*record.prop("authorityObservationAccepted"), JsValue(c.carried));
    EXPECT_EQ(target.get("authorityObservationAccepted") != nullptr, c.carried);
    if (c.carried) {
      EXPECT_EQ(*member_of(record, "capabilityObservation", "signature"), JsValue("sig"));
      EXPECT_EQ(*record.prop("lastHeartbeatAt"), JsValue("h1"));
      EXPECT_EQ(*target.get("lastHeartbeatAt"), JsValue("h1"));
      EXPECT_EQ(base::js::stringify(*target.get("connection")),
                R"({"model":"x","canonicalModelId":"m1","catalogTransportKey":"codex_cli"})");
      EXPECT_EQ(*target.get("canonicalModelId"), JsValue("m1"));
    }
  }
}

TEST(EnableLifecycleMerge, RefusalsLeaveTheTargetAlone) {
  const JsValue device("dev_1");
  JsObject target = signed_home();
  const JsObject before = target;
  const JsObject text_observation =
      *merge_json(R"({"status":"ready","capabilityObservation":"text"})").get_if<JsObject>();
  auto refused = merge_lifecycle(target, &device, text_observation, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "an incoming observation that is not an object");
  EXPECT_EQ(target, before);

  target.get("providerLifecycle")
      ->get_if<JsObject>()
      ->get("capabilityObservation")
      ->get_if<JsObject>()
      ->set("runtimeEndpoint", JsValue("http://h/"));
  const JsObject plain = *merge_json(R"({"status":"ready"})").get_if<JsObject>();
  refused = merge_lifecycle(target, &device, plain, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "DeviceCapabilityObservation runtimeEndpoint must be a public HTTPS endpoint");
}

}  // namespace
}  // namespace local_gateway::satellite::tray_intents::enable_detected::lifecycle
