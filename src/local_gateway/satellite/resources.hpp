#pragma once
// The device resource manifest in the cheap form each presence report carries: built at most
// once per refresh interval on the blocking pool, validated, reduced to a digest, and sent whole
// only when the Cloud may lack it (first report for a device, a changed manifest, a digest the
// Cloud disowns, or five minutes since the last full delivery).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"

namespace local_gateway::satellite::timers {
class TickClock;
}  // namespace local_gateway::satellite::timers

namespace local_gateway::satellite::resources {

inline constexpr std::string_view kRefreshVariable = "ORRERY_RESOURCE_MANIFEST_REFRESH_MS";
inline constexpr double kDefaultRefreshMs = 60000;
inline constexpr double kResendMs = 300000;
inline constexpr std::chrono::seconds kBuildLimit{5};
inline constexpr std::string_view kSchema = "orrery.device-resource-manifest.v1";
inline constexpr std::string_view kInvalid = "resource-manifest-invalid";
inline constexpr std::string_view kTimedOut = "resource manifest timed out";
inline constexpr std::string_view kJobFailedPrefix = "resource manifest failed: ";
inline constexpr std::string_view kLogPrefix = "[gateway] device resource manifest failed: ";
inline constexpr std::string_view kDigestPrefix = "sha256:";
inline constexpr std::string_view kObservedAt = "observedAtMs";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kMcpServers = "mcp_servers";
// Failure messages are cut to this many UTF-16 code units before they are logged.
inline constexpr std::size_t kMessageLimit = 300;

// MCP server name to its configuration, ordered by name.
using McpServers = std::map<std::string, base::js::JsValue>;

// The device resource discovery service as the presence reporter uses it. Implementations are
// called from the blocking pool, one call at a time per build; a build may take seconds and may
// throw (the exception's text is the failure reason).
class ResourceDiscovery {
public:
  virtual ~ResourceDiscovery() = default;
  // The tool search path for the value of PATH: its directories and the user's common tool
  // folders, each once.
  [[nodiscard]] virtual std::vector<std::string> tool_search_path(std::string_view path) = 0;
  // The device-scope manifest document built by the live probe over `search_path`, with the
  // given MCP servers, keys in the document's order.
  [[nodiscard]] virtual base::js::JsValue device_resource_manifest_with_mcp(
      const std::vector<std::string>& search_path,
      const McpServers& servers) = 0;
};

// Where the manifest comes from: nothing (no resource fields are reported), or built live on
// this device, with the directory whose config.json lists the attached MCP servers.
struct ManifestSource {
  bool live = false;
  std::optional<std::filesystem::path> directory;

  [[nodiscard]] static ManifestSource off() { return {}; }
  [[nodiscard]] static ManifestSource live_in(std::optional<std::filesystem::path> directory) {
    return {true, std::move(directory)};
  }
};

// What one report carries: the digest and, when the Cloud may lack it, the whole manifest.
struct ReportFields {
  std::string digest;
  std::optional<base::js::JsValue> manifest;
};

// What builds run on and wait with. Both fields are required for a live source.
struct BuildContext {
  std::shared_ptr<ResourceDiscovery> discovery;
  boost::asio::any_io_executor blocking;          // the blocking thread pool
  std::shared_ptr<timers::TickClock> clock;        // measures the build limit
};

// The refresh interval from the variable's value: 60000 when unset; else the trimmed value read
// as a decimal float, kept when finite and above 0, otherwise 0 (rebuild on every report). Pure.
[[nodiscard]] double refresh_interval(const std::optional<std::string>& value);

// The manifest when it is an object with the manifest schema and an array of resources, else
// kInvalid. Pure.
[[nodiscard]] std::expected<base::js::JsValue, std::string> checked(base::js::JsValue manifest);

// "sha256:" and the hex SHA-256 of the compact JSON of the manifest without "observedAtMs" at the
// top level and in each resource object. Pure.
[[nodiscard]] std::string manifest_digest(const base::js::JsValue& manifest);

// The "mcp_servers" object of `directory`/config.json; empty when the file cannot be read or
// parsed or the member is missing or not an object. Blocks on the file read.
[[nodiscard]] McpServers attached_mcp_servers(const std::filesystem::path& directory);

// Builds the manifest synchronously from PATH and the attached MCP servers. Blocking; may throw
// what `discovery` throws.
[[nodiscard]] base::js::JsValue live_manifest(ResourceDiscovery& discovery,
                                              const std::optional<std::filesystem::path>& directory);

// Shared by reference counting with the presence reporter. The cache lock is held only to read
// or assign, never across a build.
class PresenceResources {
public:
  // For a live source reads the refresh interval from the environment; an off source has both
  // intervals 0.
  PresenceResources(ManifestSource source, BuildContext context);

  // Refreshes the manifest when due and gives what this report carries, or nothing.
  [[nodiscard]] boost::asio::awaitable<std::optional<ReportFields>> fields(std::string device_id,
                                                                         double now_ms);
  // Builds and validates one manifest within kBuildLimit.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, std::string>> run();
  // Learns from the Cloud's answer to a post that carried `sent`.
  void note_answer(std::string_view device_id,
                   const ReportFields& sent,
                   const std::optional<base::js::JsValue>& answer,
                   double now_ms);

  [[nodiscard]] const ManifestSource& source() const { return source_; }
  [[nodiscard]] double refresh_ms() const { return refresh_ms_; }
  [[nodiscard]] double resend_ms() const { return resend_ms_; }

private:
  struct Cache {
    std::optional<double> attempted_at;
    std::optional<std::string> digest;
    std::optional<std::string> sent_digest;
    std::optional<std::string> sent_device;
    std::optional<base::js::JsValue> manifest;
    double sent_at = 0;
  };

  ManifestSource source_;
  BuildContext context_;
  double refresh_ms_ = 0;
  double resend_ms_ = 0;
  std::mutex mutex_;  // guards cache_
  Cache cache_;
};

}  // namespace local_gateway::satellite::resources
