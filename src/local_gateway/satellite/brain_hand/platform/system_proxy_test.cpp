#include "local_gateway/satellite/brain_hand/platform/system_proxy.hpp"

#include <gtest/gtest.h>

namespace local_gateway::satellite::brain_hand::platform {
namespace {

// Shaped as `scutil --proxy` prints its dictionary.
constexpr std::string_view kBoth = R"(<dictionary> {
  ExceptionsList : <array> {
    0 : *.local
  }
  FTPPassive : 1
  HTTPEnable : 1
  HTTPPort : 3128
  HTTPProxy : plain.proxy.example
  HTTPSEnable : 1
  HTTPSPort : 8443
  HTTPSProxy : secure.proxy.example
}
)";

TEST(SystemProxy, ScutilTextChoosesHttpsThenHttp) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"both enabled", std::string(kBoth), "http://secure.proxy.example:8443"},
      {"https disabled",
       "HTTPEnable : 1\nHTTPPort : 3128\nHTTPProxy : p.example\nHTTPSEnable : 0\n"
       "HTTPSPort : 8443\nHTTPSProxy : s.example\n",
       "http://p.example:3128"},
      {"https without a port",
       "HTTPSEnable : 1\nHTTPSProxy : s.example\nHTTPEnable : 1\nHTTPPort : 80\n"
       "HTTPProxy : p.example\n",
       "http://p.example:80"},
      {"neither enabled", "HTTPEnable : 0\nHTTPPort : 1\nHTTPProxy : p\n", std::nullopt},
      {"empty run passed over",
       "HTTPSEnable : x\nHTTPSEnable : 1\nHTTPSProxy : h\nHTTPSPort : none\nHTTPSPort : 9\n",
       "http://h:9"},
      // Blanks include line ends, so an empty value reads the next line's first word.
      {"value on the next line", "HTTPSEnable : 1\nHTTPSProxy :\nHTTPSPort : 9\n",
       "http://HTTPSPort:9"},
      {"no colon", "HTTPSEnable 1\nHTTPSProxy : h\nHTTPSPort : 9\n", std::nullopt},
      {"enable beginning with 1", "HTTPEnable:10\nHTTPProxy:\th\nHTTPPort:  7x\n", "http://h:7"},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scutil_proxy(c.text), c.want) << c.name;
  }
}

TEST(SystemProxy, NoSystemProxyOnThisPlatform) {
  EXPECT_EQ(mac_system_proxy(), std::nullopt);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::platform
