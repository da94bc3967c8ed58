#include "orrery_client/worker_daemon/lifecycle/heartbeat.hpp"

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


// 2024-05-01T10:00:30Z
constexpr double kHbNow = 1714557630000;

constexpr std::string_view kObservation =
    R"({"schema":"orrery.device-capability-observation.v1","catalogRevision":"r1",)"
    R"("pricingRevision":"p1","providerId":"openai","canonicalModelId":"m1",)"
    R"("transport":"codex_cli","requestedModelId":"gpt","resolvedModelId":"gpt",)"
    R"("health":"ready","observedAt":"2024-05-01T10:00:00Z","signature":"sig",)"
    R"("verifiedMaxConcurrentExecutions":3})";

// The heartbeat form of kObservation: normalised, signature and concurrency null.
constexpr std::string_view kHeartbeatObservation =
    R"({"schema":"orrery.device-capability-observation.v1","deviceId":null,)"
    R"("workerResourceId":null,"catalogRevision":"r1","pricingRevision":"p1",)"
    R"("providerId":"openai","canonicalModelId":"m1","transport":"codex_cli",)"
    R"("binaryVersion":null,"adapterVersion":null,"runtimeIdentityDigest":null,)"
    R"("requestedModelId":"gpt","resolvedModelId":"gpt","credentialPurpose":null,)"
    R"("distributionMode":null,"quotaFreshness":null,"verifiedMaxConcurrentExecutions":null,)"
    R"("currentInFlight":null,"queueDepth":null,"rpmObserved":null,"tpmObserved":null,)"
    R"("recent429Rate":null,"latencyMs":null,"health":"ready",)"
    R"("observedAt":"2024-05-01T10:00:00Z","ttlSeconds":null,"signature":null})";

HeartbeatLifecycleInput ready_input() {
  HeartbeatLifecycleInput input;
  input.connection = json_for_test(R"({"connectionId":"c1","selectedModel":"gpt",
    "credentialRef":{"kind":"cli-config-home","configHome":"/Users/a/.codex"}})");
  input.lifecycle = json_for_test(std::string(R"({"checkedAt":"2024-05-01T09:00:00Z",
    "authorityObservationAccepted":true,"lastReadyAt":"2024-04-30T00:00:00Z",
    "capabilityObservation":)") + std::string(kObservation) + "}");
  input.resolved_runtime = json_for_test(R"({"transport":"cli","baseUrl":"https://x/",
    "runtimeResolution":{"version":"1.2","source":"path","manager":"npm"}})");
  input.authenticated_at = JsValue("2024-05-01T10:00:20Z");
  return input;
}

std::string entry_text(const HeartbeatLifecycleInput& input, double now_ms = kHbNow) {
  auto got = heartbeat_provider_lifecycle(input, now_ms);
  EXPECT_TRUE(got.has_value()) << got.error().message;
  if (!got || !*got) {
    return "<absent>";
  }
  return base::js::stringify(**got);
}

TEST(HeartbeatLifecycle, DerivedEntriesInKeyOrder) {
  HeartbeatLifecycleInput input = ready_input();
  EXPECT_EQ(entry_text(input),
            std::string(R"({"status":"ready","connectionId":"c1","canonicalModelId":"m1",)"
                        R"("catalogTransportKey":"codex_cli","capabilityObservation":)") +
                std::string(kHeartbeatObservation) +
                R"(,"error":null,"credentialRef":"default-login:.codex",)"
                R"("checkedAt":"2024-05-01T09:00:00Z","lastReadyAt":"2024-04-30T00:00:00Z",)"
                R"("runtimeEndpoint":null,"runtimeArtifactDigest":null,"runtimeVersion":"1.2",)"
                R"("runtimeSource":"path","runtimePathCategory":null,"runtimeManager":"npm",)"
                R"("runtimeDistributionMode":null})");

  // Without an authenticated heartbeat the same connection is not schedulable; without any
  // id the connectionId key goes.
  input.authenticated_at.reset();
  input.connection = json_for_test(R"({"selectedModel":"gpt"})");
  input.resolved_runtime = json_for_test(R"({"transport":"api","baseUrl":"https://api.example/",
    "runtimeResolution":{"version":"1.2","distributionMode":"bundled","artifactDigest":"d"}})");
  EXPECT_EQ(entry_text(input),
            std::string(R"({"status":"installed_but_unverified","canonicalModelId":"m1",)"
                        R"("catalogTransportKey":"codex_cli","capabilityObservation":)") +
                std::string(kHeartbeatObservation) +
                R"(,"error":{"code":"provider_installed_but_unverified",)"
                R"("message":"catalog probe unverified"},"lastReadyAt":null,"credentialRef":null,)"
                R"("checkedAt":"2024-05-01T09:00:00Z","runtimeEndpoint":"https://api.example/",)"
                R"("runtimeArtifactDigest":"d","runtimeVersion":null,"runtimeSource":null,)"
                R"("runtimePathCategory":null,"runtimeManager":null,)"
                R"("runtimeDistributionMode":null})");
}

TEST(HeartbeatLifecycle, DegradedAndUnverifiedBranches) {
  HeartbeatLifecycleInput input;
  input.connection = json_for_test(R"({"model":"gpt"})");
  input.unverified = json_for_test(R"({"reason":"probe_failed","checkedAt":"t0"})");
  input.degraded = json_for_test(R"({"reason":"rate_limited","message":"slow down",
    "checkedAt":"2024-05-01T10:00:00.000Z","retryAfterMs":1200})");
  input.resolved_runtime = json_for_test(R"({"runtimeResolution":{"version":"2"}})");
  EXPECT_EQ(entry_text(input),
            R"({"status":"degraded","connectionId":null,"credentialRef":null,)"
            R"("checkedAt":"2024-05-01T10:00:00.000Z","lastReadyAt":null,)"
            R"("runtimeArtifactDigest":null,"runtimeVersion":"2","runtimeSource":null,)"
            R"("runtimePathCategory":null,"runtimeManager":null,"runtimeDistributionMode":null,)"
            R"("error":{"code":"rate_limited","message":"slow down","retryAfterMs":5000,)"
            R"("retryAt":"2024-05-01T10:00:05.000Z"},"capabilityObservation":null,)"
            R"("canonicalModelId":null,"catalogTransportKey":null})");

  input.degraded.reset();
  EXPECT_EQ(entry_text(input),
            R"({"status":"installed_but_unverified","connectionId":null,"credentialRef":null,)"
            R"("capabilityObservation":null,"canonicalModelId":null,"catalogTransportKey":null,)"
            R"("checkedAt":"t0","lastReadyAt":null,)"
            R"("error":{"code":"probe_failed","message":"probe_failed"}})");
}

TEST(HeartbeatLifecycle, DegradedRetryAndTime) {
  struct Case {
    std::string_view name;
    std::string_view degraded;
    std::string_view error;  // the record's error, or the display of the failure
    bool fails = false;
  };
  const Case cases[] = {
      {"short retry held at 5 s", R"({"retryAfterMs":1200,"checkedAt":"2024-05-01T10:00:00Z"})",
       R"({"code":"quota_exhausted","message":"quota_exhausted","retryAfterMs":5000,)"
       R"("retryAt":"2024-05-01T10:00:05.000Z"})"},
      {"long retry held at 1 h", R"({"retryAfterMs":7200000,"reason":"other"})",
       R"({"code":"quota_exhausted","message":"quota_exhausted","retryAfterMs":3600000,)"
       R"("retryAt":"2024-05-01T11:00:30.000Z"})"},
      {"text retry", R"({"retryAfterMs":"30000","reason":"model_refresh_timeout"})",
       R"({"code":"model_refresh_timeout","message":"model_refresh_timeout",)"
       R"("retryAfterMs":30000,"retryAt":"2024-05-01T10:01:00.000Z"})"},
      {"zero", R"({"retryAfterMs":0})", R"({"code":"quota_exhausted","message":"quota_exhausted"})"},
      {"negative", R"({"retryAfterMs":-5})",
       R"({"code":"quota_exhausted","message":"quota_exhausted"})"},
      {"no number", R"({"retryAfterMs":"soon"})",
       R"({"code":"quota_exhausted","message":"quota_exhausted"})"},
      {"checkedAt without digits", R"({"retryAfterMs":6000,"checkedAt":"yesterday"})",
       R"({"code":"quota_exhausted","message":"quota_exhausted","retryAfterMs":6000})"},
      {"checkedAt with digits, not ISO", R"({"checkedAt":"2024-05-01 10:00"})",
       "not decided natively", true},
      {"message with toString", R"({"message":{"toString":1}})",
       "Cannot convert object to primitive value", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue degraded = json_for_test(c.degraded);
    HeartbeatContext context;
    context.degraded = &degraded;
    auto got = provider_degraded_lifecycle(context, kHbNow);
    if (c.fails) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().display().starts_with(c.error)) << got.error().display();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(base::js::stringify(*got->prop("error")), c.error);
  }
}

TEST(HeartbeatLifecycle, UnverifiedErrorCodeAndMessage) {
  const std::string long_message(300, 'x');
  struct Case {
    std::string_view name;
    std::string unverified;
    std::string error;
  };
  const Case cases[] = {
      {"no reason key", R"({"message":"m"})", R"({"message":"m"})"},
      {"null reason, no message", R"({"reason":null})", R"({"code":null,"message":""})"},
      {"long message cut", R"({"reason":"r","message":")" + long_message + "\"}",
       R"({"code":"r","message":")" + std::string(240, 'x') + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeartbeatLifecycleInput input;
    input.connection = JsValue("c");
    input.unverified = json_for_test(c.unverified);
    auto got = heartbeat_provider_lifecycle(input, kHbNow);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(base::js::stringify(*(**got).prop("error")), c.error);
  }
  HeartbeatLifecycleInput split;
  split.connection = JsValue("c");
  split.unverified = json_for_test("{\"message\":\"" + std::string(239, 'x') + "\U0001F600\"}");
  auto refused = heartbeat_provider_lifecycle(split, kHbNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), LifecycleError::not_decided_natively(kSurrogateCut));
}

TEST(HeartbeatLifecycle, CredentialLabels) {
  struct Case {
    std::string_view name;
    std::string_view connection;
    JsValue label;
  };
  const Case cases[] = {
      {"config home", R"({"credentialRef":{"kind":"cli-config-home","configHome":"/Users/a/.codex"}})",
       JsValue("default-login:.codex")},
      {"config home ending in a slash",
       R"({"credentialRef":{"kind":"cli-config-home","configHome":"/x/"}})",
       JsValue("default-login:")},
      {"env and default home",
       R"({"credentialRef":{"kind":"cli-config-home","envName":"CODEX_HOME"}})",
       JsValue("CODEX_HOME:default")},
      {"api key", R"({"credentialRef":{"kind":"api-key","envName":"K"}})",
       JsValue("VudoruDada:K")},
      {"api key without env", R"({"credentialRef":{"kind":"api-key"}})",
       JsValue("VudoruDada:undefined")},
      {"other kind", R"({"credentialRef":{"kind":"token"}})", JsValue(nullptr)},
      {"none", "{}", JsValue(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue connection = json_for_test(c.connection);
    auto got = provider_credential_ref_label(&connection);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.label);
  }
  const JsValue bad =
      json_for_test(R"({"credentialRef":{"kind":"api-key","envName":{"toString":"x"}}})");
  EXPECT_FALSE(provider_credential_ref_label(&bad).has_value());
}

TEST(HeartbeatLifecycle, PinnedMissingAndEpoch) {
  HeartbeatLifecycleInput pinned = ready_input();
  pinned.pinned = json_for_test(R"({"seat":"x"})");
  auto got = heartbeat_provider_lifecycle(pinned, kHbNow);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  pinned.pinned = json_for_test(R"({"providerLifecycle":{"status":"anything"}})");
  EXPECT_EQ(entry_text(pinned), R"({"status":"anything"})");

  HeartbeatLifecycleInput missing;
  EXPECT_EQ(entry_text(missing), "null");
  missing.connection = JsValue(0);
  EXPECT_EQ(entry_text(missing), "null");

  HeartbeatLifecycleInput epoch;
  epoch.connection = json_for_test(R"({"id":"c2"})");
  const std::string at_epoch = entry_text(epoch, 0);
  EXPECT_NE(at_epoch.find(R"("connectionId":"c2")"), std::string::npos) << at_epoch;
  EXPECT_NE(at_epoch.find(R"("checkedAt":"1970-01-01T00:00:00.000Z")"), std::string::npos)
      << at_epoch;
  auto out_of_range = heartbeat_provider_lifecycle(epoch, 9e15);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error(), LifecycleError::thrown("Invalid time value"));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
