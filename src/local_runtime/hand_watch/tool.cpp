#include "local_runtime/hand_watch/tool.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched new/delete when a coroutine of
// this file is inlined; Asio pairs them correctly (its own operator new and delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/wire_path.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::hand_watch {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Result = std::expected<json, local_runtime::hand_files::HandFileError>;
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace tool_texts {
constexpr std::string_view kOwnerRequired = "watch_owner_required";
constexpr std::string_view kOwnerRequiredMsg =
    "file subscriptions need the existing run/lease owner";
constexpr std::string_view kCanceled = "canceled";
constexpr std::string_view kCanceledMsg = "file watch call canceled before execution";
constexpr std::string_view kArgsInvalid = "args_invalid";
constexpr std::string_view kBadAction = "action must be start, next or unsubscribe";
constexpr std::string_view kNeedRecursive = "start requires explicit recursive:boolean";
constexpr std::string_view kMaxEventsZero = "max_events must be at least 1";
constexpr std::string_view kNotOwned = "watch_not_owned";
constexpr std::string_view kNotOwnedMsg =
    "subscription is not owned by this run/lease, or has been released";
constexpr std::string_view kBusy = "watch_busy";
constexpr std::string_view kBusyMsg = "one next call is already waiting on this subscription";
constexpr std::string_view kPermissionDenied = "permission_denied";
constexpr std::string_view kNeedsFileRead = "file_watch requires explicit FileRead permissions";
constexpr std::string_view kInvalidPath = "invalid_path";
constexpr std::string_view kWatchNotUnicode = "watch path must be Unicode";
constexpr std::string_view kWatchFailed = "watch_failed";
constexpr std::string_view kWatchError = "watch_error";
}  // namespace tool_texts

namespace tt = tool_texts;

std::unexpected<local_runtime::hand_files::HandFileError> refuse(std::string_view code,
                                                                 std::string_view message) {
  return std::unexpected(local_runtime::hand_files::HandFileError::make(code, message));
}

std::expected<std::string, local_runtime::hand_files::HandFileError> required_text(
    const json& args, const char* key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) {
    return refuse(tt::kArgsInvalid, fmt::format("{} must be a string", key));
  }
  return it->get<std::string>();
}

const json* member(const json& args, const char* key) {
  if (!args.is_object()) {
    return nullptr;
  }
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// The call's authority, with no authority refused.
std::expected<orrery_protocol::hand::Authority, local_runtime::hand_files::HandFileError>
authority_of(const WatchCall& call) {
  auto a = call.authority ? call.authority()
                          : AuthorityResult(std::optional<orrery_protocol::hand::Authority>{});
  if (!a) {
    return std::unexpected(std::move(a.error()));
  }
  if (!a->has_value()) {
    return refuse(tt::kPermissionDenied, tt::kNeedsFileRead);
  }
  return std::move(**a);
}

// Removes the subscription from the table (when it is still the entry) and closes it.
std::expected<void, local_runtime::hand_files::HandFileError> end_subscription(
    FileWatches& watches,
    const std::string& id,
    const std::shared_ptr<Subscription>& sub,
    std::string_view reason) {
  if (auto current = watches.find(id); current == sub) {
    (void)watches.remove(id);
  }
  return sub->close(reason);
}

json next_result(const std::string& id,
                 json events,
                 bool lost,
                 bool ended,
                 const std::optional<std::string>& reason,
                 bool timeout,
                 bool more,
                 std::uint64_t skipped) {
  json out = json::object();
  out["subscription_id"] = id;
  out["events"] = std::move(events);
  out["lost"] = lost;
  out["ended"] = ended;
  out["reason"] = reason ? json(*reason) : json(nullptr);
  out["timeout"] = timeout;
  out["more"] = more;
  out["skipped"] = skipped;
  return out;
}

std::expected<json, local_runtime::hand_files::HandFileError> start(
    FileWatches& watches,
    base::Random& random,
    const WatchCall& call,
    const std::filesystem::path& root) {
  const json& args = *call.args;
  auto path = required_text(args, "path");
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  const json* recursive = member(args, "recursive");
  if (recursive == nullptr || !recursive->is_boolean()) {
    return refuse(tt::kArgsInvalid, tt::kNeedRecursive);
  }
  auto authority = authority_of(call);
  if (!authority) {
    return std::unexpected(std::move(authority.error()));
  }
  const json* scope = member(args, "orreryWorkspaceScope");
  auto resolved =
      check_path(root, *authority, *path, {scope, call.caller_scope.get(), nullptr, nullptr});
  if (!resolved) {
    return std::unexpected(std::move(resolved.error()));
  }
  const auto rel = relative_inside(root, *resolved);
  if (!rel) {
    return refuse(watch_codes::kPathEscape, watch_codes::kOutsideWorkspace);
  }
  if (!base::js::is_valid_utf8(rel->native())) {
    return refuse(tt::kInvalidPath, tt::kWatchNotUnicode);
  }
  const std::string rel_text = rel->empty() ? "." : rel->native();
  auto changes = std::make_shared<Changes>();
  auto native =
      workspace_fs::watch(workspace_fs::WorkspaceFs(root), rel_text, recursive->get<bool>(),
                          [changes](workspace_fs::FileChange c) { changes->push(std::move(c)); });
  if (!native) {
    return refuse(tt::kWatchFailed, native.error());
  }
  auto sub = std::make_shared<Subscription>();
  sub->owner = call.owner;
  sub->root = root;
  sub->workspace_root = call.workspace_root;
  sub->path = rel_text;
  if (scope != nullptr) {
    sub->scope = std::make_shared<const json>(*scope);
  }
  if (call.caller_scope) {
    sub->caller_scope = std::make_shared<const json>(*call.caller_scope);
  }
  sub->changes = std::move(changes);
  sub->watch.emplace(std::move(*native));
  std::string id = base::uuid_v4(random);
  watches.insert(id, sub);
  json out = json::object();
  out["subscription_id"] = id;
  out["path"] = rel_text;
  out["recursive"] = recursive->get<bool>();
  out["native"] = true;
  out["history"] = kHistoryNote;
  return out;
}

// Turns taken records into events, counting every path that is dropped.
json make_events(const WatchCall& call,
                 const std::filesystem::path& root,
                 const ScopeList& scopes,
                 std::vector<workspace_fs::FileChange>& items,
                 std::uint64_t& skipped) {
  json events = json::array();
  for (auto& change : items) {
    json paths = json::array();
    for (const auto& p : change.paths) {
      const auto rel = relative_inside(root, p);
      if (!rel || !base::js::is_valid_utf8(rel->native())) {
        ++skipped;
        continue;
      }
      const std::string text = rel->empty() ? "." : rel->native();
      auto authority = call.authority ? call.authority() : AuthorityResult(std::nullopt);
      if (!authority || !authority->has_value()) {
        ++skipped;
        continue;
      }
      if (!check_path(root, **authority, text, scopes)) {
        ++skipped;
        continue;
      }
      paths.push_back(wire_path(*rel));
    }
    if (!paths.empty()) {
      events.push_back(
          json{{"kind", change.kind}, {"detail", change.detail}, {"paths", std::move(paths)}});
    }
  }
  return events;
}

asio::awaitable<Result> next(FileWatches& watches,
                             HandIoCalls& io_calls,
                             const WatchCall& call,
                             std::filesystem::path root,
                             std::string id,
                             std::shared_ptr<Subscription> sub) {
  if (sub->next_busy.exchange(true)) {
    co_return refuse(tt::kBusy, tt::kBusyMsg);
  }
  struct Permit {
    Subscription& s;
    ~Permit() { s.next_busy.store(false); }
  } permit{*sub};
  const json& args = *call.args;
  auto timeout_ms = integer(args, "timeout_ms", kDefaultTimeoutMs, kMaxTimeoutMs);
  if (!timeout_ms) {
    co_return std::unexpected(std::move(timeout_ms.error()));
  }
  auto max_events = integer(args, "max_events", kDefaultMaxEvents, kMaxEvents);
  if (!max_events) {
    co_return std::unexpected(std::move(max_events.error()));
  }
  if (*max_events == 0) {
    co_return refuse(tt::kArgsInvalid, tt::kMaxEventsZero);
  }
  auto cancel = call.cancel ? call.cancel : std::make_shared<CancelSignal>();
  const auto active = io_calls.track(call.owner, cancel);
  const auto changes = sub->changes;
  const std::uint64_t token = cancel->subscribe([changes] { changes->notify(); });
  struct Unsubscribe {
    CancelSignal& c;
    std::uint64_t t;
    ~Unsubscribe() { c.unsubscribe(t); }
  } unsubscribe{*cancel, token};
  // Every advance of the queue and every raise of the cancel signal leaves one message here, so
  // a wake-up between a pass and the wait that follows it is never lost.
  const auto ex = co_await asio::this_coro::executor;
  const auto wake = std::make_shared<WakeChannel>(ex, 1);
  const std::uint64_t waker =
      changes->add_waker([wake] { (void)wake->try_send(boost::system::error_code{}); });
  struct RemoveWaker {
    Changes& c;
    std::uint64_t t;
    ~RemoveWaker() { c.remove_waker(t); }
  } remove_waker{*changes, waker};
  const auto deadline = Clock::now() + std::chrono::milliseconds(*timeout_ms);
  const json* scope = member(args, "orreryWorkspaceScope");
  const ScopeList scopes = {scope, call.caller_scope.get(), sub->scope.get(),
                            sub->caller_scope.get()};
  for (;;) {
    if (cancel->raised()) {
      auto closed = end_subscription(watches, id, sub, end_reasons::kCanceled);
      if (!closed) {
        co_return std::unexpected(std::move(closed.error()));
      }
      co_return next_result(id, json::array(), false, true, std::string(end_reasons::kCanceled),
                            false, false, 0);
    }
    auto authority = authority_of(call);
    std::expected<std::filesystem::path, local_runtime::hand_files::HandFileError> checked =
        authority ? check_path(root, *authority, sub->path, scopes)
                  : std::expected<std::filesystem::path, local_runtime::hand_files::HandFileError>(
                        std::unexpected(authority.error()));
    if (!checked) {
      auto closed = end_subscription(watches, id, sub, end_reasons::kPermissionChanged);
      co_return std::unexpected(closed ? std::move(checked.error()) : std::move(closed.error()));
    }
    Taken taken = changes->take(static_cast<std::size_t>(*max_events));
    if (taken.error) {
      auto closed = end_subscription(watches, id, sub, end_reasons::kNativeError);
      if (!closed) {
        co_return std::unexpected(std::move(closed.error()));
      }
      co_return refuse(tt::kWatchError, *taken.error);
    }
    std::uint64_t skipped = 0;
    json events = make_events(call, root, scopes, taken.items, skipped);
    bool ended = false;
    bool lost = taken.overflow;
    bool more = taken.more;
    if (taken.reason) {
      auto closed = end_subscription(watches, id, sub, end_reasons::kRootRemoved);
      if (!closed) {
        co_return std::unexpected(std::move(closed.error()));
      }
      ended = true;
      lost = taken.overflow || taken.more;
      more = false;
    }
    const bool quiet = events.empty() && !lost && !ended && skipped == 0;
    const bool expired = Clock::now() >= deadline;
    if (quiet && !expired) {
      asio::steady_timer timer(ex, deadline);
      co_await (wake->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      continue;
    }
    co_return next_result(id, std::move(events), lost, ended, taken.reason, quiet && expired, more,
                          skipped);
  }
}

}  // namespace

std::expected<std::uint64_t, local_runtime::hand_files::HandFileError> integer(
    const json& args, std::string_view key, std::uint64_t fallback, std::uint64_t max) {
  const json* v = member(args, std::string(key).c_str());
  if (v == nullptr) {
    return fallback;
  }
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) {
    return v->get<std::uint64_t>();
  }
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v->get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  return refuse(tt::kArgsInvalid, fmt::format("{} must be 0..{}", key, max));
}

asio::awaitable<Result> execute_hand_watch(FileWatches& watches,
                                           HandIoCalls& io_calls,
                                           base::Random& random,
                                           WatchCall call) {
  if (!call.args) {
    call.args = std::make_shared<const json>(nullptr);
  }
  const json& args = *call.args;
  if (call.owner.empty()) {
    co_return refuse(tt::kOwnerRequired, tt::kOwnerRequiredMsg);
  }
  if (call.cancel && call.cancel->raised()) {
    co_return refuse(tt::kCanceled, tt::kCanceledMsg);
  }
  auto root = workspace_fs::canonicalize_existing_dir(call.workspace_root);
  if (!root) {
    const json* sid = member(args, "subscription_id");
    if (sid != nullptr && sid->is_string()) {
      const std::string id = sid->get<std::string>();
      auto sub = watches.find(id);
      if (sub && sub->owner == call.owner &&
          (workspace_fs::same_path(sub->root, call.workspace_root) ||
           workspace_fs::same_path(sub->workspace_root, call.workspace_root))) {
        auto closed = end_subscription(watches, id, sub, end_reasons::kRootUnavailable);
        if (!closed) {
          co_return std::unexpected(std::move(closed.error()));
        }
      }
    }
    co_return std::unexpected(local_runtime::hand_files::HandFileError::from_fs(root.error()));
  }
  auto action = required_text(args, "action");
  if (!action) {
    co_return std::unexpected(std::move(action.error()));
  }
  if (*action == "start") {
    co_return start(watches, random, call, *root);
  }
  if (*action != "next" && *action != "unsubscribe") {
    co_return refuse(tt::kArgsInvalid, tt::kBadAction);
  }
  auto id = required_text(args, "subscription_id");
  if (!id) {
    co_return std::unexpected(std::move(id.error()));
  }
  auto sub = watches.find(*id);
  if (!sub || sub->owner != call.owner || !workspace_fs::same_path(sub->root, *root)) {
    co_return refuse(tt::kNotOwned, tt::kNotOwnedMsg);
  }
  if (*action == "unsubscribe") {
    (void)watches.remove(*id);
    auto closed = sub->close(end_reasons::kUnsubscribed);
    if (!closed) {
      co_return std::unexpected(std::move(closed.error()));
    }
    co_return json{{"subscription_id", *id}, {"unsubscribed", true}, {"released", true}};
  }
  co_return co_await next(watches, io_calls, call, *root, *id, sub);
}

}  // namespace local_runtime::hand_watch
