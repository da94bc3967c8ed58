#include "region_gate/sources/answers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::sources {
namespace {

using nlohmann::json;
using Opt = std::optional<std::string>;

TEST(CloudflareTrace, ReadsCountryAddressAndAnonymizer) {
  struct Case {
    std::string_view name;
    std::string_view body;
    Opt ip;
    Opt country;
    bool anonymizer;
  };
  const Case cases[] = {
      {"warp off", "fl=1\nip=203.0.113.9\nloc=US\nwarp=off\n", "203.0.113.9", "US", false},
      {"warp on", "ip=203.0.113.9\nloc=US\nwarp=on", "203.0.113.9", "US", true},
      {"warp plus", "ip=203.0.113.9\nloc=US\nwarp=plus", "203.0.113.9", "US", true},
      {"no warp line", "ip=203.0.113.9\nloc=US", "203.0.113.9", "US", false},
      {"empty warp", "loc=US\nwarp=  ", std::nullopt, "US", false},
      {"tor exit", "loc=T1\nwarp=off", std::nullopt, "T1", true},
      {"value trimmed, case kept", "loc= us \nwarp=off", std::nullopt, "us", false},
      {"no loc line", "ip=203.0.113.9\nwarp=off", "203.0.113.9", std::nullopt, false},
      {"empty loc", "loc=\nwarp=off", std::nullopt, std::nullopt, false},
      {"later line wins", "loc=US\nloc=DE", std::nullopt, "DE", false},
      {"line starting with = is a key", "=loc=US\nloc", std::nullopt, std::nullopt, false},
      {"body trimmed, CR LF lines", "\r\n ip=198.51.100.1\r\nloc=FR\r\n\r\n", "198.51.100.1", "FR",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = parse_cloudflare_trace(c.body);
    EXPECT_EQ(answer.ip, c.ip);
    EXPECT_EQ(answer.country, c.country);
    EXPECT_EQ(answer.anonymizer, c.anonymizer);
    EXPECT_FALSE(answer.region.has_value());
    EXPECT_FALSE(answer.unavailable);
  }
}

TEST(Ipinfo, OnlyTheValueTrueMarksAnAnonymizer) {
  struct Case {
    std::string_view name;
    std::string_view body;
    Opt country;
    Opt region;
    bool anonymizer;
  };
  const Case cases[] = {
      {"plain", R"({"ip":"1.2.3.4","country":"DE","region":"Berlin"})", "DE", "Berlin", false},
      {"vpn as text", R"({"country":"US","privacy":{"vpn":"true"}})", "US", std::nullopt, false},
      {"relay true", R"({"country":"US","privacy":{"relay":true}})", "US", std::nullopt, true},
      {"tor true", R"({"country":"US","privacy":{"tor":true,"vpn":false}})", "US", std::nullopt,
       true},
      {"privacy not an object", R"({"country":"US","privacy":[true]})", "US", std::nullopt, false},
      {"bogon", R"({"bogon":true})", std::nullopt, std::nullopt, true},
      {"bogon as 1", R"({"bogon":1,"country":0})", std::nullopt, std::nullopt, false},
      {"number country", R"({"country":12.5})", "12.5", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = parse_ipinfo(c.body);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->country, c.country);
    EXPECT_EQ(answer->region, c.region);
    EXPECT_EQ(answer->anonymizer, c.anonymizer);
    EXPECT_FALSE(answer->unavailable);
  }
  EXPECT_EQ(parse_ipinfo("ip=1.2.3.4").error(), "the answer is not JSON");
}

TEST(OrreryEcho, NoCountryOrResolverNoneIsUnavailable) {
  struct Case {
    std::string_view name;
    std::string_view body;
    Opt country;
    bool anonymizer;
    bool unavailable;
  };
  const Case cases[] = {
      {"answer", R"({"ip":"1.2.3.4","country":"JP","region":"13","anonymizer":true})", "JP", true,
       false},
      {"resolver none", R"({"ip":"1.2.3.4","country":"JP","resolver":"none"})", std::nullopt, false,
       true},
      {"resolver other", R"({"country":"JP","resolver":"geo"})", "JP", false, false},
      {"empty country", R"({"ip":"1.2.3.4","country":""})", std::nullopt, false, true},
      {"country zero", R"({"country":0,"anonymizer":true})", std::nullopt, false, true},
      {"anonymizer as text", R"({"country":"JP","anonymizer":"true"})", "JP", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = parse_orrery_echo(c.body);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->country, c.country);
    EXPECT_EQ(answer->anonymizer, c.anonymizer);
    EXPECT_EQ(answer->unavailable, c.unavailable);
    if (c.unavailable) {
      EXPECT_FALSE(answer->region.has_value());
    }
  }
  const auto kept_ip = parse_orrery_echo(R"({"ip":"1.2.3.4","resolver":"none"})");
  ASSERT_TRUE(kept_ip.has_value());
  EXPECT_EQ(kept_ip->ip, "1.2.3.4");
  EXPECT_FALSE(parse_orrery_echo("{").has_value());
}

TEST(JsText, FalsyValuesAndContainersGiveNothing) {
  struct Case {
    std::string_view name;
    std::optional<json> value;
    Opt text;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"null", json(nullptr), std::nullopt},
      {"false", json(false), std::nullopt},
      {"true", json(true), "true"},
      {"zero", json(0), std::nullopt},
      {"negative zero", json(-0.0), std::nullopt},
      {"integer", json(42), "42"},
      {"fraction", json(0.5), "0.5"},
      {"empty text", json(""), std::nullopt},
      {"text", json("US"), "US"},
      {"array", json::array({"US"}), std::nullopt},
      {"object", json::object({{"a", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(js_text(c.value ? &*c.value : nullptr), c.text);
  }
}

TEST(OrreryEchoUrl, ReplacesPathQueryAndFragment) {
  struct Case {
    std::string_view endpoint;
    Opt url;
  };
  const Case cases[] = {
      {"https://cloud.example", "https://cloud.example/api/brain-region/echo"},
      {"https://cloud.example:8443/base/v1?x=1#top",
       "https://cloud.example:8443/api/brain-region/echo"},
      {"https://cloud.example:443/", "https://cloud.example/api/brain-region/echo"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/api/brain-region/echo"},
      {"HTTPS://Cloud.Example/", "https://cloud.example/api/brain-region/echo"},
      {"cloud.example", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(orrery_echo_url(c.endpoint), c.url);
  }
}

TEST(VerifyHostTrace, OnlyAPlainlyLocatedHostIsVerified) {
  struct Case {
    std::string_view name;
    std::uint16_t status;
    std::string_view body;
    Opt country;
  };
  const Case cases[] = {
      {"verified DE", 200, "ip=203.0.113.9\nloc=DE\nwarp=off", "DE"},
      {"IPv6 address", 200, "ip=2001:db8::1\nloc=US\nwarp=off\n", "US"},
      {"status 204", 204, "ip=203.0.113.9\nloc=US\nwarp=off", std::nullopt},
      {"no warp line", 200, "ip=203.0.113.9\nloc=US", std::nullopt},
      {"warp on", 200, "ip=203.0.113.9\nloc=US\nwarp=on", std::nullopt},
      {"unknown location", 200, "ip=203.0.113.9\nloc=XX\nwarp=off", std::nullopt},
      {"tor", 200, "ip=203.0.113.9\nloc=T1\nwarp=off", std::nullopt},
      {"lower case", 200, "ip=203.0.113.9\nloc=us\nwarp=off", std::nullopt},
      {"values not trimmed", 200, "ip=203.0.113.9\nloc= US\nwarp=off", std::nullopt},
      {"warp value not trimmed", 200, "warp=off \nip=203.0.113.9\nloc=US", std::nullopt},
      {"CR LF lines", 200, "ip=203.0.113.9\r\nloc=US\r\nwarp=off", std::nullopt},
      {"bad address", 200, "ip=203.0.113.999\nloc=US\nwarp=off", std::nullopt},
      {"no address", 200, "loc=US\nwarp=off", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto observation = verify_host_trace(c.status, c.body);
    EXPECT_EQ(observation.country, c.country);
    EXPECT_EQ(observation.verified, c.country.has_value());
    EXPECT_FALSE(observation.region.has_value());
  }
}

}  // namespace
}  // namespace region_gate::sources
