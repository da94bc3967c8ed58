#pragma once
// A scripted device resource discovery for presence tests: the manifest it gives, a failure it
// throws, a gate that holds builds until released, and a count of builds.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local_gateway/satellite/resources.hpp"

namespace orrery_testing {

// Internally locked: builds run on a blocking pool while the test scripts the next answer.
class FakeResourceDiscovery final : public local_gateway::satellite::resources::ResourceDiscovery {
public:
  std::vector<std::string> tool_search_path(std::string_view path) override;
  base::js::JsValue device_resource_manifest_with_mcp(
      const std::vector<std::string>& search_path,
      const local_gateway::satellite::resources::McpServers& servers) override;

  // The manifest the next builds give.
  void set_manifest(base::js::JsValue manifest);
  // The next builds throw std::runtime_error(message).
  void set_failure(std::string message);
  // Builds wait in the pool until release().
  void hold();
  void release();
  [[nodiscard]] int builds() const;
  [[nodiscard]] local_gateway::satellite::resources::McpServers last_servers() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  base::js::JsValue manifest_;
  std::optional<std::string> failure_;
  bool held_ = false;
  int builds_ = 0;
  local_gateway::satellite::resources::McpServers last_servers_;
};

// A valid manifest with one resource row; `observed_at` lands top-level and in the row.
[[nodiscard]] base::js::JsValue sample_manifest(double observed_at, std::string_view tool = "git");

}  // namespace orrery_testing
