#include "ai_provider_adapters/api/sse.hpp"

#include <gtest/gtest.h>

#include "testing/fake_model_api.hpp"

namespace ai_provider_adapters::api::sse {
namespace {

using Events = std::vector<std::string>;
using orrery_testing::SseEvent;
using orrery_testing::SseLineEnd;

// The events of `text` pushed in the given pieces; the error text when framing fails.
std::expected<Events, std::string> frame(const std::vector<std::string>& pieces) {
  SseParser parser;
  Events out;
  for (const auto& piece : pieces) {
    auto got = parser.push(piece);
    if (!got) {
      return std::unexpected(got.error().message);
    }
    out.insert(out.end(), got->begin(), got->end());
  }
  return out;
}

// A stream with every feature the framer reads past or joins: comments, retry hints, event
// names, multi-line data, data with and without the blank after the colon.
std::vector<SseEvent> rich_events() {
  std::vector<SseEvent> events(4);
  events[0].data = R"({"a":1})";
  events[0].comments = {" keep-alive", ""};
  events[0].retry = 3000;
  events[1].data = "line one\nline two";
  events[1].event = "delta";
  events[2].data = "no blank";
  events[2].space_after_colon = false;
  events[3].data = "[DONE]";
  return events;
}

TEST(SseParser, EverySplitPointGivesTheSameEvents) {
  const Events expected = {R"({"a":1})", "line one\nline two", "no blank", "[DONE]"};
  for (const auto line_end : {SseLineEnd::Lf, SseLineEnd::CrLf, SseLineEnd::Cr}) {
    const std::string text = orrery_testing::sse_text(rich_events(), line_end);
    SCOPED_TRACE(static_cast<int>(line_end));
    const auto whole = frame({text});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    ASSERT_EQ(*whole, expected);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(frame(orrery_testing::split_at(text, {cut})), expected);
    }
    ASSERT_EQ(frame(orrery_testing::split_every(text, 1)), expected);
  }
}

TEST(SseParser, FramesBlocksByTheirDataLines) {
  struct Case {
    std::string_view name;
    std::vector<std::string> pieces;
    Events expected;
  };
  const Case cases[] = {
      {"comments only", {": ping\n\n: pong\r\n\r\n"}, {}},
      {"bare data without colon is ignored", {"data\n\n"}, {}},
      {"empty data line", {"data:\n\n"}, {""}},
      {"other fields only", {"event: x\nid: 7\nretry: 10\n\n"}, {}},
      {"no empty line yet", {"data: a\n"}, {}},
      {"blank after colon once", {"data:  two\n\n"}, {" two"}},
      {"mixed line ends", {"data: a\rdata: b\r\n\ndata: c\n\r"}, {"a\nb", "c"}},
      {"CR at the end then LF", {"data: a\r", "\n\n"}, {"a"}},
      {"empty line at the start", {"\n\ndata: a\n\n"}, {"a"}},
      {"CR ending the event, LF after", {"data: a\n\r", "\ndata: b\n\n"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame(c.pieces), c.expected);
  }
}

TEST(SseParser, RefusesBadUtf8AndOversizedEvents) {
  EXPECT_EQ(frame({"data: \xC3(\n\n"}),
            std::unexpected(std::string("API SSE event is not valid UTF-8")));
  // Broken UTF-8 in a line that is not data refuses the event all the same.
  EXPECT_EQ(frame({": \xFF\ndata: a\n\n"}),
            std::unexpected(std::string("API SSE event is not valid UTF-8")));
  // A character split across pushes is whole once the event is framed.
  EXPECT_EQ(frame({"data: \xC3", "\xA9\n\n"}), Events{"\xC3\xA9"});

  SseParser parser;
  const std::string big(std::size_t{1} << 20, 'x');
  std::optional<std::string> refused;
  for (int i = 0; i < 17 && !refused; ++i) {
    auto got = parser.push(i == 0 ? "data: " + big : big);
    if (!got) {
      refused = got.error().message;
      EXPECT_EQ(got.error().code, error::TransportErrorCode::InvalidResponse);
    }
  }
  EXPECT_EQ(refused, "API SSE event is larger than 16 MiB");
}

TEST(SseParser, KeepsOnlyUnframedBytes) {
  SseParser parser;
  const std::string event = "data: " + std::string(100, 'x') + "\n\n";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(parser.push(event).has_value());
  }
  EXPECT_EQ(parser.buffered(), 0u);
  ASSERT_TRUE(parser.push("data: partial").has_value());
  EXPECT_EQ(parser.buffered(), 13u);
}

}  // namespace
}  // namespace ai_provider_adapters::api::sse
