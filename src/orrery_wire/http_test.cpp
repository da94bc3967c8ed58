#include "orrery_wire/http.hpp"

#include <atomic>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"

namespace orrery_wire::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using orrery_protocol::wire::WireErrorKind;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;

constexpr std::string_view kCredential = "tok-secret-123";

using orrery_testing::FakeClock;

// A client that records requests and answers 200 {} without any network.
class RecordingClient final : public CloudHttpClient {
public:
  asio::awaitable<std::expected<http_client::Response, http_client::HttpError>> perform(
      http_client::Request request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    http_client::Response response;
    response.status = 200;
    response.body = "{}";
    co_return response;
  }
  std::vector<http_client::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<http_client::Request> requests_;  // guarded by mutex_
};

class CloudTransport : public ::testing::Test {
protected:
  template <typename T>
  T run(asio::awaitable<T> work) {
    return orrery_testing::run_awaitable(io_, std::move(work), 20s);
  }
  CloudTarget target(std::string base) const { return {std::move(base), std::string(kCredential)}; }
  static RequestBudget budget(std::chrono::milliseconds d = 5s) {
    return RequestBudget::from_duration(d, base::system_clock());
  }

  asio::io_context io_;
  FakeCloud cloud_;
  OrreryCloudTransport transport_;
};

TEST_F(CloudTransport, SendsHeadersAndBodyAndReadsTheAnswer) {
  cloud_.answer(exact("POST", "/api/devices/dev%201/projection-runs/claim"),
                FakeResponse::json(200, R"({"runs":[1]})"));
  const auto worker = transport_.for_worker("node-7");
  const auto r =
      run(worker.claim_projection_runs(target(cloud_.base_url() + "//"), "dev 1", budget()));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, Json::parse(R"({"runs":[1]})"));
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.target, "/api/devices/dev%201/projection-runs/claim");
  EXPECT_EQ(req.header("authorization"), "Bearer tok-secret-123");
  EXPECT_EQ(req.header("x-orrery-hand-authorization-schema"), "orrery.hand-authorization.v1");
  EXPECT_EQ(req.header("x-orrery-worker-node-id"), "node-7");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, "{}");

  // Without a body and without a Worker id those headers are not sent.
  cloud_.answer(exact("GET", "/api/x"), FakeResponse::text(204, ""));
  const auto empty = run(
      transport_.json(target(cloud_.base_url() + "/"), "GET", "/api/x", std::nullopt, budget()));
  ASSERT_TRUE(empty.has_value()) << empty.error().display();
  EXPECT_EQ(*empty, Json::parse(R"({"raw":""})"));
  const auto get = cloud_.requests_to("/api/x").at(0);
  EXPECT_FALSE(get.has_header("content-type"));
  EXPECT_FALSE(get.has_header("x-orrery-worker-node-id"));
}

TEST_F(CloudTransport, TypedRoutesEncodeIdsAndBuildBodies) {
  cloud_.handle(orrery_testing::prefix("POST", "/api/"), [](const orrery_testing::FakeRequest& r) {
    if (r.path.ends_with("/results")) {
      return FakeResponse::json(200, R"({"leaseId":"l","callId":"c","status":"ok"})");
    }
    return FakeResponse::json(200, "{}");
  });
  const CloudTarget t = target(cloud_.base_url());
  ASSERT_TRUE(run(transport_.post_exchange(t, "a b/c", Json{{"k", 1}}, budget())).has_value());
  ASSERT_TRUE(run(transport_.post_progress(t, "s", "n1", Json::array({1}), budget())).has_value());
  const auto ack = run(transport_.deposit_result(t, "lease/1", Json{{"ok", true}}, budget()));
  ASSERT_TRUE(ack.has_value()) << ack.error().display();
  EXPECT_EQ(ack->call_id, "c");
  ASSERT_TRUE(
      run(transport_.report_projection_run(t, "d", "r/1", Json{{"x", 1}}, budget())).has_value());
  const auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/api/control-sessions/a%20b%2Fc/exchanges");
  EXPECT_EQ(requests[0].body, R"({"k":1})");
  EXPECT_EQ(requests[1].target, "/api/control-sessions/s/progress");
  EXPECT_EQ(requests[1].body, R"({"events":[1],"workerNodeId":"n1"})");
  EXPECT_EQ(requests[2].target, "/api/vuzed-avov/leases/lease/1/results");
  EXPECT_EQ(requests[2].body, R"({"envelope":{"ok":true}})");
  EXPECT_EQ(requests[3].target, "/api/devices/d/projection-runs/r%2F1/report");
}

TEST_F(CloudTransport, RefusalsMapByStatusAndNeverCarryTheCredential) {
  struct Case {
    std::string_view name;
    FakeResponse answer;
    std::string_view code;
    WireErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"html 500", FakeResponse::text(500, "<html>boom tok-secret-123</html>"), "relay_http",
       WireErrorKind::Protocol, "orrery request failed"},
      {"404 own code", FakeResponse::json(404, R"({"code":"lease_gone","error":"no lease"})"),
       "lease_gone", WireErrorKind::NotFound, "no lease"},
      {"401 empty code",
       FakeResponse::json(401, R"({"code":"","message":"bad token tok-secret-123"})"), "auth",
       WireErrorKind::Refused, "bad token ***"},
      {"403", FakeResponse::json(403, "{}"), "auth", WireErrorKind::Refused,
       "orrery request failed"},
      {"409", FakeResponse::json(409, R"({"message":"busy"})"), "conflict", WireErrorKind::Conflict,
       "busy"},
      {"410", FakeResponse::json(410, "{}"), "gone", WireErrorKind::Protocol,
       "orrery request failed"},
      {"empty error wins", FakeResponse::json(400, R"({"error":"","message":"m"})"), "relay_http",
       WireErrorKind::Protocol, ""},
      {"non-object JSON", FakeResponse::json(502, "[1,2]"), "relay_http", WireErrorKind::Protocol,
       "orrery request failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/api/refusal/" + std::to_string(n++);
    cloud_.answer(exact("POST", path), c.answer);
    const auto r =
        run(transport_.json(target(cloud_.base_url()), "POST", path, Json::object(), budget()));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().status, static_cast<std::uint16_t>(c.answer.status));
  }
}

TEST_F(CloudTransport, TransportFailuresTable) {
  // A port that nothing listens on: take one from a fake and stop it.
  std::string closed_base;
  {
    FakeCloud gone;
    closed_base = gone.base_url();
  }
  cloud_.stall(exact("POST", "/api/stall"));
  cloud_.close_without_answer(exact("POST", "/api/drop"));
  struct Case {
    std::string_view name;
    std::string base;
    std::string path;
    std::string credential;
    std::chrono::milliseconds budget;
    std::string_view code;
    WireErrorKind kind;
  };
  const Case cases[] = {
      {"client time-out", cloud_.base_url(), "/api/stall", "timed out", 300ms, "hand_timeout",
       WireErrorKind::Timeout},
      {"connection refused", closed_base, "/api/x", "127.0.0.1", 5000ms, "relay_unreachable",
       WireErrorKind::Unreachable},
      {"dropped connection", cloud_.base_url(), "/api/drop", std::string(kCredential), 5000ms,
       "relay_unreachable", WireErrorKind::Unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(transport_.json(CloudTarget{c.base, c.credential}, "POST", c.path,
                                       Json::object(), budget(c.budget)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_FALSE(r.error().status.has_value());
    EXPECT_FALSE(r.error().message.empty());
    EXPECT_EQ(r.error().message.find(c.credential), std::string::npos) << r.error().message;
    if (c.name != "dropped connection") {
      // The client's text named what the credential equals here, so it shows the mark.
      EXPECT_NE(r.error().message.find("***"), std::string::npos) << r.error().message;
    }
  }
}

TEST_F(CloudTransport, BudgetIsSpentBeforeSending) {
  FakeClock clock;
  const auto recorder = std::make_shared<RecordingClient>();
  const OrreryCloudTransport recorded(recorder);
  const CloudTarget t = target(cloud_.base_url());

  const RequestBudget spent = RequestBudget::from_duration(10ms, clock);
  clock.advance(10ms);
  EXPECT_TRUE(spent.expired());
  EXPECT_EQ(spent.remaining(), 0ns);
  const RequestBudget nineteen = RequestBudget::from_duration(19ms, clock);
  const RequestBudget twenty = RequestBudget::from_duration(20ms, clock);
  for (const RequestBudget& b : {spent, nineteen}) {
    const auto r = run(recorded.json(t, "POST", "/api/x", Json::object(), b));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "hand_timeout");
    EXPECT_EQ(r.error().kind, WireErrorKind::Timeout);
    EXPECT_EQ(r.error().message, "request budget expired before the Orrery call finished");
    EXPECT_FALSE(r.error().status.has_value());
    const auto admission = run(recorded.brain_hand_worker_admission(t, "n", Json::object(), b));
    ASSERT_FALSE(admission.has_value());
    EXPECT_EQ(admission.error().code, "hand_timeout");
  }
  EXPECT_TRUE(recorder->requests().empty());
  const auto ok = run(recorded.json(t, "POST", "/api/x", Json::object(), twenty));
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  ASSERT_EQ(recorder->requests().size(), 1u);
  EXPECT_EQ(recorder->requests()[0].timeout, 20ms);
  EXPECT_EQ(recorder->requests()[0].url, cloud_.base_url() + "/api/x");

  // The real client sends nothing for an expired budget either.
  const auto real = run(transport_.json(t, "POST", "/api/x", Json::object(), spent));
  EXPECT_FALSE(real.has_value());
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST(RequestBudget, HugeDurationsSaturateInsteadOfWrapping) {
  FakeClock clock;
  const auto unlimited = RequestBudget::from_duration(std::chrono::nanoseconds::max(), clock);
  EXPECT_FALSE(unlimited.expired());
  EXPECT_GT(unlimited.remaining(), std::chrono::hours(24 * 365));
  const auto long_ago = RequestBudget::from_duration(std::chrono::nanoseconds::min(), clock);
  EXPECT_TRUE(long_ago.expired());
  EXPECT_EQ(long_ago.remaining(), 0ns);
}

TEST_F(CloudTransport, CancellingTheCallAbandonsTheRequest) {
  cloud_.stall(exact("POST", "/api/slow"));
  asio::cancellation_signal signal;
  std::optional<std::expected<Json, orrery_protocol::wire::WireError>> outcome;
  asio::co_spawn(
      io_,
      transport_.json(target(cloud_.base_url()), "POST", "/api/slow", Json::object(), budget(20s)),
      asio::bind_cancellation_slot(
          signal.slot(),
          [&](std::exception_ptr, std::expected<Json, orrery_protocol::wire::WireError> r) {
            outcome = std::move(r);
          }));
  const auto started = std::chrono::steady_clock::now();
  while (cloud_.requests().empty() && std::chrono::steady_clock::now() - started < 10s) {
    io_.run_for(10ms);
  }
  ASSERT_EQ(cloud_.requests().size(), 1u);
  signal.emit(asio::cancellation_type::terminal);
  while (!outcome && std::chrono::steady_clock::now() - started < 10s) {
    io_.run_for(10ms);
  }
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().code, "relay_unreachable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(CloudTransport, WorkerAdmissionReturnsTheRawAnswer) {
  cloud_.answer(exact("POST", "/api/vuzed-avov/worker-admission"),
                FakeResponse::text(403, "denied \xFF raw"));
  const auto r = run(transport_.brain_hand_worker_admission(target(cloud_.base_url()), "node-1",
                                                            Json{{"a", 1}}, budget()));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "denied \xFF raw");
  const auto req = cloud_.requests().at(0);
  EXPECT_EQ(req.header("x-orrery-worker-node-id"), "node-1");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"a":1})");
}

TEST_F(CloudTransport, AnswersNestedTooDeepAreNotReadAsJson) {
  // Deeper documents would exhaust the stack of every recursive reader of the value (copies,
  // signatures, comparisons), so they come back as text like any other unreadable answer.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string limit = std::string(512, '[') + std::string(512, ']');
  const std::string over = std::string(513, '[') + std::string(513, ']');
  const std::string in_string = "[\"" + std::string(1000, '[') + "\"]";
  cloud_.answer(exact("GET", "/api/deep"), FakeResponse::json(200, deep));
  cloud_.answer(exact("GET", "/api/limit"), FakeResponse::json(200, limit));
  cloud_.answer(exact("GET", "/api/over"), FakeResponse::json(500, over));
  cloud_.answer(exact("GET", "/api/string"), FakeResponse::json(200, in_string));
  const auto get = [&](std::string path) {
    return run(
        transport_.json(target(cloud_.base_url()), "GET", std::move(path), std::nullopt, budget()));
  };
  const auto d = get("/api/deep");
  ASSERT_TRUE(d.has_value()) << d.error().display();
  ASSERT_TRUE(d->is_object());
  EXPECT_EQ(d->at("raw").get<std::string>(), deep);
  const auto l = get("/api/limit");
  ASSERT_TRUE(l.has_value()) << l.error().display();
  EXPECT_TRUE(l->is_array());
  const auto o = get("/api/over");
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().code, "relay_http");
  EXPECT_EQ(o.error().message, "orrery request failed");
  const auto s = get("/api/string");
  ASSERT_TRUE(s.has_value()) << s.error().display();
  EXPECT_EQ(*s, Json::array({std::string(1000, '[')}));
}

TEST_F(CloudTransport, AnswersAreReadLossilyAndDepositAcksChecked) {
  // A stray byte and a truncated sequence: one U+FFFD for each maximal ill-formed subpart.
  cloud_.answer(exact("GET", "/api/bytes"), FakeResponse::text(200, "ab\xFF\xE2\x82"));
  const auto raw =
      run(transport_.json(target(cloud_.base_url()), "GET", "/api/bytes", std::nullopt, budget()));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ((*raw)["raw"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");

  cloud_.answer(exact("POST", "/api/vuzed-avov/leases/l/results"),
                FakeResponse::json(200, R"({"leaseId":"l","status":"ok"})"));
  const auto ack =
      run(transport_.deposit_result(target(cloud_.base_url()), "l", Json::object(), budget()));
  ASSERT_FALSE(ack.has_value());
  EXPECT_EQ(ack.error().code, "invalid_response");
  EXPECT_EQ(ack.error().message, "receipt response: missing field `callId`");
  EXPECT_FALSE(ack.error().status.has_value());

  // The reader's text may quote the answer; the credential never survives into it.
  cloud_.answer(exact("POST", "/api/vuzed-avov/leases/echo/results"),
                FakeResponse::json(200, R"("echo tok-secret-123")"));
  const auto echoed =
      run(transport_.deposit_result(target(cloud_.base_url()), "echo", Json::object(), budget()));
  ASSERT_FALSE(echoed.has_value());
  EXPECT_EQ(echoed.error().code, "invalid_response");
  EXPECT_EQ(echoed.error().message,
            "receipt response: invalid type: string \"echo ***\", expected struct DepositAck");
}

TEST(PublicLeaseDecode, FormalAndLegacyAuthorization) {
  const Json base = Json::parse(
      R"({"id":"l1","handDeviceId":"d","workspaceRoot":"/w","epoch":4,"status":"active","extra":1})");
  const auto plain = decode_public_lease(base);
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  EXPECT_EQ(plain->epoch, 4);
  EXPECT_TRUE(plain->capabilities.empty());
  EXPECT_EQ(plain->authorization, nullptr);

  Json mixed = base;
  mixed["authorization"] = Json::parse(R"({"schema":"orrery.hand-authorization.v1","grants":[]})");
  Json formal = mixed;
  mixed["capabilities"] = Json::array();
  const auto m = decode_public_lease(mixed);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code, "authorization_invalid");
  EXPECT_EQ(m.error().message, "Cloud mixed formal and legacy authorization");
  const auto f = decode_public_lease(formal);
  ASSERT_TRUE(f.has_value()) << f.error().display();
  ASSERT_NE(f->authorization, nullptr);

  Json null_auth = base;
  null_auth["authorization"] = nullptr;
  const auto n = decode_public_lease(null_auth);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().code, "authorization_invalid");
  EXPECT_EQ(n.error().message, "invalid type: null, expected struct WireAuthorization");

  Json no_epoch = base;
  no_epoch.erase("epoch");
  EXPECT_EQ(decode_public_lease(no_epoch).error().message, "lease response: missing field `epoch`");
  const auto created = read_created_lease(Json{{"lease", base}, {"secret", "s"}});
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(created->lease.id, "l1");
  const auto claimed = read_claimed_calls(Json::array({base, Json::array({Json::object()})}));
  ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
  EXPECT_EQ(claimed->calls.size(), 1u);
  EXPECT_EQ(read_orrery_device(Json::object()).error().message, "missing field `id`");
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
  EXPECT_EQ(query_component("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("\xC3\xA9?&="), "%C3%A9%3F%26%3D");
}

TEST(MapTransportError, TimeOutsAndOthers) {
  const auto timeout = map_transport_error(
      http_client::make_http_error(http_client::HttpErrorCode::TimedOut, "waited for abc"), "abc");
  EXPECT_EQ(timeout.code, "hand_timeout");
  EXPECT_EQ(timeout.kind, WireErrorKind::Timeout);
  EXPECT_EQ(timeout.message, "waited for ***");
  const auto other = map_transport_error(
      http_client::make_http_error(http_client::HttpErrorCode::BodyTooLarge, "too big"), "");
  EXPECT_EQ(other.code, "relay_unreachable");
  EXPECT_EQ(other.kind, WireErrorKind::Unreachable);
  EXPECT_EQ(other.message, "too big");
}

}  // namespace
}  // namespace orrery_wire::http
