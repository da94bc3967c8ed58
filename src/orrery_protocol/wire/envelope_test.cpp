#include "orrery_protocol/wire/envelope.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "testing/fake_random.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::vector<std::string> kReadWrite = {"read", "write"};

Json make_call(std::string_view tool = "read_file",
               std::int64_t epoch = 3,
               std::int64_t seq = 8,
               const Json* task = nullptr) {
  auto call = create_authorized_tool_call_envelope("lease-1", epoch, seq, tool,
                                                   Json{{"path", "a.txt"}, {"opts", {{"n", 1}}}},
                                                   kSecret, "call_1", task, base::system_random());
  EXPECT_TRUE(call.has_value()) << call.error().message;
  return *call;
}

// Re-signs an envelope after a change, as a holder of the secret would.
Json resign(Json envelope) {
  envelope[std::string(keys::kSig)] = *sign_envelope(kSecret, envelope);
  return envelope;
}

std::expected<void, WireError> verify(const Json& envelope,
                                      const std::vector<std::string>& caps = kReadWrite,
                                      bool formal = false) {
  return verify_authorized_tool_call_envelope(envelope, " lease-1 ", 3, 7, kSecret, caps, formal);
}

TEST(CallEnvelope, BuildsTheSignedCanonicalObject) {
  const Json task = Json::parse(R"({"grants":[]})");
  const auto call =
      create_authorized_tool_call_envelope("  lease-1\t", 0, 1, "read_file", Json::object(),
                                           kSecret, "call_x", &task, base::system_random());
  ASSERT_TRUE(call.has_value()) << call.error().message;
  EXPECT_EQ(canonical_json(*call).substr(0, canonical_json(*call).find("\"sig\"")),
            R"({"alg":"hmac-sha256","args":{},"callId":"call_x","epoch":0,"leaseId":"lease-1",)"
            R"("schema":"orrery.remote-tool-call.v1","seq":1,)");
  EXPECT_EQ((*call)["sig"], *hmac_hex(kSecret, *signed_body(*call)));
  EXPECT_EQ((*call)["taskPermissions"], task);
  EXPECT_TRUE(
      verify_authorized_tool_call_envelope(*call, "lease-1", 0, 0, kSecret, kReadWrite, false)
          .has_value());

  const std::string id = new_call_id(base::system_random());
  ASSERT_EQ(id.size(), 37u);
  EXPECT_EQ(id.substr(0, 5), "call_");
  EXPECT_EQ(id[5 + 12], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(id, new_call_id(base::system_random()));
  orrery_testing::FakeRandom fake;
  EXPECT_EQ(new_call_id(fake), "call_000102030405460788090a0b0c0d0e0f");
}

TEST(CallEnvelope, BuilderRefusals) {
  const Json bad_task = Json::parse(R"({"grants":[],"x":1})");
  struct Case {
    std::string_view name;
    std::function<std::expected<Json, WireError>()> build;
    std::string_view code;
    std::string_view message;
  };
  const auto relay = [](std::string_view lease, std::int64_t epoch, std::int64_t seq,
                        std::string_view tool, Json args, std::string_view secret,
                        const Json* task = nullptr) {
    return create_authorized_tool_call_envelope(lease, epoch, seq, tool, std::move(args), secret,
                                                std::nullopt, task, base::system_random());
  };
  const auto native = [](std::string_view tool) {
    return create_native_authorized_tool_call_envelope(
        "l", 0, 1, tool, Json::object(), kSecret, std::nullopt, nullptr, base::system_random());
  };
  const Case cases[] = {
      {"task first", [&] { return relay(" ", -1, 0, "nope", 1, "s", &bad_task); },
       "authorization_invalid", "invalid taskPermissions: unknown field `x`, expected `grants`"},
      {"blank lease", [&] { return relay("  ", -1, 0, "nope", 1, "s"); }, "lease_missing",
       "leaseId is required"},
      {"negative epoch", [&] { return relay("l", -1, 0, "nope", 1, "s"); }, "epoch_invalid",
       "epoch must be a non-negative integer"},
      {"seq zero", [&] { return relay("l", 0, 0, "nope", 1, "s"); }, "seq_invalid",
       "seq must be a positive integer"},
      {"exec on relay", [&] { return relay("l", 0, 1, "exec", 1, "s"); }, "tool_unknown",
       "tool \"exec\" is not a signed remote Dezi tool"},
      {"batch on native", [&] { return native("hand_batch"); }, "tool_unknown",
       "tool \"hand_batch\" is not a signed remote Dezi tool"},
      {"brbase on native", [&] { return native("brbase_fetch"); }, "tool_unknown",
       "tool \"brbase_fetch\" is not a signed remote Dezi tool"},
      {"args array", [&] { return relay("l", 0, 1, "read_file", Json::array(), "s"); },
       "args_invalid", "args must be an object"},
      {"short secret", [&] { return relay("l", 0, 1, "read_file", Json::object(), "s"); },
       "secret_invalid", "remote tool channel requires a per-lease secret of at least 32 chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.build();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().kind, WireErrorKind::Protocol);
    EXPECT_FALSE(r.error().status.has_value());
  }
  EXPECT_TRUE(native("exec").has_value());
  EXPECT_TRUE(native("agent_sessions").has_value());
}

// Every change to a received call is refused with its code, and nothing runs for it.
TEST(CallEnvelope, VerificationRefusesEveryTampering) {
  const Json call = make_call();
  const Json task = Json::parse(R"({"grants":[]})");
  struct Case {
    std::string_view name;
    std::function<Json(Json)> tamper;
    std::vector<std::string> caps;
    std::string_view code;  // empty: accepted
    std::string_view message;
  };
  const auto set = [](std::string key, Json value) {
    return [key, value](Json e) {
      e[key] = value;
      return e;
    };
  };
  const auto set_signed = [&](std::string key, Json value) {
    return [key, value](Json e) {
      e[key] = value;
      return resign(e);
    };
  };
  const auto erase = [](std::string key) {
    return [key](Json e) {
      e.erase(key);
      return e;
    };
  };
  const Case cases[] = {
      {"untouched", [](Json e) { return e; }, kReadWrite, "", ""},
      {"member order and formatting", [](Json e) { return Json::parse(e.dump(2)); }, kReadWrite, "",
       ""},
      {"not an object", [](Json) { return Json::array(); }, kReadWrite, "envelope_invalid",
       "envelope must be an object"},
      {"schema missing", erase("schema"), kReadWrite, "schema_invalid", "missing schema"},
      {"schema other", set("schema", "orrery.remote-tool-call.v2"), kReadWrite, "schema_invalid",
       "unknown schema \"orrery.remote-tool-call.v2\""},
      {"alg other", set("alg", "hmac-sha1"), kReadWrite, "alg_invalid",
       "unknown alg \"hmac-sha1\""},
      {"alg not string", set("alg", 1), kReadWrite, "alg_invalid", "missing alg"},
      {"callId", set("callId", "call_2"), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"leaseId", set("leaseId", "lease-2"), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"epoch", set("epoch", 4), kReadWrite, "sig_invalid", "envelope signature does not verify"},
      {"seq", set("seq", 9), kReadWrite, "sig_invalid", "envelope signature does not verify"},
      {"tool", set("tool", "write_file"), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"deep args",
       [](Json e) {
         e["args"]["opts"]["n"] = 2;
         return e;
       },
       kReadWrite, "sig_invalid", "envelope signature does not verify"},
      {"integer to float",
       [](Json e) {
         e["args"]["opts"]["n"] = 1.0;
         return e;
       },
       kReadWrite, "sig_invalid", "envelope signature does not verify"},
      {"added task permissions", set("taskPermissions", task), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"added member", set("extra", true), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"sig missing", erase("sig"), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"sig upper case",
       [](Json e) {
         std::string s = e["sig"];
         for (char& ch : s) {
           ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         }
         e["sig"] = s;
         return e;
       },
       kReadWrite, "sig_invalid", "envelope signature does not verify"},
      {"forged for a fenced epoch", set("epoch", 9), kReadWrite, "sig_invalid",
       "envelope signature does not verify"},
      {"other lease", set_signed("leaseId", "lease-2"), kReadWrite, "lease_mismatch",
       "envelope lease does not match the admitted VidudOdede"},
      {"lease with blanks", set_signed("leaseId", " lease-1"), kReadWrite, "lease_mismatch",
       "envelope lease does not match the admitted VidudOdede"},
      {"lease missing",
       [&](Json e) {
         e.erase("leaseId");
         return resign(e);
       },
       kReadWrite, "lease_mismatch", "envelope lease does not match the admitted VidudOdede"},
      {"older epoch", set_signed("epoch", 2), kReadWrite, "epoch_fenced",
       "envelope epoch 2 is fenced (current 3)"},
      {"newer epoch", set_signed("epoch", 4), kReadWrite, "epoch_fenced",
       "envelope epoch 4 is fenced (current 3)"},
      {"float epoch", set_signed("epoch", 3.0), kReadWrite, "epoch_invalid",
       "envelope epoch must be an integer"},
      {"replayed seq", set_signed("seq", 7), kReadWrite, "seq_replayed",
       "seq 7 does not advance past 7"},
      {"out of order seq", set_signed("seq", 2), kReadWrite, "seq_replayed",
       "seq 2 does not advance past 7"},
      {"gap allowed", set_signed("seq", 100), kReadWrite, "", ""},
      {"string seq", set_signed("seq", "8"), kReadWrite, "seq_invalid",
       "envelope seq must be an integer"},
      {"huge seq", set_signed("seq", Json(std::uint64_t{9223372036854775808ull})), kReadWrite,
       "seq_invalid", "envelope seq must be an integer"},
      {"native only tool", set_signed("tool", "exec"), kReadWrite, "tool_unknown",
       "tool \"exec\" is not a signed remote Dezi tool"},
      {"bad task permissions", set_signed("taskPermissions", Json::array({1})), kReadWrite,
       "authorization_invalid", ""},
      {"read lease write tool",
       set_signed("tool", "write_file"),
       {"read"},
       "capability_denied",
       "tool \"write_file\" requires the write capability"},
      {"write lease read tool", [](Json e) { return e; }, {"write"}, "", ""},
      {"no words",
       [](Json e) { return e; },
       {},
       "capability_denied",
       "tool \"read_file\" requires the read capability"},
  };
  int executed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json received = c.tamper(call);
    const auto r = verify(received, c.caps);
    if (r) {
      ++executed;  // what a Dezi would run
    }
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(r.error().kind, WireErrorKind::Protocol);
  }
  EXPECT_EQ(executed, 4);
  // A formal authorization skips the capability words; a short secret fails as such.
  EXPECT_TRUE(verify(resign([&] {
                       Json e = call;
                       e["tool"] = "write_file";
                       return e;
                     }()),
                     {"read"}, true)
                  .has_value());
  EXPECT_EQ(verify_authorized_tool_call_envelope(call, "lease-1", 3, 7, "short", kReadWrite, false)
                .error()
                .code,
            "secret_invalid");
}

TEST(ResultEnvelope, AnswersExactlyItsCall) {
  const Json call = make_call();
  const Json value = Json{{"content", "x"}};
  const auto ok = create_tool_result_envelope(call, true, &value, ToolError{"e", "m"}, kSecret);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ((*ok)["result"], value);
  EXPECT_FALSE(ok->contains("error"));
  EXPECT_EQ((*ok)["seq"], 8);
  EXPECT_TRUE(verify_tool_result_envelope(*ok, call, kSecret).has_value());
  EXPECT_TRUE(
      verify_tool_result_envelope(Json::parse(ok->dump()), Json::parse(call.dump()), kSecret)
          .has_value());
  // A result handed over by move gives the same signed envelope as one that is copied.
  const auto moved = create_tool_result_envelope(call, true, Json(value), std::nullopt, kSecret);
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(*moved, *ok);

  const auto failed = create_tool_result_envelope(call, false, &value, std::nullopt, kSecret);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->contains("result"));
  EXPECT_EQ((*failed)["error"], Json::parse(R"({"code":"error","message":"failed"})"));
  std::string long_message;
  for (int i = 0; i < 400; ++i) {
    long_message += "\xC3\xA9";  // two bytes, one character
  }
  const auto cut = create_tool_result_envelope(call, false, nullptr,
                                               ToolError{std::nullopt, long_message}, kSecret);
  EXPECT_EQ((*cut)["error"]["message"].get<std::string>().size(), 600u);
  // An OS text with a byte that is not UTF-8 is signed as the text that travels, so the
  // answer still verifies after the wire has replaced that byte.
  const auto raw_bytes = create_tool_result_envelope(
      call, false, nullptr, ToolError{"io", std::string("cannot open caf\xE9.txt")}, kSecret);
  ASSERT_TRUE(raw_bytes.has_value());
  EXPECT_EQ((*raw_bytes)["error"]["message"], "cannot open caf\uFFFD.txt");
  const Json carried = Json::parse(raw_bytes->dump(-1, ' ', false, Json::error_handler_t::replace));
  const auto carried_ok = verify_tool_result_envelope(carried, call, kSecret);
  EXPECT_TRUE(carried_ok.has_value()) << carried_ok.error().display();
  EXPECT_EQ(
      create_tool_result_envelope(Json(1), true, nullptr, std::nullopt, kSecret).error().message,
      "call envelope must be an object");

  struct Case {
    std::string_view name;
    std::function<Json(Json)> tamper;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"schema",
       [](Json e) {
         e["schema"] = "x";
         return e;
       },
       "schema_invalid", "not a remote tool result"},
      {"not an object", [](Json) { return Json(1); }, "schema_invalid", "not a remote tool result"},
      {"result changed",
       [](Json e) {
         e["result"] = 2;
         return e;
       },
       "sig_invalid", "result signature does not verify"},
      {"ok flipped",
       [](Json e) {
         e["ok"] = false;
         return e;
       },
       "sig_invalid", "result signature does not verify"},
      {"float seq",
       [](Json e) {
         e["seq"] = 8.0;
         return resign(e);
       },
       "result_mismatch", "result does not answer this exact call"},
      {"other call id",
       [](Json e) {
         e["callId"] = "call_2";
         return resign(e);
       },
       "result_mismatch", "result does not answer this exact call"},
      {"missing epoch",
       [](Json e) {
         e.erase("epoch");
         return resign(e);
       },
       "result_mismatch", "result does not answer this exact call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify_tool_result_envelope(c.tamper(*ok), call, kSecret);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(EnvelopeReaders, IntegersOnly) {
  const Json o = Json::parse(
      R"({"a":3,"b":3.0,"c":"3","d":9223372036854775807,"e":9223372036854775808,"f":-4})");
  EXPECT_EQ(envelope_i64(o, "a"), 3);
  EXPECT_FALSE(envelope_i64(o, "b").has_value());
  EXPECT_FALSE(envelope_i64(o, "c").has_value());
  EXPECT_EQ(envelope_i64(o, "d"), INT64_MAX);
  EXPECT_FALSE(envelope_i64(o, "e").has_value());
  EXPECT_EQ(envelope_i64(o, "f"), -4);
  EXPECT_FALSE(envelope_i64(o, "zz").has_value());
  EXPECT_EQ(envelope_string(o, "c"), "3");
  EXPECT_FALSE(envelope_string(o, "a").has_value());
  EXPECT_TRUE(tool_requires_write("write_file"));
  EXPECT_FALSE(tool_requires_write("read_file"));
  EXPECT_TRUE(tool_requires_write("no_such_tool"));
}

}  // namespace
}  // namespace orrery_protocol::wire
