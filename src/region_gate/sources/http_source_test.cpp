#include "region_gate/sources/http_source.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "http_client/async_client.hpp"
#include "region_gate/access.hpp"
#include "testing/scoped_env.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/gate.hpp"
#include "region_gate/sources/host_observer.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "testing/tinyproxy.hpp"

namespace region_gate::sources {
namespace {

using namespace std::chrono_literals;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;
using verdict::SourceOutcome;

constexpr std::string_view kTracePath = "/cdn-cgi/trace";
constexpr std::string_view kJsonPath = "/json";
constexpr std::string_view kEchoRoute = "/api/brain-region/echo";
// The name the test certificate and the fake resolver know; the system resolver does not, so a
// request that reaches the fake by it went through the pinned address.
constexpr std::string_view kTestHost = "trace.test";

bool loopback_or_public(std::string_view address) {
  return address.starts_with("127.") || policy::public_provider_address(address);
}

// Name-to-addresses table standing in for the system resolver; counts lookups.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> names;
  std::shared_ptr<int> lookups = std::make_shared<int>(0);

  Resolver resolver() const {
    return
        [names = names, lookups = lookups](
            const std::string& host, std::uint16_t,
            std::chrono::milliseconds) -> std::expected<std::vector<std::string>, ResolveFailure> {
          ++*lookups;
          const auto it = names.find(host);
          if (it == names.end()) {
            return std::unexpected(ResolveFailure{false, "unknown name"});
          }
          return it->second;
        };
  }
};

class RegionSources : public ::testing::Test {
protected:
  RegionSources()
      : certs_(orrery_testing::make_test_certificates(dir_.path(),
                                                      {std::string(kTestHost), "127.0.0.1"})),
        tls_(orrery_testing::FakeCloudOptions{
            orrery_testing::FakeCloudTls{certs_.cert_file, certs_.key_file}}) {
    resolver_.names[std::string(kTestHost)] = {"127.0.0.1"};
    resolver_.names["127.0.0.1"] = {"127.0.0.1"};
  }

  std::shared_ptr<const Network> network(AddressTest test = loopback_or_public) const {
    auto network = std::make_shared<Network>();
    network->resolve = resolver_.resolver();
    network->address_allowed = std::move(test);
    network->ca_file = certs_.ca_file.string();
    network->client = client_;
    return network;
  }

  // The TLS fake's URL by the test name (or any other host text).
  std::string tls_url(std::string_view path, std::string_view host = kTestHost) const {
    return fmt::format("https://{}:{}{}", host, tls_.port(), path);
  }

  Endpoints endpoints() const { return Endpoints{tls_url(kTracePath), tls_url(kJsonPath)}; }

  SourceOutcome observe(const HttpEgressSource& source,
                        egress_source::ObservationContext context = {}) {
    return orrery_testing::run_awaitable(io_, source.observe(std::move(context)));
  }

  SourceOutcome observe_trace(std::optional<std::string> url,
                              bool check,
                              std::optional<std::string> proxy = std::nullopt,
                              std::chrono::milliseconds timeout = 4000ms) {
    const HttpEgressSource source(SourceKind::CloudflareTrace, std::move(url), check, network(),
                                  endpoints());
    egress_source::ObservationContext context;
    context.route.proxy = std::move(proxy);
    context.timeout = timeout;
    return observe(source, std::move(context));
  }

  orrery_testing::TempDir dir_;
  orrery_testing::TestCertificates certs_;
  FakeCloud tls_;
  FakeResolver resolver_;
  std::shared_ptr<http_client::AsyncClient> client_ = std::make_shared<http_client::AsyncClient>(
      http_client::AsyncClient::Options{.threads = 4, .pool_connections = false});
  boost::asio::io_context io_;
};

const verdict::ParsedAnswer* answer_of(const SourceOutcome& outcome) {
  const auto* answer = std::get_if<SourceOutcome::Answer>(&outcome.value);
  return answer == nullptr ? nullptr : &answer->answer;
}

TEST_F(RegionSources, EachKindReadsItsAnswerOverTls) {
  struct Case {
    std::string_view name;
    SourceKind kind;
    std::string path;
    FakeResponse response;
    std::optional<std::string> country;
    bool anonymizer;
    bool unavailable;
  };
  const Case cases[] = {
      {"trace warp off", SourceKind::CloudflareTrace, std::string(kTracePath),
       FakeResponse::text(200, "ip=203.0.113.9\nloc=US\nwarp=off\n"), "US", false, false},
      {"trace warp on", SourceKind::CloudflareTrace, std::string(kTracePath),
       FakeResponse::text(200, "loc=US\nwarp=on\n"), "US", true, false},
      {"trace warp plus", SourceKind::CloudflareTrace, std::string(kTracePath),
       FakeResponse::text(200, "loc=US\nwarp=plus\n"), "US", true, false},
      {"trace loc with spaces", SourceKind::CloudflareTrace, std::string(kTracePath),
       FakeResponse::text(200, "loc= us \nwarp=off"), "us", false, false},
      {"trace without loc", SourceKind::CloudflareTrace, std::string(kTracePath),
       FakeResponse::text(200, "ip=203.0.113.9\nwarp=off"), std::nullopt, false, false},
      {"ipinfo vpn as text", SourceKind::Ipinfo, std::string(kJsonPath),
       FakeResponse::json(200, R"({"country":"US","privacy":{"vpn":"true"}})"), "US", false, false},
      {"echo resolver none", SourceKind::OrreryEcho, std::string(kEchoRoute),
       FakeResponse::json(200, R"({"country":"US","resolver":"none"})"), std::nullopt, false, true},
  };
  const std::string cloud_endpoint = tls_url("/some/base?q=1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls_.answer(exact("GET", c.path), c.response);
    const std::size_t before = tls_.requests_to(c.path).size();
    const HttpEgressSource source(c.kind, std::nullopt, true, network(), endpoints());
    egress_source::ObservationContext context;
    context.cloud_endpoint = cloud_endpoint;
    const auto outcome = observe(source, context);
    const auto* answer = answer_of(outcome);
    ASSERT_NE(answer, nullptr) << "outcome index " << outcome.value.index();
    EXPECT_EQ(answer->country, c.country);
    EXPECT_EQ(answer->anonymizer, c.anonymizer);
    EXPECT_EQ(answer->unavailable, c.unavailable);
    const auto requests = tls_.requests_to(c.path);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().header("accept"), "*/*");
  }
}

TEST_F(RegionSources, EchoWithoutCloudEndpointSendsNothing) {
  const HttpEgressSource source(SourceKind::OrreryEcho, std::nullopt, true, network(), endpoints());
  egress_source::ObservationContext no_endpoint;
  egress_source::ObservationContext bad_endpoint;
  bad_endpoint.cloud_endpoint = "not a url";
  for (const auto& context : {no_endpoint, bad_endpoint}) {
    EXPECT_TRUE(std::holds_alternative<SourceOutcome::Unavailable>(observe(source, context).value));
  }
  EXPECT_TRUE(tls_.requests().empty());
  EXPECT_EQ(*resolver_.lookups, 0);
}

TEST_F(RegionSources, FetchFailures) {
  const std::string sixteen_mib(kSourceMaxBody, 'a');
  tls_.answer(exact("GET", "/moved"),
              FakeResponse{302, {{"Location", tls_url("/target")}}, "loc=US"});
  tls_.answer(exact("GET", "/target"), FakeResponse::text(200, "loc=US"));
  tls_.answer(exact("GET", "/huge"), FakeResponse::text(200, std::string(17u << 20, 'a')));
  tls_.answer(exact("GET", "/limit"), FakeResponse::text(200, "loc=US\n" + sixteen_mib.substr(7)));
  tls_.answer(exact("GET", "/over"), FakeResponse::text(200, sixteen_mib + "a"));
  tls_.answer(exact("GET", "/busy"), FakeResponse::text(503, "busy"));
  tls_.stall(exact("GET", "/stall"));
  tls_.close_without_answer(exact("GET", "/drop"));
  enum class Want { Answer, Failed, Timeout, Status503 };
  struct Case {
    std::string_view path;
    Want want;
  };
  const Case cases[] = {
      {"/moved", Want::Failed},   {"/huge", Want::Failed},   {"/limit", Want::Answer},
      {"/over", Want::Failed},    {"/stall", Want::Timeout}, {"/drop", Want::Failed},
      {"/busy", Want::Status503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto outcome = observe_trace(tls_url(c.path), true, std::nullopt, 500ms);
    switch (c.want) {
      case Want::Answer:
        ASSERT_NE(answer_of(outcome), nullptr);
        EXPECT_EQ(answer_of(outcome)->country, "US");
        break;
      case Want::Failed:
        EXPECT_TRUE(std::holds_alternative<SourceOutcome::Failed>(outcome.value));
        break;
      case Want::Timeout:
        EXPECT_TRUE(std::holds_alternative<SourceOutcome::Timeout>(outcome.value));
        break;
      case Want::Status503: {
        const auto* status = std::get_if<SourceOutcome::HttpStatus>(&outcome.value);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->status, 503);
        break;
      }
    }
  }
  EXPECT_TRUE(tls_.requests_to("/target").empty()) << "a redirect was followed";
}

TEST_F(RegionSources, RefusedDestinationsSendNothing) {
  FakeCloud plain;
  plain.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=US"));
  tls_.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=US"));
  resolver_.names["private.test"] = {"10.0.0.5"};
  resolver_.names["mixed.test"] = {"93.184.216.34", "192.168.1.2"};
  resolver_.names["empty.test"] = {};
  struct Case {
    std::string_view name;
    std::string url;
  };
  const Case cases[] = {
      {"private address", tls_url(kTracePath, "private.test")},
      {"public plus private", tls_url(kTracePath, "mixed.test")},
      {"no address", tls_url(kTracePath, "empty.test")},
      {"unknown name", tls_url(kTracePath, "unknown.test")},
      {"plain http", fmt::format("http://127.0.0.1:{}{}", plain.port(), kTracePath)},
      {"user", fmt::format("https://user@{}:{}{}", kTestHost, tls_.port(), kTracePath)},
      {"user and password",
       fmt::format("https://user:pw@{}:{}{}", kTestHost, tls_.port(), kTracePath)},
      {"fragment", tls_url(std::string(kTracePath) + "#frag")},
      {"not a URL", "trace.test/cdn-cgi/trace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The real public-address test: loopback is not public either.
    const HttpEgressSource source(SourceKind::CloudflareTrace, c.url, true,
                                  network(policy::public_provider_address));
    EXPECT_TRUE(std::holds_alternative<SourceOutcome::Failed>(observe(source).value));
  }
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(tls_.requests().empty());
}

TEST_F(RegionSources, DirectConnectionGoesToTheFirstCheckedAddress) {
  tls_.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=US"));
  // Only 127.0.0.1 listens; a connection to the second address would fail.
  resolver_.names[std::string(kTestHost)] = {"127.0.0.1", "127.0.0.2"};
  const auto outcome = observe_trace(std::nullopt, true);
  ASSERT_NE(answer_of(outcome), nullptr);
  EXPECT_EQ(*resolver_.lookups, 1);
  // Without the check nothing pins the name, and the system resolver does not know it.
  EXPECT_TRUE(
      std::holds_alternative<SourceOutcome::Failed>(observe_trace(std::nullopt, false).value));
}

TEST_F(RegionSources, LookupPastTheTimeOutIsATimeout) {
  tls_.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=US"));
  auto slow = std::make_shared<Network>(*network());
  slow->resolve =
      [](const std::string&, std::uint16_t,
         std::chrono::milliseconds) -> std::expected<std::vector<std::string>, ResolveFailure> {
    return std::unexpected(ResolveFailure{true, "timed out"});
  };
  const HttpEgressSource source(SourceKind::CloudflareTrace, std::nullopt, true, slow, endpoints());
  EXPECT_TRUE(std::holds_alternative<SourceOutcome::Timeout>(observe(source).value));
  EXPECT_TRUE(tls_.requests().empty());
}

// The gate drops a source that outlives its deadline by cancelling it; the stalled request must
// end then, not at the source's own time-out.
TEST_F(RegionSources, CancelledObservationEndsSoon) {
  using namespace boost::asio::experimental::awaitable_operators;
  tls_.stall(exact("GET", std::string(kTracePath)));
  const HttpEgressSource source(SourceKind::CloudflareTrace, std::nullopt, true, network(),
                                endpoints());
  egress_source::ObservationContext context;
  context.timeout = 20s;
  auto race = [&]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
    auto first = co_await (source.observe(context) || timer.async_wait(boost::asio::use_awaitable));
    co_return first.index() == 1;
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(orrery_testing::run_awaitable(io_, race(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(SystemResolve, ResolvesAddressLiteralsAndLocalhost) {
  const auto literal = system_resolve("127.0.0.1", 443, 2000ms);
  ASSERT_TRUE(literal.has_value()) << literal.error().detail;
  EXPECT_EQ(*literal, std::vector<std::string>{"127.0.0.1"});
  const auto v6 = system_resolve("::1", 443, 2000ms);
  ASSERT_TRUE(v6.has_value()) << v6.error().detail;
  EXPECT_EQ(*v6, std::vector<std::string>{"::1"});
  const auto bad = system_resolve("no-such-host.invalid", 443, 2000ms);
  EXPECT_FALSE(bad.has_value());
}

TEST(ProductionSources, OneCheckedTraceSource) {
  const auto sources = production_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources.front()->id(), "cloudflare-trace");
  EXPECT_EQ(kCloudflareTraceUrl, "https://www.cloudflare.com/cdn-cgi/trace");
}

class ProxyRoute : public RegionSources {
protected:
  orrery_testing::Tinyproxy proxy_{dir_.path()};
};

TEST_F(ProxyRoute, GetAndConnectReachTheFakeThroughTheProxy) {
  FakeCloud plain;
  plain.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=DE\nwarp=off"));
  tls_.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=FR\nwarp=off"));

  const auto get = observe_trace(fmt::format("http://127.0.0.1:{}{}", plain.port(), kTracePath),
                                 false, proxy_.url());
  ASSERT_NE(answer_of(get), nullptr);
  EXPECT_EQ(answer_of(get)->country, "DE");
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_NE(plain.requests().front().header("via").find("tinyproxy"), std::string::npos);

  // Checked https through the proxy: the tunnel goes to the URL's host, not to a pinned one.
  const auto connect = observe_trace(tls_url(kTracePath, "127.0.0.1"), true, proxy_.url());
  ASSERT_NE(answer_of(connect), nullptr);
  EXPECT_EQ(answer_of(connect)->country, "FR");
  EXPECT_NE(proxy_.log().find(fmt::format("CONNECT 127.0.0.1:{}", tls_.port())), std::string::npos)
      << proxy_.log();

  proxy_.stop();
  const auto stopped = observe_trace(tls_url(kTracePath, "127.0.0.1"), true, proxy_.url());
  EXPECT_TRUE(std::holds_alternative<SourceOutcome::Failed>(stopped.value));
  EXPECT_EQ(tls_.requests().size(), 1u);
}

TEST_F(ProxyRoute, DirectRouteIgnoresProxyVariables) {
  FakeCloud plain;
  plain.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=DE"));
  tls_.answer(exact("GET", std::string(kTracePath)), FakeResponse::text(200, "loc=FR"));
  orrery_testing::ScopedEnv env;
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    env.set(name, proxy_.url());
  }
  env.unset("NO_PROXY");
  env.unset("no_proxy");
  const auto plain_outcome =
      observe_trace(fmt::format("http://127.0.0.1:{}{}", plain.port(), kTracePath), false);
  const auto tls_outcome = observe_trace(std::nullopt, true);
  ASSERT_NE(answer_of(plain_outcome), nullptr);
  ASSERT_NE(answer_of(tls_outcome), nullptr);
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_FALSE(plain.requests().front().has_header("via"));
  EXPECT_EQ(proxy_.log().find("CONNECT 127"), std::string::npos) << proxy_.log();
}

TEST_F(RegionSources, HostObserverVerifiesOnlyAPlainTrace) {
  tls_.answer(exact("GET", "/de"), FakeResponse::text(200, "ip=203.0.113.9\nloc=DE\nwarp=off"));
  tls_.answer(exact("GET", "/xx"), FakeResponse::text(200, "ip=203.0.113.9\nloc=XX\nwarp=off"));
  tls_.answer(exact("GET", "/big"),
              FakeResponse::text(
                  200, "ip=203.0.113.9\nloc=DE\nwarp=off\n" + std::string(kHostTraceMaxBody, 'x')));
  tls_.answer(exact("GET", "/moved"), FakeResponse{302, {{"Location", tls_url("/de")}}, ""});
  struct Case {
    std::string_view path;
    std::optional<std::string> country;  // verified with this country
    bool failed;
  };
  const Case cases[] = {
      {"/de", "DE", false},
      {"/xx", std::nullopt, false},
      {"/big", std::nullopt, true},
      {"/moved", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CloudflareHostObserver observer(tls_url(c.path), true, network());
    const auto observed = orrery_testing::run_awaitable(io_, observer.observe({}));
    if (c.failed) {
      ASSERT_FALSE(observed.has_value());
      EXPECT_EQ(observed.error(), "observation failed");
      continue;
    }
    ASSERT_TRUE(observed.has_value()) << observed.error();
    EXPECT_EQ(observed->country, c.country);
    EXPECT_EQ(observed->verified, c.country.has_value());
  }
  EXPECT_EQ(tls_.requests_to("/de").size(), 1u) << "the redirect was followed";
  resolver_.names["private.test"] = {"10.0.0.5"};
  const CloudflareHostObserver refused(tls_url("/de", "private.test"), true,
                                       network(policy::public_provider_address));
  EXPECT_FALSE(orrery_testing::run_awaitable(io_, refused.observe({})).has_value());
}

// A non-blocking loopback listener standing in for a SOCKS proxy: it never answers, and tells
// whether anyone connected.
class SilentListener {
public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd_.valid() || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Whether a connection is waiting to be accepted.
  [[nodiscard]] bool connected() const {
    base::UniqueFd accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.valid() || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

private:
  base::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// Admission over the real sources and observer: a SOCKS route cannot be observed, so a Derod
// launch through it is refused before anything is sent, and a launch that is not a Derod decides
// the proxy side on an empty observation; neither touches the proxy.
TEST_F(RegionSources, SocksRouteIsUnobservableAndSendsNothingThroughIt) {
  tls_.answer(exact("GET", std::string(kTracePath)),
              FakeResponse::text(200, "ip=203.0.113.9\nloc=US\nwarp=off"));
  SilentListener socks;
  const std::string proxy = fmt::format("socks5://127.0.0.1:{}", socks.port());
  struct Case {
    std::string_view name;
    bool brain;
    std::string code;
    std::size_t requests;  // to the fake (the host observation of the direct route)
  };
  const Case cases[] = {
      {"Derod launch", true, "BRAIN_REGION_UNVERIFIED", 0},
      {"launch that is not a Derod", false, "AI_REGION_UNVERIFIED", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = tls_.requests().size();
    gate::GateHooks hooks;
    hooks.fingerprint = [] { return std::string("fp"); };
    auto gate = gate::BrainRegionGate::create(
        {std::make_shared<const HttpEgressSource>(SourceKind::CloudflareTrace, std::nullopt, true,
                                                  network(), endpoints())},
        gate::GateConfig::defaults(), hooks);
    auto authority = access::AiAccessAuthority::create(
        std::make_shared<const CloudflareHostObserver>(tls_url(kTracePath), true, network()),
        gate);
    launch::LaunchRequest request;
    request.provider = "openai";
    request.endpoint = "https://api.openai.com/v1";
    request.api = true;
    request.brain = c.brain;
    request.env = {{"HTTPS_PROXY", proxy}};
    auto refused = orrery_testing::run_awaitable(io_, authority->assert_launch(request));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error::refusal_code_text(refused.error().code), c.code);
    EXPECT_EQ(refused.error().reason, "proxy_unobservable");
    EXPECT_EQ(tls_.requests().size() - before, c.requests);
    EXPECT_FALSE(socks.connected());
  }
}

}  // namespace
}  // namespace region_gate::sources
