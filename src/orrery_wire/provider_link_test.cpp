#include "orrery_wire/provider_link.hpp"

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"

namespace orrery_wire::provider_link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using orrery_protocol::wire::WireErrorKind;
using orrery_protocol::wire::provider_link::LinkOutbox;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;
using orrery_testing::StreamWriter;

constexpr std::string_view kCredential = "link-secret-9";
constexpr std::string_view kAnswer =
    R"({"providerId":"p1","lastSeq":0,"acks":[{"seq":0,"ok":true}],"presence":"online"})";

std::vector<std::string> names(const std::vector<DownlinkFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    out.push_back(f.event);
  }
  return out;
}

TEST(SseParser, Blocks) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::pair<std::string, std::string>> frames;  // event, data dump
  };
  const std::vector<Case> cases = {
      {"ready", {"event: ready\ndata: {}\n\n"}, {{"ready", "{}"}}},
      {"data only", {"data: 1\n\n"}, {}},
      {"comment only", {": keep-alive\n\n"}, {}},
      {"no data", {"event: x\n\n"}, {{"x", "null"}}},
      {"array over two lines", {"event: a\ndata: [1,\ndata: 2]\n\n"}, {{"a", "[1,2]"}}},
      {"two numbers", {"event: a\ndata: 1\ndata: 2\n\n"}, {{"a", "null"}}},
      {"trimmed name", {"event:   spaced  \n\n"}, {{"spaced", "null"}}},
      {"capital E ignored", {"Event: a\n\n", "event : b\n\n"}, {}},
      {"split LF pair", {"event: a\ndata: 1\n", "\n"}, {{"a", "1"}}},
      {"split character", {"event: \xE2", "\x82\xAC\n\n"}, {{"\xE2\x82\xAC", "null"}}},
      {"crlf lines", {"event: a\r\ndata: 2\r\n\n"}, {{"a", "2"}}},
      {"crlf only separators", {"event: a\r\n\r\n"}, {}},
      {"empty name", {"event:\n\n"}, {{"", "null"}}},
      {"later event wins", {"event: a\nid: 3\nevent: b\nretry: 5\n\n"}, {{"b", "null"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseParser parser;
    std::vector<DownlinkFrame> frames;
    for (const auto& chunk : c.chunks) {
      parser.feed(chunk, frames);
    }
    ASSERT_EQ(frames.size(), c.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].event, c.frames[i].first);
      EXPECT_EQ(frames[i].data->dump(), c.frames[i].second);
    }
  }
}

TEST(SseParser, DropsAnOversizedEvent) {
  SseParser parser;
  std::vector<DownlinkFrame> frames;
  parser.feed("event: big\ndata: ", frames);
  parser.feed(std::string(SseParser::kMaxHeldBytes, 'x'), frames);
  parser.feed("\n", frames);
  parser.feed("\nevent: next\n\n", frames);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].event, "next");
}

class ProviderLinkTransport : public ::testing::Test {
protected:
  template <typename T>
  T run(asio::awaitable<T> work) {
    return orrery_testing::run_awaitable(io_, std::move(work), 20s);
  }
  http::CloudTarget target() const { return {cloud_.base_url() + "/", std::string(kCredential)}; }
  static http::RequestBudget budget(std::chrono::milliseconds d = 5s) {
    return http::RequestBudget::from_duration(d, base::system_clock());
  }
  static std::vector<orrery_protocol::wire::provider_link::UplinkMessage> messages(std::size_t n) {
    LinkOutbox box;
    for (std::size_t i = 0; i < n; ++i) {
      box.heartbeat();
    }
    std::vector<orrery_protocol::wire::provider_link::UplinkMessage> out;
    while (!box.empty()) {
      for (auto& m : box.batch()) {
        out.push_back(std::move(m));
      }
      box.acknowledge(static_cast<std::int64_t>(out.back().seq));
    }
    return out;
  }

  asio::io_context io_;
  FakeCloud cloud_;
  http::OrreryCloudTransport transport_;
};

TEST_F(ProviderLinkTransport, PostsBatches) {
  cloud_.answer(exact("POST", "/api/provider-link/messages"),
                FakeResponse::json(200, std::string(kAnswer)));
  const auto r = run(post_link_messages(transport_, target(), messages(64), budget()));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->provider_id, "p1");
  const auto posted = cloud_.requests_to("/api/provider-link/messages");
  ASSERT_EQ(posted.size(), 1U);
  const json body = json::parse(posted[0].body);
  EXPECT_EQ(body["messages"].size(), 64U);
  EXPECT_FALSE(body.contains("providerId"));
  EXPECT_EQ(posted[0].header("authorization"), "Bearer link-secret-9");

  const auto as = run(post_link_messages_as(transport_, target(), "prov", messages(1), budget()));
  ASSERT_TRUE(as.has_value()) << as.error().display();
  const auto second = cloud_.requests_to("/api/provider-link/messages");
  ASSERT_EQ(second.size(), 2U);
  EXPECT_TRUE(
      second[1].body.starts_with(R"({"messages":[{"body":{},"kind":"heartbeat","seq":0}],)"));
  EXPECT_EQ(json::parse(second[1].body)["providerId"], "prov");
}

TEST_F(ProviderLinkTransport, RefusesBatchesAndAnswers) {
  struct Case {
    std::string name;
    std::size_t count;
    bool as_provider;
    std::string answer;
    std::string code;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"empty", 0, false, "", "provider_link_empty", "no messages to send"},
      {"65", 65, false, "", "provider_link_batch_too_large", "at most 64 messages per batch"},
      {"as empty", 0, true, "", "provider_link_batch_invalid", "1..=64 messages per batch"},
      {"as 65", 65, true, "", "provider_link_batch_invalid", "1..=64 messages per batch"},
      {"no presence", 1, false, R"({"providerId":"p","lastSeq":1,"acks":[]})", "invalid_response",
       "provider link response: missing field `presence`"},
      {"not json", 1, true, "oops", "invalid_response",
       "provider link response: missing field `providerId`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = cloud_.requests().size();
    if (!c.answer.empty()) {
      cloud_.answer(exact("POST", "/api/provider-link/messages"),
                    FakeResponse::text(200, c.answer));
    }
    const auto r =
        c.as_provider
            ? run(post_link_messages_as(transport_, target(), "p", messages(c.count), budget()))
            : run(post_link_messages(transport_, target(), messages(c.count), budget()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message_start);
    EXPECT_EQ(r.error().kind, WireErrorKind::Protocol);
    EXPECT_FALSE(r.error().status.has_value());
    if (c.answer.empty()) {
      EXPECT_EQ(cloud_.requests().size(), before);
    }
  }
}

TEST_F(ProviderLinkTransport, StreamsEventsInPieces) {
  cloud_.stream(exact("GET", "/api/provider-link/stream"), 200,
                {{"content-type", "text/event-stream"}}, [](const auto&, StreamWriter& w) {
                  w.write("event: ready\nda");
                  w.pause(20ms);
                  w.write("ta: {}\n");
                  w.pause(20ms);
                  w.write("\nevent: \xE2");
                  w.write("\x82\xAC\ndata: [1,\n");
                  w.write("data: 2]\n\nevent: half\ndata: 3\n");
                });
  const auto r = run(read_link_stream(target(), budget()));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"ready", "\xE2\x82\xAC"}));
  EXPECT_EQ((*r)[1].data->dump(), "[1,2]");
  const auto sent = cloud_.requests_to("/api/provider-link/stream");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer link-secret-9");
  EXPECT_FALSE(sent[0].has_header("x-orrery-worker-node-id"));
}

TEST_F(ProviderLinkTransport, StreamEndsWithBudget) {
  cloud_.stream(exact("GET", "/api/provider-link/stream"), 200, {},
                [](const auto&, StreamWriter& w) {
                  w.write("event: one\n\n");
                  while (w.pause(10ms)) {
                  }
                });
  const auto start = std::chrono::steady_clock::now();
  const auto r = run(read_link_stream(target(), budget(300ms)));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"one"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  const auto spent = run(read_link_stream(target(), budget(0ms)));
  ASSERT_TRUE(spent.has_value()) << spent.error().display();
  EXPECT_TRUE(spent->empty());

  std::atomic<bool> stop{true};
  const auto stopped = run(read_link_stream(target(), budget(5s), &stop));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->empty());
  cloud_.stop();
}

TEST_F(ProviderLinkTransport, StreamRefusalsAndFailures) {
  cloud_.answer(exact("GET", "/api/provider-link/stream"),
                FakeResponse::text(401, "bad token link-secret-9"));
  const auto refused = run(read_link_stream(target(), budget()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "provider_link_stream_refused");
  EXPECT_EQ(refused.error().message, "bad token ***");
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().kind, WireErrorKind::Refused);

  const std::uint16_t port = cloud_.port();
  cloud_.stop();
  // The credential appears in the client's connection error text (the address) and is redacted.
  const http::CloudTarget closed{fmt::format("http://127.0.0.1:{}", port), "127.0.0.1"};
  const auto failed = run(read_link_stream(closed, budget()));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "provider_link_stream");
  EXPECT_EQ(failed.error().kind, WireErrorKind::Unreachable);
  EXPECT_EQ(failed.error().message.find("127.0.0.1"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace orrery_wire::provider_link
