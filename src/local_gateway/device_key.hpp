#pragma once
// The device's Ed25519 key pair, built from the 32-byte seed of its key file, and the base64
// signatures the device makes with it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::device_key {

// One Ed25519 key pair. Immutable after construction; any thread may sign concurrently.
class DeviceKey {
public:
  // The key pair of `seed` (an RFC 8032 private key); nothing when the crypto library refuses.
  [[nodiscard]] static std::optional<DeviceKey> from_seed(const std::array<std::uint8_t, 32>& seed);

  DeviceKey(DeviceKey&&) noexcept;
  DeviceKey& operator=(DeviceKey&&) noexcept;
  ~DeviceKey();

  // The Ed25519 signature of `bytes` (64 bytes) in standard base64 with padding (88
  // characters). Pure; does not block.
  [[nodiscard]] std::string sign_base64(std::string_view bytes) const;

private:
  struct Impl;
  explicit DeviceKey(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace local_gateway::device_key
