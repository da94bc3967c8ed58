#include "local_gateway/platform/host_platform.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::platform {
namespace {

TEST(LinuxHostPlatform, ReadsNonEmptyDmiTextsInFixedOrder) {
  orrery_testing::TempDir dmi;
  dmi.write("chassis_asset_tag", "7783-7084-3265-9085-8269-3286-77\n");
  dmi.write("sys_vendor", "Amazon EC2\n");
  dmi.write("product_name", " \n");
  dmi.write("unrelated", "google");
  const LinuxHostPlatform platform(dmi.path());
  EXPECT_EQ(platform.os_name(), "linux");
  EXPECT_EQ(platform.firmware_texts(),
            (std::vector<std::string>{"Amazon EC2\n", "7783-7084-3265-9085-8269-3286-77\n"}));
  EXPECT_TRUE(LinuxHostPlatform(dmi.path() / "missing").firmware_texts().empty());
}

}  // namespace
}  // namespace local_gateway::platform
