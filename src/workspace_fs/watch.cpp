#include "workspace_fs/watch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "workspace_fs/path.hpp"
#include "workspace_fs/platform/native_watcher.hpp"

namespace workspace_fs {
namespace {

namespace wt = watch_texts;
using platform::NativeKind;

struct HandlerState {
  std::filesystem::path root;
  dev_t dev = 0;
  ino_t ino = 0;
  bool recursive = false;
  std::shared_ptr<SinkCell> cell;
};

std::string_view kind_text(NativeKind k) {
  switch (k) {
    case NativeKind::Create:
      return wt::kKindCreate;
    case NativeKind::Rename:
      return wt::kKindRename;
    case NativeKind::Modify:
      return wt::kKindModify;
    case NativeKind::Remove:
      return wt::kKindRemove;
    case NativeKind::Other:
    case NativeKind::Access:
      break;
  }
  return wt::kKindChange;
}

void handle(const HandlerState& st, platform::NativeNotification n) {
  struct stat now {};
  bool root_changed =
      ::stat(st.root.c_str(), &now) != 0 || now.st_dev != st.dev || now.st_ino != st.ino;
  FileChange change;
  if (const auto* failure = std::get_if<platform::NativeFailure>(&n)) {
    change.detail = std::string(wt::kErrorDetail);
    change.error = fmt::format(
        "native filesystem notification failed ({}); history may be incomplete", failure->kind);
    change.kind = std::string(wt::kKindError);
    change.rescan = true;
  } else {
    auto& ev = std::get<platform::NativeEvent>(n);
    if (ev.kind == NativeKind::Access) {
      return;
    }
    change.kind = std::string(kind_text(ev.kind));
    for (auto& p : ev.paths) {
      if (in_watch(st.root, p, st.recursive)) {
        change.paths.push_back(std::move(p));
      }
    }
    change.detail = std::move(ev.detail);
    change.rescan = ev.rescan;
    // A new entry at the root's path can reuse the old inode number, so the platform's word
    // that the watched entry itself went away counts as a change of root too.
    root_changed = root_changed || ev.root_gone;
  }
  change.root_changed = root_changed;
  if (root_changed) {
    change.detail = std::string(wt::kRootChangedDetail);
  }
  if (change.paths.empty() && !change.error && !change.rescan && !change.root_changed) {
    return;
  }
  std::lock_guard lock(st.cell->mu);
  if (st.cell->sink) {
    (*st.cell->sink)(std::move(change));
  }
}

}  // namespace

bool in_watch(const std::filesystem::path& root, const std::filesystem::path& p, bool recursive) {
  if (same_path(root, p)) {
    return true;
  }
  if (!is_inside(root, p)) {
    return false;
  }
  return recursive ||
         path_components(p.native()).size() == path_components(root.native()).size() + 1;
}

FileWatch::FileWatch(std::filesystem::path root,
                     std::shared_ptr<SinkCell> sink,
                     std::unique_ptr<platform::NativeWatcher> watcher)
    : root_(std::move(root)), sink_(std::move(sink)), watcher_(std::move(watcher)) {}

FileWatch::FileWatch(FileWatch&&) noexcept = default;

FileWatch& FileWatch::operator=(FileWatch&& other) noexcept {
  if (this != &other) {
    silence();
    watcher_.reset();
    root_ = std::move(other.root_);
    sink_ = std::move(other.sink_);
    watcher_ = std::move(other.watcher_);
  }
  return *this;
}

FileWatch::~FileWatch() {
  silence();
  watcher_.reset();
}

void FileWatch::silence() {
  if (!sink_) {
    return;
  }
  std::lock_guard lock(sink_->mu);
  sink_->sink.reset();
}

std::expected<void, std::string> FileWatch::close() && {
  silence();
  std::optional<std::string> first;
  if (watcher_) {
    auto r = watcher_->unwatch(root_);
    if (!r && r.error().code != platform::UnwatchErrorCode::NotWatched) {
      first = r.error().message;
    }
    watcher_.reset();
  }
  if (first) {
    return std::unexpected(fmt::format("native unwatch failed: {}", *first));
  }
  return {};
}

std::expected<FileWatch, std::string> watch(const WorkspaceFs& fs,
                                            std::string_view path,
                                            bool recursive,
                                            FileChangeSink sink) {
  auto resolved = fs.resolve(path);
  if (!resolved) {
    return std::unexpected(resolved.error().display());
  }
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) {
    return std::unexpected(FsError::from_errno(errno, *resolved).message);
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string(wt::kBadTarget));
  }
  auto cell = std::make_shared<SinkCell>();
  cell->sink = std::move(sink);
  auto state = std::make_shared<HandlerState>(
      HandlerState{*resolved, st.st_dev, st.st_ino, recursive, cell});
  auto watcher = platform::make_native_watcher(
      [state](platform::NativeNotification n) { handle(*state, std::move(n)); });
  if (!watcher) {
    return std::unexpected(std::move(watcher.error()));
  }
  auto watched = (*watcher)->watch(*resolved, recursive);
  if (!watched) {
    return std::unexpected(std::move(watched.error()));
  }
  return FileWatch(*resolved, std::move(cell), std::move(*watcher));
}

}  // namespace workspace_fs
