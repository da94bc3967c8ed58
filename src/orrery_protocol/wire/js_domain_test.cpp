#include "orrery_protocol/wire/js_domain.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "orrery_protocol/wire/canonical.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

TEST(JsDomain, NumbersAsAJavaScriptHopHoldsThem) {
  struct Case {
    std::string_view name;
    Json in;
    std::string wire;  // canonical wire text after the conversion
  };
  const Case cases[] = {
      {"integral float", 2.0, "2"},
      {"large integral float", 1e16, "10000000000000000"},
      {"negative zero", -0.0, "0"},
      {"fraction", 0.5, "0.5"},
      {"integer beyond 2^53 rounds", Json(std::int64_t{9007199254740993}), "9007199254740992"},
      {"unsigned beyond 2^63 stays a float", Json(std::uint64_t{18446744073709551615ull}),
       "1.8446744073709552e+19"},
      {"nested", Json::parse(R"({"a":[1.0,{"b":-3.0}],"c":"x"})"), R"({"a":[1,{"b":-3}],"c":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_json(to_js_numbers(c.in)), c.wire);
  }
}

TEST(JsDomain, ValueModelRoundTripMatchesTheWireForm) {
  // A value that crossed a JavaScript hop writes the same wire text as the normalised original.
  const Json original = Json::parse(R"({"k":[2.0,1e16,0.000001,-0.0,"\ud83d\ude00"]})");
  const auto value = base::js::parse(original.dump(), base::js::kPeerParse);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(canonical_json(from_js_value(*value)), canonical_json(to_js_numbers(original)));
  base::js::JsObject with_undefined;
  with_undefined.set("gone", base::js::JsValue(base::js::kUndefined));
  with_undefined.set("kept", base::js::JsValue(1));
  EXPECT_EQ(from_js_value(base::js::JsValue(with_undefined)).dump(), R"({"kept":1})");
}

TEST(JsDomain, ChannelSignatureOfTheSameValue) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const Json envelope = Json::parse(R"({"b":{"\uff61":1,"\ud83d\ude00":2},"a":0.000001})");
  const auto value = base::js::parse(envelope.dump(), base::js::kPeerParse);
  std::string body;
  base::js::write_channel(body, *value);
  const std::string sig = *hmac_hex(secret, body);
  EXPECT_TRUE(channel_signature_matches(envelope, secret, sig));
  // The wire form of the same value is another text, so its signature differs.
  EXPECT_NE(*sign_envelope(secret, envelope), sig);
  EXPECT_FALSE(channel_signature_matches(envelope, secret, std::string(64, '0')));
  EXPECT_FALSE(channel_signature_matches(Json::array(), secret, sig));
}

}  // namespace
}  // namespace orrery_protocol::wire
