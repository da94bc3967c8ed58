#include "base/js/canonical.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace base::js {
namespace {

JsValue read_peer(std::string_view text) {
  auto value = parse(text, kPeerParse);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(JsValue());
}

TEST(CanonicalForm, ChannelAndContractTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  JsObject with_undefined;
  with_undefined.set("b", kUndefined);
  with_undefined.set("a", 1);
  JsObject nan_then_undefined;  // written a first: the undefined decides
  nan_then_undefined.set("b", std::numeric_limits<double>::quiet_NaN());
  nan_then_undefined.set("a", kUndefined);
  struct Case {
    std::string_view name;
    JsValue value;
    std::string channel;
    std::string contract;  // the text, or the refusal
  };
  const Case cases[] = {
      {"keys sorted at every depth", read_peer(R"({"b":[{"y":1,"x":2}],"a":0})"),
       R"({"a":0,"b":[{"x":2,"y":1}]})", R"({"a":0,"b":[{"x":2,"y":1}]})"},
      {"UTF-16 order: a pair before U+FF61, a prefix first",
       read_peer("{\"\xEF\xBD\xA1\":1,\"\xF0\x9F\x98\x80\":2,\"ab\":3,\"a\":4}"),
       "{\"a\":4,\"ab\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}",
       "{\"a\":4,\"ab\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\xA1\":1}"},
      {"a lone high surrogate sorts as its unit and is escaped",
       read_peer(R"({"\ud83e":1,"\ud83d\ude00":2,"\ud83d":3})"),
       "{\"\\ud83d\":3,\"\xF0\x9F\x98\x80\":2,\"\\ud83e\":1}",
       "{\"\\ud83d\":3,\"\xF0\x9F\x98\x80\":2,\"\\ud83e\":1}"},
      {"JavaScript number text", read_peer("[2.0,1e16,1e21,0.1,-5e-7]"),
       "[2,10000000000000000,1e+21,0.1,-5e-7]", "[2,10000000000000000,1e+21,0.1,-5e-7]"},
      {"undefined member kept in the channel form", JsValue(with_undefined),
       R"({"a":1,"b":undefined})", "canonical form refuses a undefined value"},
      {"undefined alone", JsValue(kUndefined), "undefined",
       "canonical form refuses a undefined value"},
      {"undefined element", JsValue(JsArray{1, kUndefined}), "[1,undefined]",
       "canonical form refuses a undefined value"},
      {"infinity", JsValue(JsArray{inf}), "[null]", "canonical form refuses a non-finite number"},
      {"negative zero", JsValue(-0.0), "0", "canonical form refuses -0"},
      {"first refusal in writing order", JsValue(nan_then_undefined), R"({"a":undefined,"b":null})",
       "canonical form refuses a undefined value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string channel;
    write_channel(channel, c.value);
    EXPECT_EQ(channel, c.channel);
    auto contract = contract_canonical(c.value);
    EXPECT_EQ(contract ? *contract : contract.error(), c.contract);
  }
}

// Record writers give keys in any order; the writer moves members into order when the object
// ends, nested objects first, and writes integers beyond 2^53 as the doubles they become.
TEST(CanonicalWriter, OrdersStreamedMembers) {
  std::string out;
  CanonicalWriter writer(out, CanonicalRules{});
  writer.begin_object();
  writer.key("z");
  writer.begin_object();
  writer.key("b");
  writer.integer(std::int64_t{-9007199254740993});
  writer.key("a");
  writer.integer(std::uint64_t{18446744073709551615u});
  writer.end_object();
  writer.key("y");
  writer.string("\xF4\x8F\xA0\x80");  // written as it is under these rules
  writer.end_object();
  EXPECT_TRUE(writer.refusal().empty());
  EXPECT_EQ(
      out,
      "{\"y\":\"\xF4\x8F\xA0\x80\",\"z\":{\"a\":18446744073709552000,\"b\":-9007199254740992}}");
}

}  // namespace
}  // namespace base::js
