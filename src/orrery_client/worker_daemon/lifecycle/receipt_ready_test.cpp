#include "orrery_client/worker_daemon/lifecycle/receipt_ready.hpp"

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsValue;

JsValue json_value(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

std::string codex_binding(std::string_view node, std::string_view digest) {
  const std::string id = "codex-personal-cli:" + std::string(node);
  return R"({"runtime":{"connectionId":")" + id +
         R"(","adapterId":"codex-personal-cli","runtimeMode":"codex-personal"},)"
         R"("providerConnection":{"connectionId":")" +
         id + R"("},"providerLifecycle":{"connectionId":")" + id +
         R"(","status":"ready","catalogTransportKey":"openai_personal_cli",)"
         R"("strictModelVerified":false,"resolvedModelId":null,"reportedModel":null,)"
         R"("manifestDigest":")" +
         std::string(digest) + R"("}})";
}

TEST(AuthorityReceiptReady, SignedReadyLifecycleOrAnExactCodexSeat) {
  const std::string digest(64, 'c');
  struct Case {
    std::string_view name;
    std::string node;
    std::string unverified;
    std::string lifecycle;
    std::string binding;
    bool ready;
  };
  const std::string signed_ready =
      R"({"status":"ready","authorityObservationAccepted":true,"capabilityObservation":{"signature":"s"}})";
  const Case cases[] = {
      {"signed and accepted", "wn_a1", "", signed_ready, "", true},
      {"unverified wins", "wn_a1", R"({"reason":"x"})", signed_ready, "", false},
      {"no signature", "wn_a1", "",
       R"({"status":"ready","authorityObservationAccepted":true,"capabilityObservation":{}})", "",
       false},
      {"codex seat", "wn_a1", "", "", codex_binding("wn_a1", digest), true},
      {"codex seat with node wn_ alone", "wn_", "", "", codex_binding("wn_", digest), false},
      {"codex seat with a slash in the node", "wn_a/1", "", "", codex_binding("wn_a/1", digest),
       false},
      {"codex seat with an upper-case digest", "wn_a1", "", "",
       codex_binding("wn_a1", std::string(64, 'C')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue unverified = c.unverified.empty() ? JsValue() : json_value(c.unverified);
    const JsValue lifecycle = c.lifecycle.empty() ? JsValue() : json_value(c.lifecycle);
    const JsValue binding = c.binding.empty() ? JsValue() : json_value(c.binding);
    const auto ready = authority_receipt_ready(
        JsValue(c.node), c.unverified.empty() ? nullptr : &unverified,
        c.lifecycle.empty() ? nullptr : &lifecycle, c.binding.empty() ? nullptr : &binding);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(*ready, c.ready);
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
