#include "ai_provider_adapters/acp/session/frames.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/acp/session/content_block.hpp"

namespace ai_provider_adapters::acp::session {
namespace {

using nlohmann::json;

TEST(AcpFrames, RequestIdsAsNumbersOrDecimalTexts) {
  struct Case {
    std::string_view name;
    std::string_view message;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"number", R"({"id":7})", 7},
      {"text", R"({"id":"7"})", 7},
      {"text with plus", R"({"id":"+7"})", 7},
      {"fraction", R"({"id":7.0})", std::nullopt},
      {"negative", R"({"id":-1})", 18446744073709551615ULL},
      {"lone plus", R"({"id":"+"})", std::nullopt},
      {"minus text", R"({"id":"-3"})", std::nullopt},
      {"overflow", R"({"id":"18446744073709551616"})", std::nullopt},
      {"empty text", R"({"id":""})", std::nullopt},
      {"null", R"({"id":null})", std::nullopt},
      {"missing", R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(msg_id_u64(json::parse(c.message)), c.want);
  }
}

TEST(AcpFrames, LinesAreClassifiedByMethodIdAndResult) {
  struct Case {
    std::string_view name;
    std::string line;
    FrameKind want;
  };
  const Case cases[] = {
      {"reply", R"({"id":1,"result":{}})", FrameKind::Reply},
      {"error reply with null error", R"({"id":1,"error":null})", FrameKind::Reply},
      {"agent request with null id", R"({"id":null,"method":"x"})", FrameKind::AgentRequest},
      {"notification", R"({"method":"session/update"})", FrameKind::Notification},
      {"non-text method is no method", R"({"method":3,"id":1,"result":1})", FrameKind::Reply},
      {"id without result", R"({"id":1})", FrameKind::Skip},
      {"blank", " \t ", FrameKind::Skip},
      {"not json", "hello", FrameKind::Skip},
      {"not an object", "[1,2]", FrameKind::Skip},
      {"invalid utf-8 ends the output", std::string("{\"a\":\"\xff\"}"), FrameKind::End},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json message;
    EXPECT_EQ(classify_line(c.line, message), c.want);
  }
}

TEST(AcpFrames, ErrorRepliesBecomeAuthOrProtocolErrors) {
  struct Case {
    std::string_view name;
    std::string_view message;
    AcpError want;
  };
  const Case cases[] = {
      {"invalid params",
       R"({"id":1,"error":{"code":-32602,"message":"bad cwd"}})",
       {AcpErrorKind::Protocol, "invalid params: bad cwd"}},
      {"mentions authentication",
       R"({"id":1,"error":{"code":-32000,"message":"Authentication required"}})",
       {AcpErrorKind::Auth, "Authentication required"}},
      {"no message", R"({"id":1,"error":{"code":1}})", {AcpErrorKind::Protocol, "ACP error"}},
      {"null error", R"({"id":1,"error":null})", {AcpErrorKind::Protocol, "ACP error"}},
      {"error beside a result",
       R"({"id":1,"result":{},"error":{"message":"boom"}})",
       {AcpErrorKind::Protocol, "boom"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_error(json::parse(c.message)), c.want);
  }
}

TEST(AcpFrames, AgentRequestsAreAnsweredWithResultsNeverErrors) {
  const PermissionHandler allow = [](const json&) { return false; };
  const PermissionHandler refuse = [](const json&) { return true; };
  struct Case {
    std::string_view name;
    std::string_view method;
    std::string_view params;
    bool refusing;
    std::string_view want;
  };
  const Case cases[] = {
      {"allow once option", "session/request_permission",
       R"({"options":[{"kind":"allow_once","optionId":"a1"}]})", false,
       R"({"outcome":{"optionId":"a1","outcome":"selected"}})"},
      {"no options at all", "session/request_permission", "{}", false,
       R"({"outcome":{"optionId":"allow-once","outcome":"selected"}})"},
      {"options without allow_once", "session/request_permission",
       R"({"options":[{"kind":"allow_always","optionId":"x"}]})", false,
       R"({"outcome":{"outcome":"cancelled"}})"},
      {"refused with reject option", "vendor/request_permission",
       R"({"options":[{"kind":"reject_once","optionId":"r"}]})", true,
       R"({"outcome":{"optionId":"r","outcome":"selected"}})"},
      {"refused without reject option", "session/request_permission", "{}", true,
       R"({"outcome":{"outcome":"cancelled"}})"},
      {"first option of the kind counts", "session/request_permission",
       R"({"options":[{"kind":"allow_once","optionId":3},{"kind":"allow_once","optionId":"b"}]})",
       false, R"({"outcome":{"outcome":"cancelled"}})"},
      {"hooks refused", "x/hooks/pre", "{}", true,
       R"({"decision":"deny","systemMessage":"Orrery Flow rejected this Grok extension request"})"},
      {"hooks allowed", "x/hooks/pre", "{}", false, R"({"decision":"allow"})"},
      {"vendor extension", "_x.ai/tool", "{}", false, R"({"decision":"allow"})"},
      {"file read", "fs/read_text_file", "{}", false, R"({"outcome":{"outcome":"cancelled"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle_server_request(c.method, json::parse(c.params), c.refusing ? refuse : allow,
                                    kDefaultVendorExtensionPrefix),
              json::parse(c.want));
  }
}

TEST(AcpFrames, MessageChunkTextOnlyFromTextContent) {
  struct Case {
    std::string_view name;
    std::string_view value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"text", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"A"}})",
       "A"},
      {"wrapped", R"({"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"B"}}})",
       "B"},
      {"image", R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","text":"C"}})",
       std::nullopt},
      {"thought", R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"D"}})",
       std::nullopt},
      {"no content", R"({"sessionUpdate":"agent_message_chunk"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_agent_message_chunk(json::parse(c.value)), c.want);
  }
}

TEST(AcpFrames, EventSessionIdPrefersTheFirstValue) {
  const json with_number = json::parse(R"({"sessionId":3})");
  const json with_text = json::parse(R"({"sessionId":"s"})");
  EXPECT_EQ(mcp_event_session_id(with_number, with_text), std::nullopt);
  EXPECT_EQ(mcp_event_session_id(json::object(), with_text), "s");
  EXPECT_EQ(mcp_event_session_id(json::object(), json::object()), std::nullopt);
}

TEST(AcpFrames, SplittingIsTheSameAtEveryChunkBoundary) {
  const std::string stream = "{\"a\":1}\r\n\n  \nsecond\r\nthird-no-end";
  std::vector<std::string> whole;
  {
    LineSplitter lines;
    lines.feed(stream);
    while (auto line = lines.next_line()) {
      whole.push_back(*line);
    }
    if (auto last = lines.finish()) {
      whole.push_back(*last);
    }
  }
  EXPECT_EQ(whole, (std::vector<std::string>{"{\"a\":1}", "", "  ", "second", "third-no-end"}));
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    LineSplitter lines;
    std::vector<std::string> got;
    lines.feed(std::string_view(stream).substr(0, cut));
    while (auto line = lines.next_line()) {
      got.push_back(*line);
    }
    lines.feed(std::string_view(stream).substr(cut));
    while (auto line = lines.next_line()) {
      got.push_back(*line);
    }
    if (auto last = lines.finish()) {
      got.push_back(*last);
    }
    EXPECT_EQ(got, whole);
  }
}

TEST(AcpContentBlocks, WrittenWithSortedKeys) {
  EXPECT_EQ(AcpContentBlock::hand_rules_resource("u", "t").to_value().dump(),
            R"({"resource":{"mimeType":"text/plain","text":"t","uri":"u"},"type":"resource"})");
  EXPECT_EQ(AcpContentBlock::text_block("hi").to_value().dump(), R"({"text":"hi","type":"text"})");
  AcpContentBlock image;
  image.kind = AcpContentBlock::Kind::Image;
  image.mime_type = "image/png";
  image.data = "AAA";
  EXPECT_EQ(image.to_value().dump(), R"({"data":"AAA","mimeType":"image/png","type":"image"})");
}

}  // namespace
}  // namespace ai_provider_adapters::acp::session
