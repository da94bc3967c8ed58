#pragma once
// The MCP session table of a runtime and its release. Starting sessions and calling servers are
// not built yet; the table is what releases act on.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "local_runtime/config/json_value.hpp"
#include "local_runtime/config/servers.hpp"
#include "local_runtime/hand_files/hand_file_error.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/owned_table.hpp"
#include "local_runtime/release_signal.hpp"

namespace local_runtime::hand_mcp {

inline constexpr std::string_view kReleaseFailed = "mcp_release_failed";
inline constexpr std::string_view kNotConfirmed = "MCP resource release not confirmed within 6s";
inline constexpr std::string_view kMonitorEnded =
    "MCP resource monitor ended without release confirmation";
inline constexpr std::string_view kCleanupErrorKey = "cleanup_error";
inline constexpr std::string_view kReleasedKey = "released";
// The refusal of an MCP tool call while this build has no MCP client.
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kUnavailableMessage =
    "the MCP hand is not available in this build";

// One session entry. A child monitor, when registered, confirms `monitor` once the child and
// its pipes are gone; `facts` are what the entry reports when closed.
struct Entry {
  std::string owner;
  std::string server;
  config::McpServerConfig config;
  std::shared_ptr<CancelSignal> cancel = std::make_shared<CancelSignal>();
  std::mutex registration_mu;  // "MCP child registration": guards monitor
  std::shared_ptr<ReleaseSignal> monitor;
  std::mutex facts_mu;  // "MCP HTTP facts": guards facts
  config::JsonValue facts;

  // Raises the cancel signal, waits at most 6 s for the monitor (when one is registered) and
  // gives the facts. Errors: kReleaseFailed.
  [[nodiscard]] boost::asio::awaitable<std::expected<config::JsonValue, hand_files::HandFileError>>
  close();
};

// Sessions keyed by owner and server under the lock "MCP sessions". Internally locked.
class McpSessions {
public:
  using Key = std::pair<std::string, std::string>;  // owner, server
  // Registers `entry` under its owner and server.
  void insert(std::shared_ptr<Entry> entry);
  // Takes every entry for which `select` is true out of the table (under the table lock, which
  // `select` must not take again) and gives them.
  [[nodiscard]] std::vector<std::shared_ptr<Entry>> take_if(
      const std::function<bool(const Entry&)>& select);
  // Number of registered sessions.
  [[nodiscard]] std::size_t size() const;
  // Takes the selected entries out (owner_selected), raises their cancel signals, closes them in
  // turn; an entry whose facts carry a non-null "cleanup_error" fails with the facts' compact
  // JSON. The first failure ends the walk. Success: {"released": [facts...]}.
  [[nodiscard]] boost::asio::awaitable<std::expected<config::JsonValue, hand_files::HandFileError>>
  close_matching(std::string owner, bool binding);

private:
  OwnedTable<Entry, Key> table_;  // under the lock "MCP sessions"
};

}  // namespace local_runtime::hand_mcp
