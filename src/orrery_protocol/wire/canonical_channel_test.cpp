// The wire form that the Derod side signs calls with, against the JavaScript channel form over
// which a JavaScript peer computes the same HMAC: where they agree, a call signed here verifies
// there; the table of values they write differently is where a verifier must mend.

#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/envelope.hpp"
#include "testing/fake_random.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

const std::string kChannelSecret = "0123456789abcdef0123456789abcdef";

// The channel-form HMAC of an envelope as its JSON text arrives, "sig" left out.
std::string channel_sig(const std::string& text) {
  auto value = base::js::parse(text, base::js::kPeerParse);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  base::js::JsObject* object = value->get_if<base::js::JsObject>();
  EXPECT_NE(object, nullptr);
  object->remove(kSigKey);
  std::string body;
  base::js::write_channel(body, *value);
  return hmac_hex(kChannelSecret, body).value_or("");
}

// Arguments from the range where both forms agree: integers, fractions, texts with characters
// of every width, keys without characters above U+D7FF, nesting a few levels deep.
Json generated_args(std::mt19937& gen, int depth) {
  const auto pick = [&gen](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
  const char* const keys[] = {"a", "B", "path", "\xC3\xA9t\xC3\xA9", "z1", "_", "10", "2"};
  const char* const texts[] = {"", "x", "\xF0\x9F\x98\x80", "line\nbreak", "\xE2\x80\xA8", "\"q\""};
  switch (depth > 4 ? pick(4) : pick(6)) {
    case 0:
      return std::uniform_int_distribution<std::int64_t>(-9007199254740991, 9007199254740991)(gen);
    case 1:
      return pick(1000) + 0.125 * (1 + pick(7));  // never integral
    case 2:
      return texts[pick(6)];
    case 3:
      return pick(2) == 0 ? Json(nullptr) : Json(pick(2) == 0);
    case 4: {
      Json array = Json::array();
      for (int i = pick(4); i > 0; --i) {
        array.push_back(generated_args(gen, depth + 1));
      }
      return array;
    }
    default: {
      Json object = Json::object();
      for (int i = pick(5); i > 0; --i) {
        object[keys[pick(8)]] = generated_args(gen, depth + 1);
      }
      return object;
    }
  }
}

TEST(WireAndChannelForms, CallsSignedHereVerifyInChannelForm) {
  std::mt19937 gen(18);
  orrery_testing::FakeRandom random;
  for (int i = 0; i < 300; ++i) {
    Json args = Json::object();
    args["data"] = generated_args(gen, 0);
    auto call = create_authorized_tool_call_envelope("lease-1", 2, i + 1, "read_file", args,
                                                     kChannelSecret, "call_1", nullptr, random);
    ASSERT_TRUE(call.has_value()) << call.error().message;
    const std::string text = call->dump();
    SCOPED_TRACE(text);
    EXPECT_EQ(channel_sig(text), (*call)["sig"].get<std::string>());
  }
  Json deep = 1;
  for (int i = 0; i < 1000; ++i) {
    deep = Json::array({std::move(deep)});
  }
  auto call = create_authorized_tool_call_envelope("lease-1", 2, 1, "read_file",
                                                   Json{{"data", std::move(deep)}}, kChannelSecret,
                                                   "call_1", nullptr, random);
  ASSERT_TRUE(call.has_value()) << call.error().message;
  EXPECT_EQ(channel_sig(call->dump()), (*call)["sig"].get<std::string>());
}

// The values a Derod can produce that the two forms write differently; a call carrying one is
// signed over text a channel-form verifier does not rebuild.
TEST(WireAndChannelForms, WhereTheFormsDiffer) {
  struct Case {
    std::string_view name;
    std::string json;  // the argument's JSON text
    std::string wire;
    std::string channel;
  };
  const Case cases[] = {
      {"integral float", "2.0", "2.0", "2"},
      {"large float", "1e16", "1e+16", "10000000000000000"},
      {"small float", "0.000001", "1e-6", "0.000001"},
      {"negative zero", "-0.0", "-0.0", "0"},
      {"key above U+FFFF against one above U+E000", "{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2}",
       "{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2}",
       "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonical_json(Json::parse(c.json)), c.wire);
    std::string channel;
    base::js::write_channel(channel, *base::js::parse(c.json, base::js::kPeerParse));
    EXPECT_EQ(channel, c.channel);
  }
}

}  // namespace
}  // namespace orrery_protocol::wire
