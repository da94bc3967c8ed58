#pragma once
// The shared fake of the gateway's host platform port: a fixed os name and firmware texts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_gateway/platform/host_platform.hpp"

namespace orrery_testing {

// Immutable after construction.
class FakeHostPlatform final : public local_gateway::platform::HostPlatform {
public:
  explicit FakeHostPlatform(std::string os = "linux", std::vector<std::string> firmware = {})
      : os_(std::move(os)), firmware_(std::move(firmware)) {}

  // HostPlatform
  [[nodiscard]] std::string_view os_name() const override { return os_; }
  [[nodiscard]] std::vector<std::string> firmware_texts() const override { return firmware_; }

private:
  std::string os_;
  std::vector<std::string> firmware_;
};

}  // namespace orrery_testing
