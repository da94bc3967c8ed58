#include "orrery_client/worker_daemon/lifecycle/serve_disposition.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsValue;


// A ready lifecycle pinned to m1 over `transport` whose observation names catalog r1, pricing p1.
std::string ready_lifecycle(std::string_view transport = "codex_cli",
                            std::string_view catalog = R"("r1")") {
  return std::string(R"({"status":"ready","canonicalModelId":"m1","catalogTransportKey":")") +
         std::string(transport) +
         R"(","capabilityObservation":{"schema":"orrery.device-capability-observation.v1",)"
         R"("catalogRevision":)" + std::string(catalog) +
         R"(,"pricingRevision":"p1","providerId":"p","canonicalModelId":"m1","transport":")" +
         std::string(transport) +
         R"(","requestedModelId":"g","resolvedModelId":"g","health":"ready",)"
         R"("observedAt":"2024-05-01T10:00:00Z"}})";
}

TEST(ServeDisposition, KindsAndReasons) {
  const std::string seat_catalog =
      "claude-personal-seat-manifest:"
      "b71da0a26b26ab8b2192da71f4fc55c3456a22f6d8de9d3a36514c23ec4c03d7";
  struct Case {
    std::string_view name;
    std::optional<std::string> lifecycle;
    std::optional<std::string> catalog;  // JSON of the current catalog revision
    std::optional<std::string> pricing;
    std::string_view kind;
    std::optional<std::string> message;  // the unverified error's message
  };
  const Case cases[] = {
      {"no lifecycle", std::nullopt, R"("r1")", std::nullopt, "fatal", std::nullopt},
      {"disabled", R"({"status":"disabled"})", R"("r1")", std::nullopt, "fatal", std::nullopt},
      {"numeric status", R"({"status":3})", R"("r1")", std::nullopt, "fatal", std::nullopt},
      {"checking", R"({"status":"checking"})", std::nullopt, std::nullopt, "checking",
       std::nullopt},
      {"degraded", R"({"status":"degraded","error":{"code":"rate_limited"}})", std::nullopt,
       std::nullopt, "degraded", std::nullopt},
      {"ready without identity", R"({"status":"ready","capabilityObservation":0})", R"("r2")",
       std::nullopt, "ready", std::nullopt},
      {"ready under the current catalog", ready_lifecycle(), R"(" r1 ")", R"("p1")", "ready",
       std::nullopt},
      {"catalog moved on", ready_lifecycle(), R"("r2")", R"("p1")", "installed_but_unverified",
       R"(observation catalog revision is "r1", but the current catalog resolves "r2")"},
      {"observation without a catalog", ready_lifecycle("codex_cli", "null"), R"("r2")",
       std::nullopt, "installed_but_unverified",
       "observation is missing its authority field \"catalogRevision\""},
      {"pricing moved on", ready_lifecycle(), R"("r1")", R"("p2")", "installed_but_unverified",
       R"(observation pricing revision is "p1", but the current catalog resolves "p2")"},
      {"blank catalog disables both", ready_lifecycle(), R"(" ")", R"("p2")", "ready",
       std::nullopt},
      {"null catalog disables both", ready_lifecycle(), "null", R"("p2")", "ready", std::nullopt},
      {"blank pricing disables pricing", ready_lifecycle(), R"("r1")", R"("")", "ready",
       std::nullopt},
      {"seat against its pins", ready_lifecycle("claude_personal_cli"), R"("r1")", R"("p1")",
       "installed_but_unverified",
       "observation catalog revision is \"r1\", but the current catalog resolves \"" +
           seat_catalog + "\""},
      {"probe problem gives the projection",
       std::string(R"({"status":"ready","canonicalModelId":"m2",)") +
           ready_lifecycle().substr(ready_lifecycle().find("\"catalogTransportKey\"")),
       R"("r1")", std::nullopt, "installed_but_unverified",
       R"(observation is for canonical model "m1", but this connection is pinned to "m2")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsValue> lifecycle, catalog, pricing;
    if (c.lifecycle) {
      lifecycle = json_for_test(*c.lifecycle);
    }
    if (c.catalog) {
      catalog = json_for_test(*c.catalog);
    }
    if (c.pricing) {
      pricing = json_for_test(*c.pricing);
    }
    auto got = provider_serve_disposition(lifecycle ? &*lifecycle : nullptr,
                                          catalog ? &*catalog : nullptr,
                                          pricing ? &*pricing : nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got->prop("kind"), JsValue(c.kind));
    const JsValue& held = *got->prop("lifecycle");
    if (!c.message) {
      EXPECT_EQ(held, lifecycle ? *lifecycle : JsValue(nullptr));
      continue;
    }
    EXPECT_EQ(*held.prop("status"), JsValue("installed_but_unverified"));
    EXPECT_EQ(base::js::stringify(*held.prop("error")),
              base::js::stringify(json_for_test(
                  R"({"code":"catalog_probe_unverified","message":)" +
                  base::js::stringify(JsValue(*c.message)) + "}")));
  }
}

TEST(ServeDisposition, SeatPinsAccepted) {
  const std::string seat =
      "claude-personal-seat-manifest:"
      "b71da0a26b26ab8b2192da71f4fc55c3456a22f6d8de9d3a36514c23ec4c03d7";
  std::string text = ready_lifecycle("claude_personal_cli", "\"" + seat + "\"");
  text.replace(text.find(R"("p1")"), 4, R"("claude-personal-subscription:no-settlement")");
  const JsValue lifecycle = json_for_test(text);
  const JsValue other("r9");
  auto got = provider_serve_disposition(&lifecycle, &other, &other);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got->prop("kind"), JsValue("ready"));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
