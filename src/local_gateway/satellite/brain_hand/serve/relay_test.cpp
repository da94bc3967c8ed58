#include "local_gateway/satellite/brain_hand/serve/relay.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"

namespace local_gateway::satellite::brain_hand::serve::relay {
namespace {

using base::js::JsValue;
using orrery_testing::FakeResponse;

class LeaseRelay : public ::testing::Test {
protected:
  RelayResult call(std::string path,
                   std::optional<double> deadline = std::nullopt,
                   std::optional<JsValue> body = std::nullopt,
                   std::string method = "GET") {
    return orrery_testing::run_awaitable(
        io_, relay_.request(poller_, method, std::move(path), std::move(body), deadline));
  }
  double now() const {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch())
            .count());
  }

  boost::asio::io_context io_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeCloud cloud_;
  Relay relay_{clock_};
  Poller poller_{cloud_.base_url(), "tok\n", "wn_n1", "dev_h"};
};

TEST_F(LeaseRelay, SendsTheLeaseHeadersAndParsesTheAnswer) {
  const std::string calls = lease_path("bhl_a") + "/calls";
  cloud_.answer(orrery_testing::exact("POST", calls), FakeResponse::json(200, R"({"ok":true})"));
  auto r = call(calls + "?recover=1&wait=15", std::nullopt, JsValue(1), "POST");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->prop("ok")->eq(JsValue(true)));
  const auto sent = cloud_.requests_to(calls).at(0);
  EXPECT_EQ(sent.target, calls + "?recover=1&wait=15");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("x-orrery-hand-authorization-schema"), "orrery.hand-authorization.v1");
  EXPECT_EQ(sent.header("x-orrery-worker-node-id"), "wn_n1");
  EXPECT_EQ(sent.header("x-orrery-device-id"), "dev_h");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "node");
  EXPECT_EQ(sent.body, "1");

  poller_.credential = "";
  poller_.node = "";
  poller_.device.reset();
  ASSERT_TRUE(call(calls, std::nullopt, JsValue(1), "POST").has_value());
  const auto bare = cloud_.requests_to(calls).at(1);
  EXPECT_FALSE(bare.has_header("authorization"));
  EXPECT_FALSE(bare.has_header("x-orrery-worker-node-id"));
  EXPECT_FALSE(bare.has_header("x-orrery-device-id"));
}

TEST_F(LeaseRelay, AnswersAndTheirFailures) {
  struct Case {
    std::string name;
    FakeResponse response;
    bool ok;
    std::string code;
    std::string message_end;
    std::optional<std::uint16_t> status;
  };
  const std::string html(1000, 'h');
  const Case cases[] = {
      {"empty body is an empty object", FakeResponse::text(200, ""), true, "", "", std::nullopt},
      {"byte order mark", FakeResponse::bom_json(200, R"({"a":1})"), true, "", "", std::nullopt},
      {"gzip", FakeResponse::gzip_json(200, R"({"a":1})", " GZip "), true, "", "", std::nullopt},
      {"null", FakeResponse::json(200, "null"), false, "relay_bad_json", " answered non-JSON", 200},
      {"not json", FakeResponse::text(200, "<html>"), false, "relay_bad_json", " answered non-JSON",
       200},
      {"own code and error", FakeResponse::json(404, R"({"code":"lease_unknown","error":"gone"})"),
       false, "lease_unknown", " -> 404: gone", 404},
      {"long html", FakeResponse::text(500, html), false, "relay_http_500",
       " -> 500: " + html.substr(0, 300), 500},
      {"304", FakeResponse{304, {}, ""}, false, "relay_http_304", " -> 304: ", 304},
      {"redirect not followed", FakeResponse{302, {{"location", "/elsewhere"}}, ""}, false,
       "relay_unreachable", ": fetch failed", std::nullopt},
      {"broken gzip", FakeResponse{200, {{"content-encoding", "gzip"}}, "not gzip"}, false,
       "relay_unreachable", ": response body did not arrive: terminated", std::nullopt},
  };
  const std::string path = lease_path("bhl_a") + "/audit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.answer(orrery_testing::exact("GET", path), c.response);
    auto r = call(path + "?callId=c1");
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (!r) {
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().message, "GET " + path + c.message_end);
      EXPECT_EQ(r.error().status, c.status);
    }
  }
  EXPECT_TRUE(cloud_.requests_to("/elsewhere").empty());
}

TEST_F(LeaseRelay, RefusesBeforeSending) {
  struct Case {
    std::string name;
    std::string path;
    std::string credential;
    std::optional<double> deadline_from_now;
    std::string code;
    std::string message;
  };
  const std::string p = lease_path("bhl_a") + "/calls";
  const Case cases[] = {
      {"other origin", "//evil.example/x", "t", std::nullopt, "relay_origin_invalid",
       "VidudOdede relay path escaped the trusted Cloud origin"},
      {"absolute other origin", "http://127.0.0.2/x", "t", std::nullopt, "relay_origin_invalid",
       "VidudOdede relay path escaped the trusted Cloud origin"},
      {"embedded line feed", p, "a\nb", std::nullopt, "relay_unreachable",
       "GET " + p + ": fetch failed"},
      {"deadline passed", p, "t", 0, "relay_deadline_exceeded",
       "GET " + p + ": relay deadline expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poller_.credential = c.credential;
    std::optional<double> deadline;
    if (c.deadline_from_now) {
      deadline = now() + *c.deadline_from_now;
    }
    auto r = call(c.path, deadline);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(cloud_.requests().empty());

  poller_.cloud = "http://cloud.example";
  auto plain = call(p);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().code, "relay_origin_invalid");
  EXPECT_NE(plain.error().message.find("relay"), std::string::npos);
}

TEST_F(LeaseRelay, DeadlineWhileWaiting) {
  const std::string p = lease_path("bhl_a") + "/calls";
  cloud_.stall(orrery_testing::exact("GET", p));
  auto r = call(p, now() + 200);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "relay_deadline_exceeded");
  EXPECT_EQ(r.error().message, "GET " + p + ": relay deadline expired");
}

TEST(LeaseRelayPaths, EncodeComponents) {
  EXPECT_EQ(lease_path("bhl_a b"), "/api/vuzed-avov/leases/bhl_a%20b");
  EXPECT_EQ(uri_component("a/b?"), std::optional<std::string>("a%2Fb%3F"));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::relay
