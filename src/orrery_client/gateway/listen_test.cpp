#include "orrery_client/gateway/listen.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orrery_client::gateway {
namespace {

TEST(GatewayListen, AddressesAndPorts) {
  struct Case {
    std::string_view name;
    std::optional<std::string> listen;
    std::optional<std::string> port_variable;
    std::optional<ListenAddress> address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"default", std::nullopt, std::nullopt, ListenAddress{"127.0.0.1", 9209, false}, ""},
      {"port 0", std::nullopt, "0", ListenAddress{"127.0.0.1", 9209, false}, ""},
      {"port abc", std::nullopt, "abc", ListenAddress{"127.0.0.1", 9209, false}, ""},
      {"port 70000", std::nullopt, "70000", ListenAddress{"127.0.0.1", 9209, false}, ""},
      {"port -1", std::nullopt, "-1", ListenAddress{"127.0.0.1", 9209, false}, ""},
      {"port +9300", std::nullopt, "+9300", ListenAddress{"127.0.0.1", 9300, false}, ""},
      {"v6 loopback", "[::1]:9209", std::nullopt, ListenAddress{"::1", 9209, true}, ""},
      {"127/8", "127.1.2.3:9209", "9300", ListenAddress{"127.1.2.3", 9209, false}, ""},
      {"any address", "0.0.0.0:9209", std::nullopt, std::nullopt,
       "--listen 0.0.0.0:9209 must be a loopback address"},
      {"v6 any", "[::]:9209", std::nullopt, std::nullopt,
       "--listen [::]:9209 must be a loopback address"},
      {"host name", "localhost:9209", std::nullopt, std::nullopt,
       "--listen \"localhost:9209\": invalid socket address syntax"},
      {"no port", "127.0.0.1", std::nullopt, std::nullopt,
       "--listen \"127.0.0.1\": invalid socket address syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = listen_address(c.listen, c.port_variable);
    if (c.address) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.address);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(GatewayListen, SelfForwardComparesPortsOnly) {
  EXPECT_TRUE(forwards_to_itself("localhost:9209", 9209));
  EXPECT_TRUE(forwards_to_itself("[::1]:9209", 9209));
  EXPECT_FALSE(forwards_to_itself("127.0.0.1:9219", 9209));
}

}  // namespace
}  // namespace orrery_client::gateway
