#pragma once
// The device identity of a home (`device.json`): a random local device id created on first use
// and never replaced, its kind, and the device's Cloud bindings.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace client_access::device {

inline constexpr std::string_view kDeviceFile = "device.json";
inline constexpr std::string_view kLocalKind = "local";

// One Cloud binding of the device; all six members are required in the file.
struct OrreryBinding {
  std::string base_url;
  std::string tenant_id;
  std::string device_id;
  std::string device_name;
  std::string fingerprint;
  std::string status;
};

// The identity as stored in `device.json`. Plain value.
struct DeviceIdentity {
  std::string local_device_id;
  std::string kind = std::string(kLocalKind);
  bool orrery_registered = false;
  std::vector<OrreryBinding> orrery_bindings;

  // Reads `<home>/device.json`, or creates the home and a new identity (random UUID v4) and
  // writes it when the file cannot be examined. Error texts name the file; a damaged file is
  // reported, never replaced. Blocks on file I/O.
  [[nodiscard]] static std::expected<DeviceIdentity, std::string> load_or_create(
      const std::filesystem::path& home);
};

// A random UUID, version 4, hyphenated lowercase, from OpenSSL's generator.
[[nodiscard]] std::string random_uuid_v4();

}  // namespace client_access::device
