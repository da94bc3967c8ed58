#pragma once
// The Dezi tool `file_watch`: "start" opens a subscription on a native watch, "next" waits a
// bounded time for its changes and reports them as workspace-relative events, "unsubscribe"
// ends it.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_watch/subscriptions.hpp"

namespace base {
class Random;
}  // namespace base

namespace local_runtime {
class CancelSignal;
class HandIoCalls;
}  // namespace local_runtime

namespace local_runtime::hand_watch {

inline constexpr std::string_view kHistoryNote =
    "native notifications may coalesce or duplicate; not an exact operation log";
inline constexpr std::uint64_t kDefaultTimeoutMs = 1000;
inline constexpr std::uint64_t kMaxTimeoutMs = 4000;
inline constexpr std::uint64_t kDefaultMaxEvents = 64;
inline constexpr std::uint64_t kMaxEvents = 256;

// The authority of a call: an Authority, none (refused as permission_denied), or a refusal that
// is passed on unchanged.
using AuthorityResult =
    std::expected<std::optional<orrery_protocol::hand::Authority>, hand_files::HandFileError>;
using AuthorityCallback = std::function<AuthorityResult()>;

// The inputs of one tool call; a value that the call keeps while it runs.
struct WatchCall {
  std::string owner;
  std::filesystem::path workspace_root;
  std::shared_ptr<const nlohmann::json> caller_scope;  // issued scope beside the arguments
  std::shared_ptr<CancelSignal> cancel;                // raised when the call is cancelled
  std::shared_ptr<const nlohmann::json> args;          // the tool arguments
  AuthorityCallback authority;
};

// Runs one `file_watch` call against the runtime's table and in-flight call registry, which
// must outlive it, as must `random` (subscription ids). Only a "next" suspends, for at most its
// time-out (4 s), without holding a lock or a thread; everything else runs synchronously on the
// calling task. Abandoning the coroutine while it waits gives back the permit and the in-flight
// registration. Gives the result object (keys in ascending order) or a HandFileError.
[[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
execute_hand_watch(FileWatches& watches,
                   HandIoCalls& io_calls,
                   base::Random& random,
                   WatchCall call);

// An integer argument: `fallback` when missing, else a JSON integer in 0..`max`; anything else
// gives `args_invalid`, "<key> must be 0..<max>".
[[nodiscard]] std::expected<std::uint64_t, hand_files::HandFileError> integer(
    const nlohmann::json& args, std::string_view key, std::uint64_t fallback, std::uint64_t max);

}  // namespace local_runtime::hand_watch
