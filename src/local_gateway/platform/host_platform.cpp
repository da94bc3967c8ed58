#include "local_gateway/platform/host_platform.hpp"

#include <array>
#include <fstream>
#include <iterator>

namespace local_gateway::platform {

namespace {

// The DMI files whose texts name a machine's maker or hosting provider; the chassis asset tag is
// where some clouds put their own tag.
constexpr std::array<std::string_view, 8> kDmiFiles = {
    "sys_vendor",   "product_name",   "product_version",   "board_vendor",
    "bios_vendor",  "bios_version",   "chassis_vendor",    "chassis_asset_tag",
};

}  // namespace

LinuxHostPlatform::LinuxHostPlatform(std::filesystem::path dmi_dir)
    : dmi_dir_(std::move(dmi_dir)) {}

std::vector<std::string> LinuxHostPlatform::firmware_texts() const {
  std::vector<std::string> texts;
  for (const auto name : kDmiFiles) {
    std::ifstream in(dmi_dir_ / name, std::ios::binary);
    if (!in) {
      continue;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || text.find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

const HostPlatform& host_platform() {
  static const LinuxHostPlatform platform;
  return platform;
}

}  // namespace local_gateway::platform
