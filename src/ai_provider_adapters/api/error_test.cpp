#include "ai_provider_adapters/api/error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ai_provider_adapters::api::error {
namespace {

TEST(ProviderErrorText, ReadsCodeTypeAndMessage) {
  const std::string long_message(300, 'x');
  struct Case {
    std::string_view name;
    std::string document;
    std::string expected;
  };
  const Case cases[] = {
      {"type and message", R"({"error":{"message":"bad key","type":"auth_error"}})",
       "auth_error: bad key"},
      {"code wins over type", R"({"error":{"message":"m","type":"t","code":"c"}})", "c: m"},
      {"code not a text hides type", R"({"error":{"message":"m","type":"t","code":7}})", "m"},
      {"code equal to message", R"({"error":{"message":"same","code":"same"}})", "same"},
      {"error as text", R"({"error":"  plain words "})", "plain words"},
      {"top-level message and code", R"({"message":"m","code":"c"})", "c: m"},
      {"error of another type", R"({"error":5,"message":"top"})", "top"},
      {"nothing to say", R"({"detail":"x"})", "provider error"},
      {"empty message", R"({"error":{"message":""}})", "provider error"},
      {"not an object", R"("text")", "provider error"},
      {"null", "null", "provider error"},
      {"long", R"({"message":")" + long_message + R"("})", std::string(200, 'x')},
      {"cut counts characters", R"({"message":")" + std::string(199, 'a') + "\xC3\xA9\xC3\xA9\"}",
       std::string(199, 'a') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(provider_error_text(nlohmann::json::parse(c.document)), c.expected);
  }
}

TEST(RedactText, MasksEveryOccurrence) {
  EXPECT_EQ(redact_text("key sk-1 and sk-1!", "sk-1"), "key *** and ***!");
  EXPECT_EQ(redact_text("nothing here", ""), "nothing here");
  TransportError e = make_transport_error(TransportErrorCode::Provider, "API 401: sk-1 bad");
  e.model = "sk-1";  // only the message is masked
  e.redact("sk-1");
  EXPECT_EQ(e.message, "API 401: *** bad");
  EXPECT_EQ(e.model, "sk-1");
}

TEST(UsageRecord, EmptyOnlyWhenEveryValueIsAbsent) {
  UsageRecord usage;
  EXPECT_TRUE(usage.empty());
  usage.protocol = protocol::ApiProtocol::Messages;
  EXPECT_TRUE(usage.empty());
  usage.total_cost = 0.0;
  EXPECT_FALSE(usage.empty());
}

}  // namespace
}  // namespace ai_provider_adapters::api::error
