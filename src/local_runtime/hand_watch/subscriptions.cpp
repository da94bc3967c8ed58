#include "local_runtime/hand_watch/subscriptions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_watch {
namespace {

namespace codes = watch_codes;
using orrery_protocol::hand::Capability;
using workspace_fs::ScopeAccess;
using workspace_fs::WorkspaceScope;

hand_files::HandFileError outside() {
  return hand_files::HandFileError::make(codes::kPathEscape, codes::kOutsideWorkspace);
}

std::string join_errors(const std::vector<hand_files::HandFileError>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) {
      out += "; ";
    }
    out += e.display();
  }
  return out;
}

std::expected<void, hand_files::HandFileError> close_all(
    const std::vector<std::shared_ptr<Subscription>>& subs, std::string_view reason) {
  std::vector<hand_files::HandFileError> errors;
  for (const auto& s : subs) {
    auto r = s->close(reason);
    if (!r) {
      errors.push_back(std::move(r.error()));
    }
  }
  if (!errors.empty()) {
    return std::unexpected(
        hand_files::HandFileError::make(codes::kReleaseFailed, join_errors(errors)));
  }
  return {};
}

}  // namespace

void Changes::push(workspace_fs::FileChange change) {
  std::lock_guard lock(mu_);
  if (reason_) {
    return;
  }
  if (change.rescan) {
    overflow_ = true;
  }
  if (change.error) {
    error_ = change.error;
  }
  if (change.root_changed) {
    reason_ = std::string(end_reasons::kRootRemoved);
  }
  if (items_.size() >= kQueueCapacity) {
    overflow_ = true;
  } else {
    items_.push_back(std::move(change));
  }
  ++version_;
  wake_locked();
}

Taken Changes::take(std::size_t max) {
  std::lock_guard lock(mu_);
  Taken t;
  const std::size_t n = std::min(max, items_.size());
  t.items.assign(std::make_move_iterator(items_.begin()),
                 std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(n)));
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
  t.more = !items_.empty();
  t.overflow = std::exchange(overflow_, false);
  t.reason = reason_;
  t.error = std::exchange(error_, std::nullopt);
  t.version = version_;
  return t;
}

void Changes::end(std::string_view reason) {
  std::lock_guard lock(mu_);
  reason_ = std::string(reason);
  items_.clear();
  ++version_;
  wake_locked();
}

void Changes::advance() {
  std::lock_guard lock(mu_);
  ++version_;
  wake_locked();
}

void Changes::notify() {
  std::lock_guard lock(mu_);
  wake_locked();
}

std::uint64_t Changes::add_waker(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wakers_[++next_waker_] = std::move(wake);
  return next_waker_;
}

void Changes::remove_waker(std::uint64_t token) {
  std::lock_guard lock(mu_);
  wakers_.erase(token);
}

void Changes::wake_locked() {
  for (const auto& [_, wake] : wakers_) {
    wake();
  }
}

std::expected<void, hand_files::HandFileError> Subscription::close(std::string_view reason) {
  std::optional<workspace_fs::FileWatch> taken;
  {
    std::lock_guard lock(watch_mu);
    taken = std::move(watch);
    watch.reset();
  }
  std::expected<void, std::string> closed;
  if (taken) {
    closed = std::move(*taken).close();
    taken.reset();
  }
  changes->end(reason);
  if (!closed) {
    return std::unexpected(hand_files::HandFileError::make(codes::kReleaseFailed, closed.error()));
  }
  return {};
}

void FileWatches::insert(std::string id, std::shared_ptr<Subscription> sub) {
  std::lock_guard lock(mu_);
  table_[std::move(id)] = std::move(sub);
}

std::shared_ptr<Subscription> FileWatches::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  const auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

std::shared_ptr<Subscription> FileWatches::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = table_.find(id);
  if (it == table_.end()) {
    return nullptr;
  }
  auto sub = std::move(it->second);
  table_.erase(it);
  return sub;
}

std::vector<std::pair<std::string, std::shared_ptr<Subscription>>> FileWatches::snapshot() const {
  std::lock_guard lock(mu_);
  return {table_.begin(), table_.end()};
}

bool FileWatches::remove_if_same(const std::string& id, const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu_);
  const auto it = table_.find(id);
  if (it == table_.end() || it->second != sub) {
    return false;
  }
  table_.erase(it);
  return true;
}

std::size_t FileWatches::size() const {
  std::lock_guard lock(mu_);
  return table_.size();
}

std::expected<void, hand_files::HandFileError> FileWatches::close_matching(std::string_view key,
                                                                           bool binding) {
  std::vector<std::shared_ptr<Subscription>> removed;
  {
    std::lock_guard lock(mu_);
    for (auto it = table_.begin(); it != table_.end();) {
      const auto& owner = it->second->owner;
      const bool match =
          key.empty() ||
          (binding ? orrery_protocol::hand::command_belongs_to_binding(owner, key) : owner == key);
      if (match) {
        removed.push_back(std::move(it->second));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return close_all(removed, end_reasons::kCanceled);
}

std::expected<void, hand_files::HandFileError> FileWatches::reconcile(
    const std::optional<std::string>& binding,
    const std::optional<orrery_protocol::hand::Authority>& authority) {
  std::vector<hand_files::HandFileError> errors;
  for (const auto& [id, sub] : snapshot()) {
    if (binding && !orrery_protocol::hand::command_belongs_to_binding(sub->owner, *binding)) {
      continue;
    }
    std::expected<std::filesystem::path, hand_files::HandFileError> checked = std::unexpected(
        hand_files::HandFileError::make(codes::kPermissionDenied, codes::kGrantRemoved));
    if (authority) {
      auto root = workspace_fs::canonicalize_existing_dir(sub->root);
      if (!root) {
        checked = std::unexpected(hand_files::HandFileError::from_fs(root.error()));
      } else {
        checked = check_path(*root, *authority, sub->path,
                             {sub->scope.get(), sub->caller_scope.get(), nullptr, nullptr});
      }
    }
    if (checked) {
      sub->changes->advance();
      continue;
    }
    remove_if_same(id, sub);  // its owner may have removed it meanwhile
    auto closed = sub->close(end_reasons::kPermissionChanged);
    if (!closed) {
      errors.push_back(std::move(closed.error()));
    }
  }
  if (!errors.empty()) {
    return std::unexpected(
        hand_files::HandFileError::make(codes::kReleaseFailed, join_errors(errors)));
  }
  return {};
}

std::optional<std::filesystem::path> relative_inside(const std::filesystem::path& root,
                                                     const std::filesystem::path& p) {
  if (!workspace_fs::is_inside(root, p)) {
    return std::nullopt;
  }
  const auto r = workspace_fs::path_components(root.native());
  const auto c = workspace_fs::path_components(p.native());
  std::filesystem::path out;
  for (std::size_t i = r.size(); i < c.size(); ++i) {
    out /= std::string(c[i]);
  }
  return out;
}

std::expected<std::filesystem::path, hand_files::HandFileError> check_path(
    const std::filesystem::path& root,
    const orrery_protocol::hand::Authority& authority,
    std::string_view path,
    const ScopeList& scopes) {
  auto resolved = authority.authorize_file_resource(Capability::FileRead, root, path, true);
  if (!resolved) {
    return std::unexpected(hand_files::HandFileError::make(
        std::string(resolved.error().code_text()), resolved.error().message));
  }
  const auto rel = relative_inside(root, *resolved);
  if (!rel) {
    return std::unexpected(outside());
  }
  const std::string rel_text = rel->empty() ? "." : base::utf8_lossy::decode(rel->native());
  for (const nlohmann::json* doc : scopes) {
    if (doc == nullptr) {
      continue;
    }
    auto scope = WorkspaceScope::normalize(*doc, workspace_fs::LeaseCapabilities{true, true});
    if (!scope) {
      return std::unexpected(
          hand_files::HandFileError::make(scope.error().code_text(), scope.error().message));
    }
    if (auto granted = scope->access(ScopeAccess::Read, rel_text); !granted) {
      return std::unexpected(
          hand_files::HandFileError::make(granted.error().code_text(), granted.error().message));
    }
    std::string given(path);
    if (!given.empty() && given.front() == '/') {
      const auto given_rel = relative_inside(root, given);
      if (!given_rel) {
        return std::unexpected(outside());
      }
      given = given_rel->native();
    }
    if (!base::js::is_valid_utf8(given)) {
      return std::unexpected(
          hand_files::HandFileError::make(codes::kInvalidPath, codes::kNotUnicode));
    }
    if (auto granted = scope->access(ScopeAccess::Read, given); !granted) {
      return std::unexpected(
          hand_files::HandFileError::make(granted.error().code_text(), granted.error().message));
    }
  }
  return std::move(*resolved);
}

}  // namespace local_runtime::hand_watch
