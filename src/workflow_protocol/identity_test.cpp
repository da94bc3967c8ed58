#include "workflow_protocol/identity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace workflow_protocol::identity {
namespace {

using nlohmann::json;

const std::string kEffect = "eff_sha256_" + std::string(64, '0');
const std::string kDigest = "sha256:" + std::string(64, '1');

// One vector per function: the preimage's canonical JSON hashed by Python's
// json.dumps(sort_keys=True, separators=(',',':'), ensure_ascii=False) and hashlib.
TEST(Identity, EachDerivationMatchesPython) {
  const json payload = json::parse(R"({"z":1,"a":[null,"é"]})");
  const json input = json::parse(R"({"q":"x","n":5})");
  const json deadline = json::parse(R"({"ms":1000})");
  const json delivery = "at_most_once";
  const json retry = json::parse(R"({"max":3})");
  const json model_policy = kDigest;
  const json params = json::parse(R"({"durationMs":5})");
  const json empty = json::object();
  const json output = json::parse(R"({"ok":true})");
  const json artifacts = json::array();
  const json provenance = json::parse(R"({"p":"x"})");
  const json metrics = json::parse(R"({"ms":12})");

  struct Case {
    std::string_view name;
    Derived derived;
    std::string_view prefix;
    std::string_view hex;
  };
  const Case cases[] = {
      {"effect id",
       derive_effect_id({"run-1", kDigest, 3, "act-1", "n1", 2, kDigest}), "eff_sha256_",
       "2506cee11d62c6e5ab8a2024fb5586956ed1807591cf30d8b536feec34ef79ac"},
      {"effect attempt id", derive_effect_attempt_id({kEffect, 1, kDigest}), "efa_sha256_",
       "79093014fb44a393dba6bb865845e8b2628eafb02fa97e6b08ae5327dfbc1935"},
      {"receipt id", derive_receipt_id({kEffect, "efa_x", kDigest}), "rcp_sha256_",
       "0ac110a666710996c5405a5a4bab6827c0592c56d9c5eb3e37917c1ee5521d5c"},
      {"review id", derive_review_id({"run-1", kDigest, 3, "act-1", "n1", "srq_x", kDigest}),
       "rev_sha256_", "0a6d33dae4df86fd30cc0c2a9c8e5f744a0b9ec1f342688b0af99c5095d0c85f"},
      {"state request id",
       derive_state_request_id({"run-1", kDigest, 3, "act-1", "n1", 0, "WAIT", kDigest}),
       "srq_sha256_", "9b72b5396fd86e21d307b13a8a5944207374c85fd48c9867eeda09c26ebea7a4"},
      {"internal event id",
       derive_internal_event_id(
           {"run-1", "DURABLE_RUN_EVENT", "durable-sequence:7", 3, kDigest}),
       "evt_sha256_", "422f934b62d3e3a83ee8a6a313698ec19e74a22c369241c92fc3e13284c1e233"},
      {"event intent digest", derive_event_intent_digest({"TIMER_FIRED", &payload}), "sha256:",
       "21443677917d51d3b6f8f57d00d1a2891370389c4c54471ac17cd45e506d921d"},
      {"effect intent digest",
       derive_effect_intent_digest({"tool", "search", "run", &input, kDigest, kDigest, kDigest,
                                    nullptr, &deadline, nullptr, &delivery, &retry, nullptr,
                                    nullptr, &model_policy}),
       "sha256:", "eed0a2935cb3d606b8212bbaa3a082dcf95dfda5dd96a8e3d9991ec2173c2cd6"},
      {"state request intent digest",
       derive_state_request_intent_digest({"TIMER", &params, &empty, nullptr}), "sha256:",
       "7e55d0837daa633953bd7d7591e2608e258c9276074ded74990bc97a213b4234"},
      {"receipt payload digest",
       derive_receipt_payload_digest({"succeeded", "executed", &output, nullptr, nullptr,
                                      &artifacts, &provenance, nullptr, &metrics, nullptr}),
       "sha256:", "58629b04616c4aa2590c70b52283873deece7f44a5cf49b6a77a7bfe53240ff7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.derived.has_value()) << c.derived.error().display();
    EXPECT_EQ(*c.derived, std::string(c.prefix) + std::string(c.hex));
  }
}

TEST(Identity, AttemptNumberZeroIsRefused) {
  const auto refused = derive_effect_attempt_id({kEffect, 0, kDigest});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "attemptNumber must be at least 1");
}

TEST(Identity, OrdinalsAndLargeNumbers) {
  const auto a = derive_effect_id({"r", kDigest, 1, "a", "n", 1, kDigest});
  const auto b = derive_effect_id({"r", kDigest, 1, "a", "n", 2, kDigest});
  EXPECT_NE(a, b);
  // Beyond 2^53 numbers pass through a double: neighbours collide.
  const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
  EXPECT_EQ(derive_effect_id({"r", kDigest, big, "a", "n", 1, kDigest}),
            derive_effect_id({"r", kDigest, big - 1, "a", "n", 1, kDigest}));
  // Member order inside a JSON value does not matter; null and {} differ.
  const json x = json::parse(R"({"a":1,"b":2})");
  const json y = json::parse(R"({"b":2,"a":1})");
  const json null_value = nullptr;
  const json empty = json::object();
  EXPECT_EQ(derive_event_intent_digest({"START", &x}), derive_event_intent_digest({"START", &y}));
  EXPECT_NE(derive_event_intent_digest({"START", &null_value}),
            derive_event_intent_digest({"START", &empty}));
}

}  // namespace
}  // namespace workflow_protocol::identity
