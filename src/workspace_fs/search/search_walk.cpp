// The folder walk of a search: listing in UTF-16 key order, the entry filters and recursion.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "workspace_fs/beneath.hpp"
#include "workspace_fs/search/search.hpp"

namespace workspace_fs::search {

namespace {

namespace wt = walk_texts;

// Owns a directory stream.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

bool is_vcs_name(std::string_view n) {
  return n == ".git" || n == ".svn" || n == ".hg";
}

}  // namespace

std::expected<void, SearchError> Search::walk(const std::string& folder,
                                              std::uint64_t depth,
                                              IgnoreStack& stack,
                                              int parent_fd,
                                              const std::string* name) {
  if (stopped) {
    return {};
  }
  if (canceled()) {
    stop(folder, wt::kCanceled);
    return {};
  }
  const auto height = stack.size();
  const auto cut_stack = [&] {
    stack.erase(stack.begin() + static_cast<long>(height), stack.end());
  };
  if (options_.respect_ignore) {
    load_ignore(folder, stack);
  }
  std::unique_ptr<DIR, DirCloser> dir;
  // A folder listed as a real folder of an open parent is opened beneath that parent's
  // descriptor, never through a link: the same folder that resolving its path from the root
  // reaches, without a look-up of every component. Names with blanks at either end (which the
  // workspace resolution trims) and failures take the resolving path, which gives the records.
  if (parent_fd >= 0 && name != nullptr && base::js::trim_unicode(folder).size() == folder.size()) {
    const int sub = ::openat(parent_fd, name->c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (sub >= 0) {
      dir.reset(::fdopendir(sub));
      if (!dir) {
        ::close(sub);
      }
    }
  }
  std::expected<std::filesystem::path, FsError> resolved = std::filesystem::path(absolute(folder));
  if (!dir) {
    resolved = fs_.resolve(folder);
  }
  if (!resolved) {
    skip(folder, resolved.error().code_text(), resolved.error().display());
    cut_stack();
    return {};
  }
  auto fd = dir ? std::expected<base::UniqueFd, int>(base::UniqueFd())
                : beneath::open(fs_.root(), *resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd && !dir) {
    dir.reset(::fdopendir(fd->get()));
    if (dir) {
      (void)fd->release();
    }
  }
  if (!dir) {
    const int err = fd ? errno : fd.error();
    skip(folder, wt::kFilesystemError, beneath::error(err, *resolved).message);
    cut_stack();
    return {};
  }

  // Keep the entries with the smallest UTF-16 keys, however many the folder holds.
  std::map<std::u16string, Entry> entries;
  bool cut = false;
  std::u16string key;
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) {
        skip(folder, wt::kFilesystemError, FsError::from_errno(errno, *resolved).message);
      }
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") {
      continue;  // not entries of the folder
    }
    search_regex::to_utf16(base::utf8_lossy::decode(name), key);
    entries.insert_or_assign(key, Entry{std::string(name), d->d_type});
    if (entries.size() > options_.max_directory_entries) {
      entries.erase(std::prev(entries.end()));
      cut = true;
    }
    if (canceled()) {
      stop(folder, wt::kCanceled);
      break;
    }
  }
  if (cut) {
    skip(folder, wt::kDirectoryIncomplete,
         fmt::format("more than {} entries; narrow the search or list this folder directly",
                     options_.max_directory_entries));
  }
  const int dir_fd = ::dirfd(dir.get());
  for (const auto& [k, e] : entries) {
    if (stopped) {
      break;
    }
    if (matches.size() >= options_.limit) {
      stop(folder, wt::kMatchLimit);
      break;
    }
    if (canceled()) {
      stop(folder, wt::kCanceled);
      break;
    }
    auto next = entry(folder, dir_fd, e, depth, stack);
    if (!next) {
      return std::unexpected(std::move(next.error()));
    }
    if (*next == Next::Leave) {
      break;
    }
  }
  cut_stack();
  return {};
}

std::expected<Search::Next, SearchError> Search::entry(const std::string& folder,
                                                       int dir_fd,
                                                       const Entry& e,
                                                       std::uint64_t depth,
                                                       IgnoreStack& stack) {
  const std::string& name = e.name;
  if (!base::js::is_valid_utf8(name)) {
    skip(folder, wt::kFilenameEncoding, wt::kFilenameEncodingMessage);
    return Next::Continue;
  }
  const std::string path = folder == "." ? name : fmt::format("{}/{}", folder, name);
  bool is_dir = e.type == DT_DIR;
  if (e.type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      auto ok = allowed(AccessKind::Read, path);
      if (!ok) {
        return std::unexpected(std::move(ok.error()));
      }
      if (*ok) {
        skip(path, wt::kFilesystemError, FsError::from_errno(err, absolute(path)).message);
      }
      return Next::Continue;
    }
    is_dir = S_ISDIR(st.st_mode);
  }
  auto ok = allowed(is_dir ? AccessKind::List : AccessKind::Read, path);
  if (!ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (!*ok) {
    ++filtered_by_reason[std::string(wt::kUnauthorized)];
    return Next::Continue;
  }
  bool vcs = false;
  if (is_dir && is_vcs_name(name)) {
    if (!options_.include_vcs) {
      ++excluded_directories;
      return Next::Continue;
    }
    vcs = true;
  }
  if (!vcs && name.starts_with('.') && !options_.include_hidden) {
    ++filtered_by_reason[std::string(wt::kHidden)];
    return Next::Continue;
  }
  if (options_.respect_ignore && ignored_by(stack, absolute(path), is_dir)) {
    ++filtered_by_reason[std::string(wt::kIgnored)];
    return Next::Continue;
  }
  if (is_dir) {
    if (depth >= options_.max_depth) {
      skip(path, wt::kDepthLimit, wt::kDepthLimitMessage);
      return Next::Continue;
    }
    auto r = walk(path, depth + 1, stack, dir_fd, &name);
    if (!r) {
      return std::unexpected(std::move(r.error()));
    }
    return Next::Continue;
  }
  if (options_.glob) {
    search_regex::to_utf16(name, units_);
    if (!options_.glob->find(units_).found) {
      return Next::Continue;
    }
  }
  if (options_.path_glob && !options_.path_glob->matches(path)) {
    return Next::Continue;
  }
  if (!options_.pattern) {
    nlohmann::json record = nlohmann::json::object();
    record["path"] = path;
    if (!charge(record)) {
      stop(folder, wt::kOutputLimit);
      return Next::Leave;
    }
    matches.push_back(std::move(record));
    return Next::Continue;
  }
  return scan(folder, path, dir_fd, e);
}

}  // namespace workspace_fs::search
