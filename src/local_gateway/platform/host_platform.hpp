#pragma once
// The host platform port of the device loops: the operating system name that presence and the
// device board report, and the machine's firmware texts from which the device's site is judged.
// The Linux implementation reads the DMI identity files; a fake lives in testing/.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace local_gateway::platform {

inline constexpr std::string_view kLinuxOsName = "linux";
// Where Linux publishes the firmware's identity, one text per file.
inline constexpr std::string_view kDmiIdDir = "/sys/class/dmi/id";

// Facts of the machine the gateway runs on. Implementations are immutable and thread-safe.
class HostPlatform {
public:
  virtual ~HostPlatform() = default;
  // The name this device reports as its "os" ("linux" here). Never blocks.
  [[nodiscard]] virtual std::string_view os_name() const = 0;
  // The vendor, product and asset texts of the firmware, as found (possibly none). Blocks on
  // file reads; any thread.
  [[nodiscard]] virtual std::vector<std::string> firmware_texts() const = 0;
};

// Linux: os "linux"; firmware texts from the readable, non-empty DMI files of `dmi_dir`
// (vendor, product, version and asset tag files), in a fixed order.
class LinuxHostPlatform final : public HostPlatform {
public:
  explicit LinuxHostPlatform(std::filesystem::path dmi_dir = std::filesystem::path(kDmiIdDir));

  // HostPlatform
  [[nodiscard]] std::string_view os_name() const override { return kLinuxOsName; }
  [[nodiscard]] std::vector<std::string> firmware_texts() const override;

private:
  std::filesystem::path dmi_dir_;
};

// The platform of this process, built on first use and kept for the whole process.
[[nodiscard]] const HostPlatform& host_platform();

}  // namespace local_gateway::platform
