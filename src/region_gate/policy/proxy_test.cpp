#include "region_gate/policy/proxy.hpp"

#include <stdlib.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/run_program.hpp"

namespace region_gate::policy {
namespace {

TEST(ProxyForUrl, PicksTheFirstSetVariableInSchemeOrder) {
  struct Case {
    std::string_view name;
    std::string_view url;
    ProxyEnv env;
    std::optional<std::string> proxy;
  };
  const Case cases[] = {
      {"empty HTTPS_PROXY falls through",
       "https://api.example.test/v1",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:1"}},
       "http://lower:1"},
      {"https takes HTTP_PROXY last",
       "https://api.example.test/",
       {{"HTTP_PROXY", "http://h:1"}},
       "http://h:1"},
      {"ALL_PROXY before HTTP_PROXY for https",
       "https://api.example.test/",
       {{"HTTP_PROXY", "http://h:1"}, {"all_proxy", "socks5://a:1"}},
       "socks5://a:1"},
      {"http takes HTTPS_PROXY last",
       "http://api.example.test/",
       {{"HTTPS_PROXY", "http://s:1"}},
       "http://s:1"},
      {"http prefers HTTP_PROXY",
       "http://api.example.test/",
       {{"HTTPS_PROXY", "http://s:1"}, {"http_proxy", "http://h:1"}},
       "http://h:1"},
      {"value unchanged", "https://x.test/", {{"HTTPS_PROXY", " http://p:1 "}}, " http://p:1 "},
      {"none set", "https://x.test/", {{"OTHER", "http://p:1"}}, std::nullopt},
      {"unparseable url", "not a url", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt},
      {"no_proxy matches",
       "https://x.test/",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "x.test"}},
       std::nullopt},
      {"empty NO_PROXY falls back to no_proxy",
       "https://x.test/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "x.test"}},
       std::nullopt},
      {"NO_PROXY wins over no_proxy",
       "https://x.test/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}, {"no_proxy", "x.test"}},
       "http://p:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proxy_for_url(c.url, c.env), c.proxy);
  }
}

TEST(NoProxyMatches, ReadsEntriesAsCommandLineToolsDo) {
  struct Case {
    std::string_view url;
    std::string_view list;
    bool matches;
  };
  const Case cases[] = {
      {"https://example.test/", ".example.test", true},
      {"https://api.example.test/", ".example.test", true},
      {"https://example.test/", "*.example.test", true},
      {"https://api.example.test/", "*.example.test", true},
      {"https://api.example.test/", "example.test", true},
      {"https://badexample.test/", "example.test", false},
      {"https://badexample.test/", ".example.test", false},
      {"https://example.test/", "example.test:8443", false},
      {"https://example.test/", "example.test:443", true},
      {"https://example.test/", "example.test:0443", false},
      {"http://example.test/", "example.test:80", true},
      {"https://example.test:8443/", "example.test:8443", true},
      {"http://[::1]:8080/", "[::1]:8080", true},
      {"http://[::1]:8081/", "[::1]:8080", false},
      {"http://[::1]:8081/", "[::1]", true},
      {"http://[::1]/", "[::1]:", true},
      {"https://x.test/", " *", true},
      {"https://x.test/", "a.test, ,  X.TEST ", true},
      {"https://x.test/", "a.test,,b.test", false},
      {"https://x.test/", "", false},
      {"https://x.test/", ":443", false},
      {"https://x.test/", "x.test:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " / " + std::string(c.list));
    auto parsed = base::url::parse(c.url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(no_proxy_matches(*parsed, c.list), c.matches);
  }
}

TEST(ProcessProxyEnv, ReadsOnlyTheEightVariables) {
  ::setenv("HTTPS_PROXY", "http://p:1", 1);
  ::setenv("no_proxy", "", 1);
  ::setenv("all_proxy", "\xff", 1);
  ::unsetenv("http_proxy");
  const ProxyEnv env = process_proxy_env();
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("no_proxy");
  ::unsetenv("all_proxy");
  EXPECT_EQ(env.at("HTTPS_PROXY"), "http://p:1");
  EXPECT_EQ(env.at("no_proxy"), "");
  EXPECT_FALSE(env.contains("all_proxy"));
  EXPECT_FALSE(env.contains("http_proxy"));
  EXPECT_FALSE(env.contains("PATH"));
}

TEST(NetworkFingerprint, ChangesWithAddressesAndProxiesOnly) {
  const std::vector<InterfaceAddress> base_list = {
      {"eth0", "IPv4", "192.168.1.2", false},
      {"eth0", "IPv6", "fe80::1", false},
      {"lo", "IPv4", "127.0.0.1", true},
  };
  const ProxyEnv no_env;
  const std::string fp = network_fingerprint(base_list, no_env);
  EXPECT_EQ(fp.size(), 24u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::vector<InterfaceAddress> reordered(base_list.rbegin(), base_list.rend());
  std::vector<InterfaceAddress> other_loopback = base_list;
  other_loopback[2].address = "127.0.0.2";
  std::vector<InterfaceAddress> added = base_list;
  added.push_back({"wlan0", "IPv4", "10.0.0.5", false});
  std::vector<InterfaceAddress> changed = base_list;
  changed[0].address = "192.168.1.3";

  EXPECT_EQ(network_fingerprint(reordered, no_env), fp);
  EXPECT_EQ(network_fingerprint(other_loopback, no_env), fp);
  EXPECT_EQ(network_fingerprint(base_list, {{"HTTPS_PROXY", ""}}), fp);
  EXPECT_EQ(network_fingerprint(base_list, {{"OTHER", "x"}}), fp);
  EXPECT_NE(network_fingerprint(added, no_env), fp);
  EXPECT_NE(network_fingerprint(changed, no_env), fp);
  EXPECT_NE(network_fingerprint(base_list, {{"HTTPS_PROXY", "http://p:1"}}), fp);
  EXPECT_NE(network_fingerprint(base_list, {{"no_proxy", "x"}}), fp);
  EXPECT_NE(network_fingerprint({}, no_env), fp);
}

TEST(NetworkFingerprint, HashesTheDocumentedLines) {
  // sha256("eth0|IPv4|192.168.1.2\nHTTPS_PROXY=\nhttps_proxy=\nHTTP_PROXY=\nhttp_proxy=\n"
  //        "ALL_PROXY=\nall_proxy=\nNO_PROXY=\nno_proxy=x"), first 24 hex digits.
  EXPECT_EQ(network_fingerprint({{"eth0", "IPv4", "192.168.1.2", false}}, {{"no_proxy", "x"}}),
            "ac71ff5c5ac7ab993eb6fe9d");
}

TEST(HashEgressIp, HashesTheAddressTextUnchanged) {
  const auto plain = hash_egress_ip("203.0.113.7");
  const auto blank = hash_egress_ip(" 203.0.113.7");
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(blank.has_value());
  EXPECT_NE(*plain, *blank);
  EXPECT_TRUE(plain->starts_with("sha256:"));
  EXPECT_EQ(plain->size(), 7u + 16u);
  // sha256("orrery-brain-region:203.0.113.7"), first 16 hex digits.
  EXPECT_EQ(*plain, "sha256:75f4f7439d72a5dc");
  EXPECT_FALSE(hash_egress_ip("").has_value());
  EXPECT_FALSE(hash_egress_ip(std::nullopt).has_value());
}

// The interface list agrees with iproute2's view: every address of an interface that is up
// with its link up, and no other.
TEST(HostInterfaces, AgreesWithIpAddress) {
  orrery_testing::ProgramOptions options;
  options.args = {"-j", "address"};
  const auto result = orrery_testing::run_program("ip", options);
  if (!result.started || result.exit_code != 0) {
    GTEST_SKIP() << "ip (iproute2) is not available: " << result.start_error;
  }
  const auto doc = nlohmann::json::parse(result.out, nullptr, false);
  ASSERT_TRUE(doc.is_array());
  using Row = std::tuple<std::string, std::string, std::string, bool>;
  std::set<Row> expected;
  for (const auto& link : doc) {
    const auto flags = link.value("flags", std::vector<std::string>{});
    auto has = [&](std::string_view f) {
      return std::find(flags.begin(), flags.end(), f) != flags.end();
    };
    if (!has("UP") || !has("LOWER_UP")) {
      continue;
    }
    for (const auto& info : link.value("addr_info", nlohmann::json::array())) {
      const std::string family = info.value("family", "");
      if (family != "inet" && family != "inet6") {
        continue;
      }
      // IPv4 addresses carry their label (an alias such as eth0:1) as the interface name.
      const std::string name = family == "inet" ? info.value("label", link.value("ifname", ""))
                                                : link.value("ifname", "");
      expected.emplace(name, family == "inet" ? "IPv4" : "IPv6", info.value("local", ""),
                       has("LOOPBACK"));
    }
  }
  std::set<Row> got;
  for (const InterfaceAddress& a : host_interfaces()) {
    got.emplace(a.name, a.family, a.address, a.internal);
  }
  EXPECT_EQ(got, expected);
}

TEST(EgressRoute, ObservableOnlyDirectAndHttpProxies) {
  struct Case {
    std::string_view name;
    std::optional<std::string> proxy;
    std::optional<std::string> route;
    bool observable;
  };
  const Case cases[] = {
      {"no proxy is direct", std::nullopt, std::nullopt, true},
      {"an empty proxy is direct", "", std::nullopt, true},
      {"http proxy", "http://127.0.0.1:3128", "http://127.0.0.1:3128", true},
      {"https proxy", "https://proxy.example.test", "https://proxy.example.test", true},
      {"upper-case scheme reads as http", "HTTP://proxy:1", "HTTP://proxy:1", true},
      {"socks5", "socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", false},
      {"socks5h", "socks5h://proxy:1080", "socks5h://proxy:1080", false},
      {"unparsable", "proxy:3128", "proxy:3128", false},
      {"no scheme at all", "127.0.0.1:3128", "127.0.0.1:3128", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EgressRoute route = EgressRoute::from_proxy(c.proxy);
    EXPECT_EQ(route.proxy, c.route);
    EXPECT_EQ(route.is_observable(), c.observable);
  }
  EXPECT_EQ(EgressRoute::from_proxy(""), EgressRoute{});
  EXPECT_NE(EgressRoute::from_proxy("http://a:1"), EgressRoute::from_proxy("http://a:2"));
}

}  // namespace
}  // namespace region_gate::policy
