#include "orrery_client/worker_daemon/lifecycle/enable.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"
#include "orrery_client/worker_daemon/lifecycle/values.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsObject;
using base::js::JsValue;


// A verified observation of model m1 over codex_cli, observed at 2024-05-01T10:00:00Z.
JsValue good_observation() {
  return json_for_test(R"({"schema":"orrery.device-capability-observation.v1",
    "catalogRevision":"r1","pricingRevision":"p1","providerId":"openai",
    "canonicalModelId":"m1","transport":"codex_cli","requestedModelId":"gpt",
    "resolvedModelId":"gpt","health":"ready","observedAt":"2024-05-01T10:00:00Z",
    "signature":"sig"})");
}

JsValue with(JsValue value, std::string_view key, JsValue member_value) {
  value.get_if<JsObject>()->set(key, std::move(member_value));
  return value;
}

JsValue without(JsValue value, std::string_view key) {
  value.get_if<JsObject>()->remove(key);
  return value;
}

// 2024-05-01T10:00:30Z
constexpr double kNow = 1714557630000;

TEST(EnableObservation, NormalisesKeysInSchemaOrder) {
  const JsValue input = json_for_test(R"({"runtimeEndpoint":"https://Api.Example.com",
    "health":"  ready  ","credentialPurpose":"other","queueDepth":-1,
    "verifiedMaxConcurrentExecutions":2.5,"currentInFlight":"2","rpmObserved":1.5,
    "observedAt":"2024-05-01T10:00:00+00:00","ttlSeconds":30,"extra":1,"deviceId":"   "})");
  auto got = normalize_observation(&input);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(base::js::stringify(**got),
            R"({"schema":"orrery.device-capability-observation.v1","deviceId":null,)"
            R"("workerResourceId":null,"catalogRevision":null,"pricingRevision":null,)"
            R"("providerId":null,"canonicalModelId":null,"transport":null,)"
            R"("binaryVersion":null,"adapterVersion":null,"runtimeIdentityDigest":null,)"
            R"("requestedModelId":null,"resolvedModelId":null,"credentialPurpose":null,)"
            R"("distributionMode":null,"quotaFreshness":null,)"
            R"("verifiedMaxConcurrentExecutions":null,"currentInFlight":null,"queueDepth":-1,)"
            R"("rpmObserved":1.5,"tpmObserved":null,"recent429Rate":null,"latencyMs":null,)"
            R"("health":"ready","observedAt":null,"ttlSeconds":30,"signature":null,)"
            R"("runtimeEndpoint":"https://api.example.com/"})");
  const JsValue text("x");
  auto none = normalize_observation(&text);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(EnableObservation, CutsShortTextsAt400Units) {
  const JsValue long_text = json_for_test(
      "{\"providerId\":\"" + std::string(399, 'a') + " b\",\"canonicalModelId\":\"" +
      std::string(399, 'a') + "\U0001F600\"}");
  auto got = normalize_observation(&long_text);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), LifecycleError::not_decided_natively(kSurrogateCut));
  const JsValue spaced = json_for_test("{\"providerId\":\"" + std::string(399, 'a') + " b\"}");
  got = normalize_observation(&spaced);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*(**got).prop("providerId"), JsValue(std::string(399, 'a')));
}

TEST(EnableObservation, RuntimeEndpointRules) {
  struct Case {
    std::string_view name;
    std::string_view endpoint_json;
    std::optional<std::string_view> stored;  // nothing: no key
    std::optional<LifecycleError> error;
  };
  const LifecycleError https = LifecycleError::thrown(
      "DeviceCapabilityObservation runtimeEndpoint must be a public HTTPS endpoint");
  const Case cases[] = {
      {"bare host gains its path", R"("https://h.example")", "https://h.example/", {}},
      {"empty query kept", R"("https://h.example/v1?")", "https://h.example/v1?", {}},
      {"null leaves the key out", "null", std::nullopt, {}},
      {"http", R"("http://h.example/")", {}, https},
      {"user name", R"("https://u@h.example/")", {}, https},
      {"query", R"("https://h.example/?a=1")", {}, https},
      {"fragment", R"("https://h.example/#x")", {}, https},
      {"not a URL", R"("h.example")", {}, LifecycleError::thrown("Invalid URL")},
      {"number", "5", {}, LifecycleError::thrown("Invalid URL")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue input = json_for_test("{\"runtimeEndpoint\":" + std::string(c.endpoint_json) + "}");
    auto got = normalize_observation(&input);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    const JsValue* stored = (**got).prop("runtimeEndpoint");
    if (!c.stored) {
      EXPECT_EQ(stored, nullptr);
    } else {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(*stored, JsValue(*c.stored));
    }
  }
}

TEST(EnableObservation, VerdictNamesTheFirstProblem) {
  const JsValue good = good_observation();
  struct Case {
    std::string_view name;
    JsValue observation;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"verified", good, std::nullopt},
      {"not an object", JsValue("x"), "no DeviceCapabilityObservation was recorded"},
      {"schema", with(good, "schema", "v0"), "observation schema is not recognised"},
      {"blank authority field", with(good, "pricingRevision", " "),
       "observation is missing its authority field \"pricingRevision\""},
      {"cli without resolved model",
       with(with(good, "transport", "claude_cli"), "resolvedModelId", nullptr), std::nullopt},
      {"api without resolved model",
       with(with(good, "transport", "api"), "resolvedModelId", nullptr),
       "observation is missing its authority field \"resolvedModelId\""},
      {"requested with spaces matches trimmed", with(good, "requestedModelId", " gpt "),
       std::nullopt},
      {"resolved with spaces does not match",
       with(with(good, "requestedModelId", " gpt "), "resolvedModelId", " gpt "),
       "probe resolved \" gpt \" for requested \" gpt \""},
      {"offset observedAt", with(good, "observedAt", "2024-05-01T10:00:00+00:00"),
       "observation has no valid ISO observedAt"},
      {"health unstated", without(good, "health"), "observed health is unstated"},
      {"health degraded", with(good, "health", "degraded"), "observed health is degraded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = observation_verdict(&c.observation);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.problem ? std::optional<std::string>(*c.problem) : std::nullopt);
  }
  const JsValue month13 = with(good, "observedAt", "2024-13-01T10:00:00Z");
  auto refused = observation_verdict(&month13);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, LifecycleErrorKind::NotDecidedNatively);
}

TEST(EnableProbe, ComparesPinsWithTheObservation) {
  const JsValue good = good_observation();
  const JsValue pinned = json_for_test(
      R"({"status":"ready","canonicalModelId":" m1 ","catalogTransportKey":"codex_cli"})");
  struct Case {
    std::string_view name;
    JsValue lifecycle;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"no identity", json_for_test(R"({"status":"ready"})"), std::nullopt},
      {"exact", with(pinned, "capabilityObservation", good), std::nullopt},
      {"transport pin alone needs an observation",
       json_for_test(R"({"catalogTransportKey":"codex_cli","capabilityObservation":"x"})"),
       "no DeviceCapabilityObservation was recorded"},
      {"no requested model",
       with(pinned, "capabilityObservation", without(good, "requestedModelId")),
       "probe recorded no requestedModelId"},
      {"other model",
       with(pinned, "capabilityObservation", with(good, "canonicalModelId", "m2")),
       "observation is for canonical model \"m2\", but this connection is pinned to \"m1\""},
      {"spaces around the observed model",
       with(pinned, "capabilityObservation", with(good, "canonicalModelId", " m1")),
       "observation is for canonical model \" m1\", but this connection is pinned to \"m1\""},
      {"no observed model",
       with(pinned, "capabilityObservation", without(good, "canonicalModelId")),
       "probe recorded no canonicalModelId"},
      {"other transport", with(pinned, "capabilityObservation", with(good, "transport", "x_cli")),
       "observation is for transport \"x_cli\", but this connection is pinned to \"codex_cli\""},
      {"no provider", with(pinned, "capabilityObservation", without(good, "providerId")),
       "probe recorded no providerId"},
      {"unhealthy", with(pinned, "capabilityObservation", with(good, "health", "slow")),
       "observed health is slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = exact_probe(&c.lifecycle);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.problem ? std::optional<std::string>(*c.problem) : std::nullopt);
  }
  const StrictIdentity only_key = strict_identity(&cases[2].lifecycle);
  EXPECT_TRUE(only_key.any);
  EXPECT_EQ(only_key.transport, "codex_cli");
  EXPECT_EQ(only_key.model, std::nullopt);

  auto projected = project_verification(cases[4].lifecycle);
  ASSERT_TRUE(projected.has_value());
  EXPECT_EQ(*projected->prop("status"), JsValue("installed_but_unverified"));
  EXPECT_EQ(base::js::stringify(*projected->prop("error")),
            R"({"code":"catalog_probe_unverified","message":"observation is for canonical )"
            R"(model \"m2\", but this connection is pinned to \"m1\""})");
}

// The working lifecycle of a connection that meets every condition of readiness at kNow.
JsValue ready_working_lifecycle() {
  return with(json_for_test(R"({"authorityObservationAccepted":true,"heartbeatAuthenticated":true,
    "lastHeartbeatAt":"2024-05-01T10:00:00Z","serving":true,"lastReadyAt":"kept"})"),
              "capabilityObservation", good_observation());
}

TEST(EnableDerivation, ReadyNeedsEveryCondition) {
  const JsValue id("c1"), gpt("gpt"), other("other"), model("m1"), key("codex_cli");
  struct Case {
    std::string_view name;
    JsValue lifecycle;
    const JsValue* serving_model;
    std::string_view state;
    std::optional<std::string_view> code;
    std::optional<std::string_view> reason;
  };
  const JsValue ready = ready_working_lifecycle();
  const Case cases[] = {
      {"ready", ready, &gpt, "ready/reporting", std::nullopt, std::nullopt},
      {"heartbeat 91 s old", with(ready, "lastHeartbeatAt", "2024-05-01T09:58:59Z"), &gpt,
       "installed_but_unverified", "provider_installed_but_unverified",
       "catalog probe unverified"},
      {"not authenticated", with(ready, "heartbeatAuthenticated", "true"), &gpt,
       "installed_but_unverified", "provider_installed_but_unverified",
       "catalog probe unverified"},
      {"not accepted", with(ready, "authorityObservationAccepted", 1), &gpt,
       "installed_but_unverified", "catalog_probe_unverified", "catalog probe unverified"},
      {"other serving model", ready, &other, "installed_but_unverified",
       "catalog_probe_unverified", "catalog probe unverified"},
      {"verdict problem first",
       with(ready, "capabilityObservation", with(good_observation(), "health", "slow")), &gpt,
       "installed_but_unverified", "catalog_probe_unverified", "observed health is slow"},
      {"no exact identity",
       with(ready, "capabilityObservation",
            with(with(good_observation(), "transport", "api"), "resolvedModelId", nullptr)),
       &gpt, "installed_but_unverified", "catalog_probe_unverified",
       "observation is missing its authority field \"resolvedModelId\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonEnableContext context;
    context.connection_id = &id;
    context.canonical_model_id = &model;
    context.catalog_transport_key = &key;
    context.serving_model = c.serving_model;
    context.lifecycle = &c.lifecycle;
    auto got = derive_daemon_enable_lifecycle(context, kNow);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got->prop("state"), JsValue(c.state));
    const bool schedulable = !c.code;
    EXPECT_EQ(*got->prop("schedulable"), JsValue(schedulable));
    EXPECT_EQ(*got->prop("providerReady"), JsValue(schedulable));
    const JsValue& lifecycle = *got->prop("lifecycle");
    if (schedulable) {
      EXPECT_EQ(*got->prop("reason"), JsValue(nullptr));
      EXPECT_EQ(base::js::stringify(without(lifecycle, "capabilityObservation")),
                R"({"status":"ready","connectionId":"c1","canonicalModelId":"m1",)"
                R"("catalogTransportKey":"codex_cli","error":null})");
      continue;
    }
    EXPECT_EQ(*got->prop("reason"), JsValue(*c.reason));
    EXPECT_EQ(*lifecycle.prop("status"), JsValue("installed_but_unverified"));
    EXPECT_EQ(*lifecycle.prop("lastReadyAt"), JsValue(nullptr));
    EXPECT_EQ(*member(lifecycle.prop("error"), "code"), JsValue(*c.code));
    EXPECT_EQ(*member(lifecycle.prop("error"), "message"), JsValue(*c.reason));
  }
}

TEST(EnableDerivation, WithoutIdentityOrOnARefusedDate) {
  DaemonEnableContext bare;
  auto got = derive_daemon_enable_lifecycle(bare, kNow);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got->prop("reason"),
            JsValue("no strict catalog identity; catalog binding alone is not schedulability"));
  EXPECT_EQ(base::js::stringify(*got->prop("lifecycle")),
            R"({"status":"installed_but_unverified","connectionId":null,)"
            R"("canonicalModelId":null,"catalogTransportKey":null,"capabilityObservation":null,)"
            R"("error":{"code":"catalog_probe_unverified","message":"no strict catalog )"
            R"(identity; catalog binding alone is not schedulability"},"lastReadyAt":null})");

  const JsValue refused = with(ready_working_lifecycle(), "capabilityObservation",
                               with(good_observation(), "observedAt", "2024-13-01T10:00:00Z"));
  DaemonEnableContext context;
  context.lifecycle = &refused;
  got = derive_daemon_enable_lifecycle(context, kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, LifecycleErrorKind::NotDecidedNatively);
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
