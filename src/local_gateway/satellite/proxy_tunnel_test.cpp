#include "local_gateway/satellite/proxy_tunnel.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "http_client/client.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_ca.hpp"
#include "testing/tinyproxy.hpp"

namespace local_gateway::satellite::proxy_tunnel {
namespace {

std::string basic(std::string_view user_password) {
  return "Basic " + base::base64::encode(user_password);
}

TEST(ProxyTunnel, ChecksTheProxyUrl) {
  struct Case {
    std::string_view name;
    std::string_view url;
    std::string_view refusal;  // empty: accepted
    std::string_view proxy_url = {};
    std::optional<std::string> authorization = std::nullopt;
  };
  const Case cases[] = {
      {"capital scheme", "HTTP://proxy:3128", kNotPlainHttp},
      {"https proxy", "https://proxy:3128", kNotPlainHttp},
      {"socks proxy", "socks5://proxy:1080", kNotPlainHttp},
      {"bare scheme", "http://", kHostOrPortNotPlain},
      {"path", "http://proxy:3128/x", kHostOrPortNotPlain},
      {"query", "http://proxy:3128?x", kHostOrPortNotPlain},
      {"fragment", "http://proxy#x", kHostOrPortNotPlain},
      {"two slashes", "http://proxy:3128//", kHostOrPortNotPlain},
      {"IPv6", "http://[::1]:3128", kHostOrPortNotPlain},
      {"port 65536", "http://proxy:65536", kHostOrPortNotPlain},
      {"empty port", "http://proxy:", kHostOrPortNotPlain},
      {"six-digit port", "http://proxy:003128", kHostOrPortNotPlain},
      {"bad port before bad credentials", "http://a b@proxy:x", kHostOrPortNotPlain},
      {"hash in credentials", "http://u#1:p@proxy", kCredentialsNotPlain},
      {"space in credentials", "http://u p@proxy", kCredentialsNotPlain},
      {"backslash in credentials", "http://u\\p@proxy", kCredentialsNotPlain},
      {"credentials on a bad IPv4 host", "http://u:p@1.2.3.256", kUrlDoesNotParse},
      {"stray percent", "http://u:p%zz@proxy", kCredentialsUriError},
      {"bad UTF-8 escape", "http://u%C3:p@proxy", kCredentialsUriError},
      {"plain host and port", "http://proxy.corp:3128", "", "http://proxy.corp:3128"},
      {"trailing slash", "http://proxy:3128/", "", "http://proxy:3128"},
      {"port 0", "http://proxy:0", "", "http://proxy:0"},
      {"port 65535", "http://proxy:65535", "", "http://proxy:65535"},
      {"leading zeros kept", "http://proxy:00080", "", "http://proxy:00080"},
      {"no port", "http://10.0.0.1", "", "http://10.0.0.1"},
      {"user and password", "http://alice:s3cret@proxy:3128/", "", "http://proxy:3128",
       basic("alice:s3cret")},
      {"escaped plus and literal plus", "http://a%2Bb:c+d@proxy", "", "http://proxy",
       basic("a+b:c+d")},
      {"split at the last at-sign", "http://us@er:pw@proxy", "", "http://proxy",
       basic("us@er:pw")},
      {"empty user and password", "http://:@proxy", "", "http://proxy"},
      {"empty user with a password", "http://:pw@proxy", "", "http://proxy", basic(":pw")},
      {"user without password", "http://bob@proxy", "", "http://proxy", basic("bob:")},
      {"escaped UTF-8", "http://%C3%A9:x@proxy", "", "http://proxy", basic("\xC3\xA9:x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = tunnel(c.url);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(result.has_value()) << result->proxy_url;
      EXPECT_EQ(result.error(), c.refusal);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->proxy_url, c.proxy_url);
    EXPECT_EQ(result->proxy_authorization, c.authorization);
  }
}

TEST(ProxyTunnel, ClientProxyRefusesBadHostsAndHeaderValues) {
  const auto bad_host = ProxyTunnel{"http://1.2.3.256:8080", std::nullopt}.client_proxy();
  ASSERT_FALSE(bad_host.has_value());
  EXPECT_EQ(bad_host.error(), "invalid IPv4 address");
  for (const std::string& bad : {std::string("Basic a\nb"), std::string("Basic \x7f"),
                                std::string("Basic \x01")}) {
    SCOPED_TRACE(bad);
    const auto refused = ProxyTunnel{"http://proxy:1", bad}.client_proxy();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "failed to parse header value");
  }
  const auto tab = ProxyTunnel{"http://proxy:1", "Basic\tx"}.client_proxy();
  ASSERT_TRUE(tab.has_value()) << tab.error();
  http_client::Request request;
  tab->apply(request);
  EXPECT_EQ(request.proxy, "http://proxy:1");
  EXPECT_EQ(request.proxy_authorization, "Basic\tx");
}

// Through a real proxy that asks for Basic credentials: refused without them, plain http and
// an https tunnel pass with the setting made from a proxy URL carrying them.
TEST(ProxyTunnel, CarriesTrafficThroughARealProxy) {
  orrery_testing::TempDir dir;
  orrery_testing::Tinyproxy proxy(dir.path(), orrery_testing::ProxyUser{"alice", "s3cret"});
  orrery_testing::FakeCloud plain;
  plain.answer(orrery_testing::exact("GET", "/v1/ping"),
               orrery_testing::FakeResponse::text(200, "plain pong"));
  const auto certs = orrery_testing::make_test_certificates(dir.path(), {"127.0.0.1"});
  orrery_testing::FakeCloud tls(
      orrery_testing::FakeCloudOptions{orrery_testing::FakeCloudTls{certs.cert_file, certs.key_file}});
  tls.answer(orrery_testing::exact("GET", "/v1/ping"),
             orrery_testing::FakeResponse::text(200, "tls pong"));

  http_client::Request request;
  request.url = plain.base_url() + "/v1/ping";
  request.timeout = std::chrono::seconds(10);
  request.proxy = proxy.url();
  const auto refused = http_client::perform(request);
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ(refused->status, 407);
  EXPECT_TRUE(plain.requests().empty());

  const auto checked =
      tunnel(fmt::format("http://al%69ce:s3cret@127.0.0.1:{}/", proxy.port()));
  ASSERT_TRUE(checked.has_value()) << checked.error();
  const auto setting = checked->client_proxy();
  ASSERT_TRUE(setting.has_value()) << setting.error();
  setting->apply(request);
  const auto via_plain = http_client::perform(request);
  ASSERT_TRUE(via_plain.has_value()) << via_plain.error().message;
  EXPECT_EQ(via_plain->status, 200);
  EXPECT_EQ(via_plain->body, "plain pong");
  // requests() returns a copy: keep it alive while its headers are walked.
  const auto plain_requests = plain.requests();
  ASSERT_EQ(plain_requests.size(), 1u);
  // The credential is for the proxy only.
  for (const auto& [name, value] : plain_requests.front().headers) {
    EXPECT_NE(name, "proxy-authorization");
  }

  request.url = fmt::format("https://127.0.0.1:{}/v1/ping", tls.port());
  request.ca_file = certs.ca_file.string();
  const auto via_tunnel = http_client::perform(request);
  ASSERT_TRUE(via_tunnel.has_value()) << via_tunnel.error().message;
  EXPECT_EQ(via_tunnel->status, 200);
  EXPECT_EQ(via_tunnel->body, "tls pong");
  EXPECT_NE(proxy.log().find(fmt::format("CONNECT 127.0.0.1:{}", tls.port())), std::string::npos)
      << proxy.log();
}

}  // namespace
}  // namespace local_gateway::satellite::proxy_tunnel
