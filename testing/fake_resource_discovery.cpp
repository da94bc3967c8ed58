#include "testing/fake_resource_discovery.hpp"

#include <stdexcept>

namespace orrery_testing {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

std::vector<std::string> FakeResourceDiscovery::tool_search_path(std::string_view path) {
  return {std::string(path)};
}

JsValue FakeResourceDiscovery::device_resource_manifest_with_mcp(
    const std::vector<std::string>&,
    const local_gateway::satellite::resources::McpServers& servers) {
  std::unique_lock lock(mutex_);
  ++builds_;
  last_servers_ = servers;
  released_.wait(lock, [this] { return !held_; });
  if (failure_) {
    throw std::runtime_error(*failure_);
  }
  return manifest_;
}

void FakeResourceDiscovery::set_manifest(JsValue manifest) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(manifest);
  failure_.reset();
}

void FakeResourceDiscovery::set_failure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

void FakeResourceDiscovery::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeResourceDiscovery::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

int FakeResourceDiscovery::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

local_gateway::satellite::resources::McpServers FakeResourceDiscovery::last_servers() const {
  std::lock_guard lock(mutex_);
  return last_servers_;
}

JsValue sample_manifest(double observed_at, std::string_view tool) {
  JsObject row;
  row.set("kind", "tool");
  row.set("name", tool);
  row.set("observedAtMs", observed_at);
  JsObject manifest;
  manifest.set("schema", "orrery.device-resource-manifest.v1");
  manifest.set("vocabulary", "orrery.capability-words.v1");
  manifest.set("observedAtMs", observed_at);
  manifest.set("resources", JsArray{JsValue(std::move(row))});
  return manifest;
}

}  // namespace orrery_testing
