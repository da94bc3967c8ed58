// Linux implementation of the native watcher over inotify: one inotify descriptor and one
// reader thread per watcher; recursive watches add a watch per subdirectory, also for folders
// created later.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "workspace_fs/platform/native_watcher.hpp"

namespace workspace_fs::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_EXCL_UNLINK;

std::string os_error(int err) {
  char buf[256];
  return fmt::format("{} (os error {})", ::strerror_r(err, buf, sizeof buf), err);
}

// Name of the error kind, in the watcher's own terms.
std::string error_kind(int err) {
  switch (err) {
    case ENOSPC:
      return "MaxFilesWatch";
    case ENOENT:
      return "PathNotFound";
    default:
      return "Io";
  }
}

// True when `p` is `dir` or lies below it, by whole components.
bool is_below(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin();
  auto c = p.begin();
  for (; d != dir.end(); ++d, ++c) {
    if (c == p.end() || *d != *c) {
      return false;
    }
  }
  return true;
}

// Most entries reported for a folder that appeared with contents already inside.
constexpr std::size_t kMaxFound = 512;

struct WatchEntry {
  fs::path path;
  fs::path root;  // the path given to watch()
  bool recursive = false;
};

class InotifyWatcher final : public NativeWatcher {
public:
  InotifyWatcher(base::UniqueFd inotify, base::UniqueFd wake, NativeHandler handler)
      : inotify_(std::move(inotify)), wake_(std::move(wake)), handler_(std::move(handler)) {
    thread_ = std::jthread([this] { run(); });
  }
  ~InotifyWatcher() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  std::expected<void, std::string> watch(const fs::path& path, bool recursive) override {
    std::lock_guard lock(mu_);
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kMask);
    if (wd < 0) {
      return std::unexpected(os_error(errno));
    }
    entries_[wd] = WatchEntry{path, path, recursive};
    struct stat st {};
    if (recursive && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto sub = add_subdirs_locked(path, path);
      if (!sub) {
        return sub;
      }
    }
    return {};
  }

  std::expected<void, UnwatchError> unwatch(const fs::path& path) override {
    std::lock_guard lock(mu_);
    bool found = false;
    std::string first_error;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.root != path) {
        ++it;
        continue;
      }
      const bool is_root = it->second.path == path;
      found = found || is_root;
      if (::inotify_rm_watch(inotify_.get(), it->first) != 0 && errno != EINVAL && is_root &&
          first_error.empty()) {
        first_error = os_error(errno);
      }
      it = entries_.erase(it);
    }
    if (!found) {
      return std::unexpected(UnwatchError{UnwatchErrorCode::NotWatched, "path is not watched"});
    }
    if (!first_error.empty()) {
      return std::unexpected(UnwatchError{UnwatchErrorCode::Os, first_error});
    }
    return {};
  }

private:
  // Adds watches for every subdirectory below `dir` (links not followed); with `found`, also
  // lists every entry met (up to kMaxFound). Requires mu_.
  std::expected<void, std::string> add_subdirs_locked(const fs::path& dir,
                                                      const fs::path& root,
                                                      std::vector<fs::path>* found = nullptr) {
    base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      return {};  // vanished or unreadable: nothing below to watch
    }
    DIR* d = ::fdopendir(fd.release());
    if (d == nullptr) {
      return {};
    }
    std::vector<fs::path> subdirs;
    while (const dirent* ent = ::readdir(d)) {
      const std::string_view name(ent->d_name);
      if (name == "." || name == "..") {
        continue;
      }
      bool is_dir = ent->d_type == DT_DIR;
      if (ent->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
      }
      if (found != nullptr && found->size() < kMaxFound) {
        found->push_back(dir / ent->d_name);
      }
      if (is_dir) {
        subdirs.push_back(dir / ent->d_name);
      }
    }
    ::closedir(d);
    for (const auto& sub : subdirs) {
      const int wd =
          ::inotify_add_watch(inotify_.get(), sub.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
          continue;
        }
        return std::unexpected(os_error(errno));
      }
      entries_[wd] = WatchEntry{sub, root, true};
      auto more = add_subdirs_locked(sub, root, found);
      if (!more) {
        return more;
      }
    }
    return {};
  }

  void run() {
    alignas(struct inotify_event) char buf[65536];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        deliver(NativeFailure{error_kind(errno), os_error(errno)});
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        return;
      }
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        deliver(NativeFailure{error_kind(errno), os_error(errno)});
        continue;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
        handle(*ev);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
  }

  void handle(const struct inotify_event& ev) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      deliver(NativeEvent{NativeKind::Other, "Other(Rescan)", {}, true});
      return;
    }
    std::optional<WatchEntry> entry;
    {
      std::lock_guard lock(mu_);
      const auto it = entries_.find(ev.wd);
      if (it != entries_.end()) {
        entry = it->second;
        if ((ev.mask & IN_IGNORED) != 0) {
          entries_.erase(it);
        }
      }
    }
    if (!entry || (ev.mask & IN_IGNORED) != 0) {
      return;
    }
    const fs::path path = ev.len > 0 ? entry->path / ev.name : entry->path;
    const bool dir = (ev.mask & IN_ISDIR) != 0;
    const char* what = dir ? "Folder" : "File";
    NativeEvent out;
    out.paths.push_back(path);
    out.root_gone = (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0 && entry->path == entry->root;
    if ((ev.mask & IN_CREATE) != 0) {
      out.kind = NativeKind::Create;
      out.detail = fmt::format("Create({})", what);
    } else if ((ev.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) {
      out.kind = NativeKind::Rename;
      out.detail = (ev.mask & IN_MOVED_TO) != 0 ? "Modify(Name(To))" : "Modify(Name(From))";
    } else if ((ev.mask & IN_MODIFY) != 0) {
      out.kind = NativeKind::Modify;
      out.detail = "Modify(Data(Content))";
    } else if ((ev.mask & IN_ATTRIB) != 0) {
      out.kind = NativeKind::Modify;
      out.detail = "Modify(Metadata(Any))";
    } else if ((ev.mask & (IN_DELETE | IN_DELETE_SELF)) != 0) {
      out.kind = NativeKind::Remove;
      out.detail = fmt::format("Remove({})", what);
    } else if ((ev.mask & IN_UNMOUNT) != 0) {
      out.kind = NativeKind::Other;
      out.detail = "Other(Unmount)";
      out.rescan = true;
    } else {
      out.kind = NativeKind::Access;
      out.detail = "Access(Any)";
    }
    if (entry->recursive && dir && (ev.mask & IN_MOVED_FROM) != 0) {
      // The folder left for another place: its watches would report paths that no longer
      // exist. Should it come back inside the watch, IN_MOVED_TO watches it again.
      std::lock_guard lock(mu_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.path != it->second.root && is_below(path, it->second.path)) {
          (void)::inotify_rm_watch(inotify_.get(), it->first);
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Entries made in a new folder before its watch existed are reported as created with it.
    NativeEvent early{NativeKind::Create, "Create(Any)", {}, false};
    if (entry->recursive && dir && (ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      std::lock_guard lock(mu_);
      const int wd =
          ::inotify_add_watch(inotify_.get(), path.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd >= 0) {
        entries_[wd] = WatchEntry{path, entry->root, true};
        (void)add_subdirs_locked(path, entry->root,
                                 (ev.mask & IN_CREATE) != 0 ? &early.paths : nullptr);
      } else if (errno != ENOENT && errno != ENOTDIR) {
        const int err = errno;
        deliver_later_ = NativeFailure{error_kind(err), os_error(err)};
      }
    }
    deliver(std::move(out));
    if (!early.paths.empty()) {
      deliver(std::move(early));
    }
    if (deliver_later_) {
      auto failure = std::move(*deliver_later_);
      deliver_later_.reset();
      deliver(std::move(failure));
    }
  }

  void deliver(NativeNotification n) {
    if (handler_) {
      handler_(std::move(n));
    }
  }

  base::UniqueFd inotify_;
  base::UniqueFd wake_;
  NativeHandler handler_;
  std::mutex mu_;                               // guards entries_
  std::map<int, WatchEntry> entries_;           // by watch descriptor
  std::optional<NativeFailure> deliver_later_;  // reader thread only
  std::jthread thread_;
};

}  // namespace

std::expected<std::unique_ptr<NativeWatcher>, std::string> make_native_watcher(
    NativeHandler handler) {
  base::UniqueFd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!in) {
    return std::unexpected(os_error(errno));
  }
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return std::unexpected(os_error(errno));
  }
  return std::make_unique<InotifyWatcher>(std::move(in), std::move(wake), std::move(handler));
}

}  // namespace workspace_fs::platform
