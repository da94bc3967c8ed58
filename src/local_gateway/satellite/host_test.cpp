#include "local_gateway/satellite/host.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::host {
namespace {

std::vector<InterfaceAddress> external(const std::vector<std::string>& list) {
  std::vector<InterfaceAddress> out;
  for (const std::string& a : list) {
    out.push_back({.address = a, .ipv4 = true, .internal = false});
  }
  return out;
}

TEST(LocalNetworkAddresses, KeepsPrivateAddressesInByteOrder) {
  struct Case {
    std::string_view name;
    std::vector<InterfaceAddress> input;
    std::vector<std::string> expected;
  };
  std::vector<InterfaceAddress> mixed =
      external({"10.0.0.5", "192.168.1.20", "172.20.3.4", "172.32.0.1", "8.8.8.8"});
  mixed.push_back({.address = "127.0.0.1", .ipv4 = true, .internal = true});
  mixed.push_back({.address = "10.9.9.9", .ipv4 = true, .internal = true});
  std::vector<std::string> ten;
  for (int i = 10; i < 20; ++i) {
    ten.push_back("10.0.0." + std::to_string(29 - i));
  }
  const std::vector<Case> cases = {
      {"mixed", mixed, {"10.0.0.5", "172.20.3.4", "192.168.1.20"}},
      {"byte-wise order", external({"10.0.0.9", "10.0.0.10"}), {"10.0.0.10", "10.0.0.9"}},
      {"eight smallest strings",
       external(ten),
       {"10.0.0.10", "10.0.0.11", "10.0.0.12", "10.0.0.13", "10.0.0.14", "10.0.0.15", "10.0.0.16",
        "10.0.0.17"}},
      {"hex and exponent parts",
       external({"0x0a.1.2.3", "1e1.0.0.1", "172.0x10.0.1"}),
       {"0x0a.1.2.3", "172.0x10.0.1", "1e1.0.0.1"}},
      {"repeats kept once", external({"10.1.1.1", "10.1.1.1"}), {"10.1.1.1"}},
      {"edges of 172.16/12",
       external({"172.15.0.1", "172.16.0.1", "172.31.0.1"}),
       {"172.16.0.1", "172.31.0.1"}},
      {"not four parts", external({"10.0.0", "10.0.0.1.2", ""}), {}},
      {"NaN part", external({"10px.0.0.1", "192.x.0.1"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(local_network_addresses(c.input), c.expected);
  }
}

TEST(JsNumber, ConvertsLikeJavaScript) {
  struct Case {
    std::string_view name;
    std::string text;
    double expected;  // NaN means NaN
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"spaces", "   ", 0},
      {"unit suffix", "12px", nan},
      {"hex", "0xff", 255},
      {"negative infinity", "-Infinity", -inf},
      {"bare prefix", "0x", nan},
      {"exponent", "1e1", 10},
      {"byte order mark trimmed",
       "\xEF\xBB\xBF"
       "7",
       7},
      {"next line is not white space",
       "\xC2\x85"
       "7",
       nan},
      {"hex above 64 bits", "0x10000000000000000", nan},
      {"binary", "0b101", 5},
      {"octal digit outside base", "0o8", nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double got = js_number(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(RunningBundleVersion, ReadsTruthyVersionOnly) {
  struct Case {
    std::string_view name;
    std::string text;
    base::js::JsValue expected;
  };
  const std::vector<Case> cases = {
      {"string after byte order mark", "\xEF\xBB\xBF{\"version\":\"1.4.2\"}", "1.4.2"},
      {"empty string", "{\"version\":\"\"}", nullptr},
      {"zero", "{\"version\":0}", nullptr},
      {"two", "{\"version\":2}", 2.0},
      {"missing", "{\"name\":\"x\"}", nullptr},
      {"not an object", "[\"1.0\"]", nullptr},
      {"broken json", "{\"version\":", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    std::ofstream(dir.path() / "package.json", std::ios::binary) << c.text;
    EXPECT_EQ(running_bundle_version(dir.path()), c.expected);
  }
  EXPECT_EQ(running_bundle_version(std::nullopt), base::js::JsValue(nullptr));
  orrery_testing::TempDir empty;
  EXPECT_EQ(running_bundle_version(empty.path()), base::js::JsValue(nullptr));
}

TEST(LiveHostFacts, ReportsCurrentHostAndVersionReadOnce) {
  orrery_testing::TempDir dir;
  std::ofstream(dir.path() / "package.json") << "{\"version\":\"3.0.0\"}";
  const HostFactsSource source = live_host_facts(dir.path());
  std::ofstream(dir.path() / "package.json", std::ios::trunc) << "{\"version\":\"4.0.0\"}";
  const HostFacts facts = source();
  EXPECT_EQ(facts.bundle_version, base::js::JsValue("3.0.0"));
  EXPECT_EQ(facts.hostname, hostname().value_or(""));
  EXPECT_LE(facts.network_addresses.size(), kMaxNetworkAddresses);
  for (const InterfaceAddress& a : interface_addresses()) {
    EXPECT_TRUE(a.ipv4);
    EXPECT_EQ(std::count(a.address.begin(), a.address.end(), '.'), 3) << a.address;
  }
}

}  // namespace
}  // namespace local_gateway::satellite::host
