#pragma once
// File-watch subscriptions: one native watch, the bounded queue of its change records between
// two calls, and the owner it belongs to; the runtime's table of them, releasing an owner or a
// binding, re-checking after a permission change, and the path check the tool shares.
//
// Locks: the table lock ("file watches"), each subscription's watch lock ("native file watch")
// and queue lock ("file changes") are never held together; a native watch is closed outside
// every lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "local_runtime/hand_files/hand_file_error.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "workspace_fs/watch.hpp"

namespace local_runtime::hand_watch {

inline constexpr std::size_t kQueueCapacity = 512;

namespace watch_codes {
inline constexpr std::string_view kReleaseFailed = "watch_release_failed";
inline constexpr std::string_view kPathEscape = "path_escape";
inline constexpr std::string_view kInvalidPath = "invalid_path";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kOutsideWorkspace = "outside Dezi workspace";
inline constexpr std::string_view kNotUnicode = "path is not Unicode";
inline constexpr std::string_view kGrantRemoved = "FileRead grant removed";
}  // namespace watch_codes

namespace end_reasons {
inline constexpr std::string_view kUnsubscribed = "unsubscribed";
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kPermissionChanged = "permission_changed";
inline constexpr std::string_view kNativeError = "native_error";
inline constexpr std::string_view kRootRemoved = "root_removed_or_replaced";
inline constexpr std::string_view kRootUnavailable = "workspace_root_unavailable";
}  // namespace end_reasons

// What a "next" pass takes out of the queue at once.
struct Taken {
  std::vector<workspace_fs::FileChange> items;
  bool more = false;
  bool overflow = false;
  std::optional<std::string> reason;
  std::optional<std::string> error;
  std::uint64_t version = 0;
};

// The change queue of one subscription with its version counter. Internally locked ("file
// changes"); push runs on the native watcher's thread. Waiting calls register a waker, run
// (under the queue lock, so it must not block) whenever the version advances or notify is called.
class Changes {
public:
  // Queues one record (the sink of the native watch).
  void push(workspace_fs::FileChange change);
  // Takes at most `max` of the oldest records, clears `overflow` and `error`.
  [[nodiscard]] Taken take(std::size_t max);
  // Ends the queue: sets the reason, drops the records, wakes waiters.
  void end(std::string_view reason);
  // Wakes waiters without any change (a reconciliation that keeps the subscription).
  void advance();
  // Wakes waiters so they look at their cancel signal again.
  void notify();
  // Registers `wake`; gives a token for remove_waker.
  [[nodiscard]] std::uint64_t add_waker(std::function<void()> wake);
  // Drops the waker registered under `token`.
  void remove_waker(std::uint64_t token);

private:
  void wake_locked();

  std::mutex mu_;  // "file changes": guards everything below
  std::deque<workspace_fs::FileChange> items_;
  std::optional<std::string> reason_;
  std::optional<std::string> error_;
  bool overflow_ = false;
  std::uint64_t version_ = 0;
  std::uint64_t next_waker_ = 0;
  std::map<std::uint64_t, std::function<void()>> wakers_;
};

// One subscription, shared by the table and the calls that use it.
struct Subscription {
  std::string owner;
  std::filesystem::path root;            // canonical root at start
  std::filesystem::path workspace_root;  // as the starting call received it
  std::string path;                      // relative to root; "." for the root
  std::shared_ptr<const nlohmann::json> scope;
  std::shared_ptr<const nlohmann::json> caller_scope;
  std::shared_ptr<Changes> changes;
  std::mutex watch_mu;  // "native file watch": guards watch
  std::optional<workspace_fs::FileWatch> watch;
  std::atomic<bool> next_busy{false};  // the one permit of "next"

  // Ends the subscription for good with `reason`; a failing native close still ends it and
  // gives `watch_release_failed`.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close(std::string_view reason);
};

// The runtime's subscription table ("file watches"). Internally locked; lives as long as the
// runtime.
class FileWatches {
public:
  // Adds (or replaces) the entry `id`.
  void insert(std::string id, std::shared_ptr<Subscription> sub);
  // The entry `id`, or null.
  [[nodiscard]] std::shared_ptr<Subscription> find(const std::string& id) const;
  // Removes and gives the entry (null when absent).
  std::shared_ptr<Subscription> remove(const std::string& id);
  // A copy of every (id, subscription) pair, taken under the table lock; callers judge the
  // entries without the lock and remove the ones they end with remove_if_same.
  [[nodiscard]] std::vector<std::pair<std::string, std::shared_ptr<Subscription>>> snapshot() const;
  // Removes `id` only while it still names `sub`; false when its owner removed it meanwhile (or
  // the id now names another subscription), in which case the table is unchanged.
  bool remove_if_same(const std::string& id, const std::shared_ptr<Subscription>& sub);
  // Ends every subscription whose owner equals `key` (or, with `binding`, belongs to it); an
  // empty key matches all. Fails with `watch_release_failed` joining the close errors.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close_matching(std::string_view key,
                                                                              bool binding);
  // Re-checks the subscriptions of `binding` (all without one) against `authority`, ending
  // those that fail with "permission_changed".
  [[nodiscard]] std::expected<void, hand_files::HandFileError> reconcile(
      const std::optional<std::string>& binding,
      const std::optional<orrery_protocol::hand::Authority>& authority);
  // Number of live entries.
  [[nodiscard]] std::size_t size() const;

private:
  mutable std::mutex mu_;  // "file watches": guards table_
  std::map<std::string, std::shared_ptr<Subscription>> table_;
};

// Up to four optional scope documents, checked in order.
using ScopeList = std::array<const nlohmann::json*, 4>;

// Authorises `path` (relative to `root` or absolute) for reading with `authority`, confines it to
// the root and asks each present scope for read access. Gives the resolved absolute path.
[[nodiscard]] std::expected<std::filesystem::path, hand_files::HandFileError> check_path(
    const std::filesystem::path& root,
    const orrery_protocol::hand::Authority& authority,
    std::string_view path,
    const ScopeList& scopes);

// `p` relative to `root` as components, or none when `p` is not inside `root`.
[[nodiscard]] std::optional<std::filesystem::path> relative_inside(
    const std::filesystem::path& root, const std::filesystem::path& p);

}  // namespace local_runtime::hand_watch
