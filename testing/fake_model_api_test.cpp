#include "testing/fake_model_api.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/loopback_socket.hpp"

namespace orrery_testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeModelApi, WritesEventsWithEachLineEnd) {
  SseEvent event;
  event.data = "a\nb";
  event.comments = {" ping"};
  event.retry = 5;
  event.event = "delta";
  struct Case {
    SseLineEnd line_end;
    std::string_view text;
  };
  const Case cases[] = {
      {SseLineEnd::Lf, ": ping\nevent: delta\nretry: 5\ndata: a\ndata: b\n\n"},
      {SseLineEnd::CrLf, ": ping\r\nevent: delta\r\nretry: 5\r\ndata: a\r\ndata: b\r\n\r\n"},
      {SseLineEnd::Cr, ": ping\revent: delta\rretry: 5\rdata: a\rdata: b\r\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.line_end));
    EXPECT_EQ(sse_text({event}, c.line_end), c.text);
  }
  EXPECT_EQ(split_at("abcdef", {1, 4}), (std::vector<std::string>{"a", "bcd", "ef"}));
  EXPECT_EQ(split_every("abcde", 2), (std::vector<std::string>{"ab", "cd", "e"}));
}

// Sends one POST to `port` and reads what comes back until the server closes; closes early
// (hanging up) after `hang_up_after` when given.
std::string post(std::uint16_t port, std::optional<std::chrono::milliseconds> hang_up_after) {
  base::UniqueFd socket = connect_loopback(port);
  EXPECT_TRUE(send_all(
      socket, "POST /s HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"));
  if (hang_up_after) {
    std::this_thread::sleep_for(*hang_up_after);
    return {};
  }
  return read_until_closed(socket, 5s);
}

TEST(FakeModelApi, AbortLeavesOutTheLastChunk) {
  FakeCloud complete;
  serve_sse(complete, "/s", {"data: 1\n\n"});
  EXPECT_TRUE(post(complete.port(), std::nullopt).ends_with("data: 1\n\n\r\n0\r\n\r\n"));
  FakeCloud aborted;
  serve_sse(aborted, "/s", {"data: 1\n\n"}, StreamEnd::Abort);
  EXPECT_TRUE(post(aborted.port(), std::nullopt).ends_with("data: 1\n\n\r\n"));
}

TEST(FakeModelApi, StallSeesTheMomentTheClientHangsUp) {
  FakeCloud fake;
  HangupProbe probe;
  serve_sse(fake, "/s", {"data: 1\n\n"}, StreamEnd::Stall, &probe);
  const auto before = std::chrono::steady_clock::now();
  (void)post(fake.port(), 150ms);
  const auto closed = std::chrono::steady_clock::now();
  const auto seen = probe.wait(5s);
  ASSERT_TRUE(seen.has_value());
  EXPECT_GE(*seen, before + 150ms);
  EXPECT_LT(*seen - closed, 50ms);
}

}  // namespace
}  // namespace orrery_testing
