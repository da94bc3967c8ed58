#pragma once
// The device identity of a home (`device.json`): a random local device id created on first use
// and never replaced, its kind, and the device's Cloud bindings, one per endpoint and tenant.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace base {
class Random;
}  // namespace base

namespace client_access::device {

inline constexpr std::string_view kDeviceFile = "device.json";
inline constexpr std::string_view kLocalKind = "local";
inline constexpr std::string_view kRegisteredStatus = "registered";
inline constexpr std::string_view kCloudDevicePrefix = "dev_";
inline constexpr std::string_view kFallbackHostName = "orrery-client";
inline constexpr std::string_view kHostnameProgram = "/bin/hostname";
inline constexpr std::string_view kRegisteredNote =
    "Orrery device id is the server-returned binding for a saved endpoint/tenant";
inline constexpr std::string_view kLocalNote =
    "local identity shared by CLI and desktop; not a Orrery server registration";
inline constexpr std::size_t kDeviceNameMaxChars = 80;

// One Cloud binding of the device; all six members are required in the file.
struct OrreryBinding {
  std::string base_url;
  std::string tenant_id;
  std::string device_id;
  std::string device_name;
  std::string fingerprint;
  std::string status;

  // Whether the binding records a completed registration ("registered", id beginning "dev_").
  [[nodiscard]] bool registered() const;
  friend bool operator==(const OrreryBinding&, const OrreryBinding&) = default;
};

// The identity as stored in `device.json`. Plain value.
struct DeviceIdentity {
  std::string local_device_id;
  std::string kind = std::string(kLocalKind);
  bool orrery_registered = false;
  std::vector<OrreryBinding> orrery_bindings;

  // Reads `<home>/device.json`, or creates the home and a new identity (a UUID v4 drawn from
  // `random`) and writes it when the file's metadata cannot be read. Error texts name the file; a
  // damaged file is reported, never replaced. Blocks on file I/O.
  [[nodiscard]] static std::expected<DeviceIdentity, std::string> load_or_create(
      const std::filesystem::path& home, base::Random& random);
  // Reads and checks one `device.json`: "cannot read device identity <path>: <reason>",
  // "invalid device identity <path>: <reason>" (also for a blank local_device_id).
  [[nodiscard]] static std::expected<DeviceIdentity, std::string> load(
      const std::filesystem::path& path);
  // Replaces `<home>/device.json` atomically through the safe-file writer (folders created,
  // mode 0600): pretty JSON with two-space indentation and one final line feed. Errors: the
  // system's text; the old file stays on failure.
  [[nodiscard]] std::expected<void, std::string> write(const std::filesystem::path& home) const;

  // The first binding for this endpoint (trimmed, trailing "/" removed) and exact tenant.
  [[nodiscard]] std::optional<OrreryBinding> binding_for(std::string_view base_url,
                                                         std::string_view tenant_id) const;
  // Replaces the binding with the same endpoint and tenant in place, or appends it; then
  // `orrery_registered` says whether any binding is registered. Memory only.
  void upsert_binding(OrreryBinding binding);
  // The view shown to users; registration is derived from the bindings.
  [[nodiscard]] nlohmann::json public_view() const;
  // "<host>-<suffix>" cut to 80 characters; the host from /bin/hostname, "orrery-client" when
  // that gives nothing. Never fails; runs a program.
  [[nodiscard]] static std::string default_device_name(std::string_view suffix);
  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// "local".
[[nodiscard]] std::string_view local_kind();

}  // namespace client_access::device
