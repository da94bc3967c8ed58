#include "local_gateway/panel.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/fake_random.hpp"

namespace local_gateway::panel {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

http_server::Request request_with(std::string method,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::string body = {}) {
  http_server::Request request;
  request.method = std::move(method);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

std::string header_of(const http_server::Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

TEST(PanelStore, TicketsAreSingleUseBoundAndExpireAtTheirInstant) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> minted_host;
    std::string_view presented_host;
    std::int64_t redeem_at;  // offset from the mint
    bool opens;
  };
  const Case cases[] = {
      {"same host", "127.0.0.1:4100", "127.0.0.1:4100", 0, true},
      {"one ms before expiry", "127.0.0.1:4100", "127.0.0.1:4100", kTicketLifetimeMs - 1, true},
      {"at the expiry instant", "127.0.0.1:4100", "127.0.0.1:4100", kTicketLifetimeMs, false},
      {"other loopback name", "127.0.0.1:4100", "localhost:4100", 0, false},
      {"unbound (no host)", std::nullopt, "anything", 0, true},
      {"unbound (empty host)", "", "localhost:4100", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::FakeRandom random;
    PanelStore store(random);
    const auto ticket = store.issue_ticket(c.minted_host, kNow);
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->expires_at, kNow + kTicketLifetimeMs);
    const auto session = store.redeem_ticket(ticket->id, c.presented_host, kNow + c.redeem_at);
    EXPECT_EQ(session.has_value(), c.opens);
    // Spent whatever the outcome: a second try within the two minutes fails too.
    EXPECT_EQ(store.ticket_count(), 0u);
    EXPECT_FALSE(store.redeem_ticket(ticket->id, c.presented_host, kNow).has_value());
    EXPECT_EQ(store.session_count(), c.opens ? 1u : 0u);
  }
}

TEST(PanelStore, IdsAreRandomHexWithPrefixes) {
  orrery_testing::FakeRandom random(0xA0);
  PanelStore store(random);
  const auto ticket = store.issue_ticket("h", kNow);
  ASSERT_TRUE(ticket.has_value());
  EXPECT_EQ(ticket->id, "pnl_a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7");
  const auto session = store.redeem_ticket(ticket->id, "h", kNow);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->id, "pses_b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
  EXPECT_EQ(session->expires_at, kNow + kSessionLifetimeMs);
}

TEST(PanelStore, FailingRandomSourceIssuesNothing) {
  orrery_testing::FakeRandom random;
  PanelStore store(random);
  const auto ticket = store.issue_ticket("h", kNow);
  ASSERT_TRUE(ticket.has_value());
  random.set_failing(true);
  EXPECT_FALSE(store.issue_ticket("h", kNow).has_value());
  EXPECT_EQ(store.ticket_count(), 1u);
  EXPECT_FALSE(store.redeem_ticket(ticket->id, "h", kNow).has_value());
  EXPECT_EQ(store.session_count(), 0u);
}

TEST(PanelStore, AuthorizesPanelRoutesBySessionCookieAndOrigin) {
  orrery_testing::FakeRandom random;
  PanelStore store(random);
  const auto ticket = store.issue_ticket("127.0.0.1:4100", kNow);
  const auto session = store.redeem_ticket(ticket->id, "127.0.0.1:4100", kNow);
  ASSERT_TRUE(session.has_value());
  const std::string cookie = "a=1; or_panel=" + session->id + "; b=2";
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::int64_t at;
    std::optional<PanelDenial> denial;
  };
  const std::string host = "127.0.0.1:4100";
  const Case cases[] = {
      {"read without any origin check", "GET", "/api/local/share-status",
       {{"cookie", cookie}, {"sec-fetch-site", "cross-site"}}, kNow, std::nullopt},
      {"lower-case method", "get", "/panel", {{"cookie", cookie}}, kNow, std::nullopt},
      {"write from another site", "PUT", "/api/local/share-power",
       {{"cookie", cookie}, {"sec-fetch-site", "Cross-Site"}}, kNow, PanelDenial::CrossSite},
      {"write without site or origin", "PUT", "/api/local/share-power", {{"cookie", cookie}}, kNow,
       std::nullopt},
      {"write from the own origin", "POST", "/api/local/share-control",
       {{"cookie", cookie}, {"host", host}, {"origin", "http://" + host},
        {"sec-fetch-site", "SAME-ORIGIN"}}, kNow, std::nullopt},
      {"write from another origin", "POST", "/api/local/share-control",
       {{"cookie", cookie}, {"host", host}, {"origin", "http://localhost:4100"}}, kNow,
       PanelDenial::OriginMismatch},
      {"origin without host", "POST", "/api/local/share-control",
       {{"cookie", cookie}, {"origin", "http://" + host}}, kNow, PanelDenial::OriginMismatch},
      {"not a panel route", "POST", "/api/local/panel-session", {{"cookie", cookie}}, kNow,
       PanelDenial::NotPanelRoute},
      {"HEAD is not listed", "HEAD", "/panel", {{"cookie", cookie}}, kNow,
       PanelDenial::NotPanelRoute},
      {"non-local path", "GET", "/api/tasks", {{"cookie", cookie}}, kNow,
       PanelDenial::NotPanelRoute},
      {"no cookie", "GET", "/panel", {}, kNow, PanelDenial::NoSession},
      {"empty cookie", "GET", "/panel", {{"cookie", "or_panel="}}, kNow, PanelDenial::NoSession},
      {"unknown session", "GET", "/panel", {{"cookie", "or_panel=pses_x"}}, kNow,
       PanelDenial::NoSession},
      {"cookie split over two headers", "GET", "/panel",
       {{"cookie", "a=1"}, {"cookie", "or_panel=" + session->id}}, kNow, std::nullopt},
      {"one ms before expiry", "GET", "/panel", {{"cookie", cookie}},
       session->expires_at - 1, std::nullopt},
      {"at the expiry instant", "GET", "/panel", {{"cookie", cookie}}, session->expires_at,
       PanelDenial::NoSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = store.authorize(request_with(c.method, c.headers), c.method, c.path, c.at);
    if (c.denial) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.denial);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, session->id);
    }
  }
  // The expired session was removed when it was presented.
  EXPECT_EQ(store.session_count(), 0u);
  // A new store (a restarted gateway) knows no earlier cookie.
  PanelStore restarted(random);
  const auto after = restarted.authorize(request_with("GET", {{"cookie", cookie}}), "GET",
                                         "/panel", kNow);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), PanelDenial::NoSession);
}

TEST(PanelCookie, ParsesAndWrites) {
  struct Case {
    std::string_view name;
    std::string_view header;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"blanks around name and value", "a=1; theme ; or_panel = pses_1 ; b=2", "pses_1"},
      {"first of two", "or_panel=one; or_panel=two", "one"},
      {"upper-case name", "OR_PANEL=pses_1", std::nullopt},
      {"value keeps later equals signs", "or_panel=a=b", "a=b"},
      {"empty value", "or_panel=", ""},
      {"absent", "a=1; b=2", std::nullopt},
      {"empty header", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cookie(c.header, "or_panel"), c.value);
  }
  EXPECT_EQ(panel_cookie_header("pses_1"),
            "or_panel=pses_1; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200");
}

TEST(PanelPage, EscapesTheMessage) {
  const std::string page = tray_panel_auth_required_html(R"(<b class="x">&</b>)");
  EXPECT_NE(page.find("<p>&lt;b class=&quot;x&quot;&gt;&amp;&lt;/b&gt;</p>"), std::string::npos);
  EXPECT_EQ(page.find("<b class"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(page.find("<main data-panel-auth=\"required\"><h1>Orrery Sharing</h1>"),
            std::string::npos);
  EXPECT_NE(page.find("<p>Re-open Sharing from the tray after this device is signed in.</p>"),
            std::string::npos);
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

class NativePanelTest : public ::testing::Test {
protected:
  http_server::Response renew(http_server::Request request) {
    return orrery_testing::run_awaitable(
        io, panel.renew_panel_session(std::move(request), host, kNow));
  }
  std::size_t tickets() {
    return panel.with_store([](PanelStore& store) { return store.ticket_count(); });
  }
  std::size_t sessions() {
    return panel.with_store([](PanelStore& store) { return store.session_count(); });
  }

  boost::asio::io_context io;
  orrery_testing::FakeRandom random;
  NativePanel panel{random, [] { return PanelAsset{"<p>panel</p>", "d"}; }};
  std::string host = "127.0.0.1:4100";
};

TEST_F(NativePanelTest, MintRefusalsIssueNoTicket) {
  const auto get = panel.mint_ticket("GET", local_surface::Credential::DeviceToken, host, kNow);
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(get.body, R"({"error":"POST required","servedBy":"local-gateway"})");
  const auto broker =
      panel.mint_ticket("POST", local_surface::Credential::BrokerCredential, host, kNow);
  EXPECT_EQ(broker.status, 403u);
  EXPECT_EQ(broker.body,
            R"({"error":"panel tickets require the device token or an existing panel session","servedBy":"local-gateway"})");
  EXPECT_EQ(tickets(), 0u);
  random.set_failing(true);
  EXPECT_EQ(panel.mint_ticket("POST", local_surface::Credential::DeviceToken, host, kNow).status,
            500u);
  EXPECT_EQ(tickets(), 0u);
}

TEST_F(NativePanelTest, MintAnswersTicketAndExpiry) {
  const auto answer =
      panel.mint_ticket("POST", local_surface::Credential::PanelSession, host, 0);
  EXPECT_EQ(answer.status, 200u);
  const std::string ticket = "pnl_000102030405060708090a0b0c0d0e0f1011121314151617";
  EXPECT_EQ(answer.body, R"({"expiresAt":"1970-01-01T00:02:00.000Z","ok":true,"panelPath":"/panel?ticket=)" +
                             ticket + R"(","servedBy":"local-gateway","ticket":")" + ticket +
                             R"("})");
  EXPECT_EQ(header_of(answer, "cache-control"), "no-store");
}

TEST_F(NativePanelTest, ScriptRedemptionRefusalsTouchNothing) {
  const std::string json_type = "application/json; charset=utf-8";
  struct Case {
    std::string_view name;
    http_server::Request request;
    unsigned status;
    std::string_view error;
  };
  const std::string too_long = R"({"ticket":")" + std::string(4096 - 12, 'x') + R"("})";
  ASSERT_EQ(too_long.size(), 4097u);
  const Case cases[] = {
      {"GET", request_with("GET", {}), 405, "POST required"},
      {"cross site", request_with("POST", {{"sec-fetch-site", "cross-site"}}), 403,
       "same-origin panel request required"},
      {"foreign origin", request_with("POST", {{"origin", "http://localhost:4100"}}), 403,
       "same-origin panel request required"},
      {"no content type", request_with("POST", {}), 415, "application/json required"},
      {"upper-case content type", request_with("POST", {{"content-type", "Application/JSON"}}),
       415, "application/json required"},
      {"4097 bytes", request_with("POST", {{"content-type", json_type}}, too_long), 413,
       "panel session request is too large"},
      {"not JSON", request_with("POST", {{"content-type", json_type}}, "{"), 400,
       "request body must be JSON"},
      {"empty body", request_with("POST", {{"content-type", json_type}}), 401,
       "panel ticket invalid or expired"},
      {"ticket 0", request_with("POST", {{"content-type", json_type}}, R"({"ticket":0})"), 401,
       "panel ticket invalid or expired"},
      {"ticket empty", request_with("POST", {{"content-type", json_type}}, R"({"ticket":""})"),
       401, "panel ticket invalid or expired"},
      {"array body", request_with("POST", {{"content-type", json_type}}, R"(["pnl_"])"), 401,
       "panel ticket invalid or expired"},
  };
  const auto live = panel.with_store([&](PanelStore& store) { return store.issue_ticket(host, kNow); });
  ASSERT_TRUE(live.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = renew(c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, R"({"error":")" + std::string(c.error) +
                               R"(","servedBy":"local-gateway"})");
    EXPECT_EQ(header_of(answer, "set-cookie"), "");
    EXPECT_EQ(tickets(), 1u);
    EXPECT_EQ(sessions(), 0u);
  }
}

TEST_F(NativePanelTest, ScriptRedemptionOf4096BytesOpensASession) {
  const auto live = panel.with_store([&](PanelStore& store) { return store.issue_ticket(host, kNow); });
  ASSERT_TRUE(live.has_value());
  std::string body = R"({"ticket":")" + live->id + R"("})";
  body.insert(1, std::string(4096 - body.size(), ' '));
  ASSERT_EQ(body.size(), 4096u);
  const auto answer = renew(request_with(
      "POST", {{"content-type", "application/json"}, {"origin", "http://" + host}}, body));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body,
            R"({"expiresAt":"2023-11-15T10:13:20.000Z","ok":true,"servedBy":"local-gateway"})");
  const std::string cookie = header_of(answer, "set-cookie");
  EXPECT_TRUE(cookie.starts_with("or_panel=pses_")) << cookie;
  EXPECT_EQ(header_of(answer, "cache-control"), "no-store");
  EXPECT_EQ(sessions(), 1u);
  // A number is redeemed as its JavaScript text and fails unless it is a live ticket.
  const auto numeric = renew(request_with("POST", {{"content-type", "application/json"}},
                                          R"({"ticket":1e21})"));
  EXPECT_EQ(numeric.status, 401u);
}

}  // namespace
}  // namespace local_gateway::panel
