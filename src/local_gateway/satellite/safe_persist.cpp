#include "local_gateway/satellite/safe_persist.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "base/safe_file.hpp"
#include "base/unique_fd.hpp"

namespace local_gateway::satellite::safe_persist {
namespace {

namespace fs = std::filesystem;

// Numbers temporary files of this process.
std::atomic<std::uint64_t> g_nonce{0};
// Temporary names reuse the counter modulo this.
constexpr std::uint64_t kNonceModulo = 1'000'000;

// The components of `inner` below `outer`, or nothing when `inner` is not inside `outer`. Both
// are resolved (absolute, no "." or "..").
std::optional<std::vector<std::string>> below(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) {
      return std::nullopt;
    }
  }
  std::vector<std::string> rest;
  for (; i != inner.end(); ++i) {
    rest.push_back(i->native());
  }
  return rest;
}

bool inside(const fs::path& outer, const fs::path& inner) {
  return below(outer, inner).has_value();
}

Result refused(std::string_view what, const fs::path& path) {
  return std::unexpected(refuse(fmt::format("{}{}", what, path.native())));
}

// The folders from the anchor down to `dir` (resolved, inside the anchor), each opened with
// `flags` beneath the previous one without following a link; `make` creates missing ones
// (0700) and `tighten` sets each to 0700 on the way (failures ignored). The last descriptor.
std::expected<base::UniqueFd, int> walk_beneath(const fs::path& anchor,
                                                const fs::path& dir,
                                                int flags,
                                                bool make,
                                                bool tighten) {
  const auto parts = below(anchor, dir);
  if (!parts) {
    return std::unexpected(EXDEV);
  }
  flags |= O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  base::UniqueFd fd(::open(anchor.c_str(), flags));
  if (!fd) {
    return std::unexpected(errno);
  }
  if (tighten) {
    (void)::fchmod(fd.get(), 0700);
  }
  for (const auto& part : *parts) {
    if (make && ::mkdirat(fd.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(errno);
    }
    base::UniqueFd next(::openat(fd.get(), part.c_str(), flags));
    if (!next) {
      return std::unexpected(errno);
    }
    if (tighten) {
      (void)::fchmod(next.get(), 0700);
    }
    fd = std::move(next);
  }
  return fd;
}

// The folder that holds `file` (the anchor when it has none), as given.
fs::path parent_or(const fs::path& anchor, const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : anchor;
}

}  // namespace

std::string os_error_text(int os_error) {
  return fmt::format("{} (os error {})", std::strerror(os_error), os_error);
}

std::string refuse(std::string_view message) {
  return base::js::js_slice_utf16(message, kRefusalLimit);
}

fs::path resolve(const fs::path& path) {
  fs::path joined = path;
  if (path.is_relative()) {
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (!error) {
      joined = cwd / path;
    }
  }
  fs::path out;
  for (const auto& part : joined) {
    if (part == "/" || part.has_root_name()) {
      out = part;
    } else if (part.empty() || part == ".") {
      continue;
    } else if (part == "..") {
      if (out.has_relative_path()) {
        out = out.parent_path();
      }
    } else {
      out /= part;
    }
  }
  return out;
}

Result verify_safe_path(const fs::path& anchor,
                        const fs::path& target,
                        const std::optional<fs::path>& private_root) {
  const fs::path a = resolve(anchor);
  const fs::path t = resolve(target);
  const std::optional<fs::path> r = private_root ? std::optional(resolve(*private_root))
                                                 : std::nullopt;
  const auto parts = below(a, t);
  if (!parts) {
    return refused(kEscapesAnchor, t);
  }
  struct stat st {};
  if (::lstat(a.c_str(), &st) != 0) {
    return refused(kAnchorMissing, a);
  }
  if (S_ISLNK(st.st_mode)) {
    return refused(kAnchorSymlink, a);
  }
  if (!S_ISDIR(st.st_mode)) {
    return refused(kAnchorNotDirectory, a);
  }
  const uid_t me = ::getuid();
  if (st.st_uid != me) {
    return std::unexpected(
        refuse(fmt::format("anchor is owned by uid {}, not this worker: {}", st.st_uid, a.native())));
  }
  if (r && inside(*r, a) && (st.st_mode & 077) != 0) {
    return std::unexpected(refuse(fmt::format("anchor is group/world accessible (mode {:o}): {}",
                                              st.st_mode & 0777, a.native())));
  }
  // Each component is examined through its parent's descriptor, so a link swapped in above it
  // after its check cannot redirect the walk.
  base::UniqueFd dir(::open(a.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  fs::path c = a;
  for (std::size_t k = 0; k < parts->size() && dir; ++k) {
    const std::string& name = (*parts)[k];
    c /= name;
    const bool last = k + 1 == parts->size();
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return {};  // not there yet: nothing below it exists either
    }
    if (S_ISLNK(st.st_mode)) {
      return refused(kComponentSymlink, c);
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      return refused(kComponentNotDirectory, c);
    }
    if (st.st_uid != me) {
      return std::unexpected(refuse(fmt::format(
          "path component is owned by uid {}, not this worker: {}", st.st_uid, c.native())));
    }
    if (r && S_ISDIR(st.st_mode) && inside(*r, c) && (st.st_mode & 077) != 0) {
      return std::unexpected(refuse(fmt::format("directory is group/world accessible (mode {:o}): {}",
                                                st.st_mode & 0777, c.native())));
    }
    if (!last) {
      dir = base::UniqueFd(
          ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }
  return {};
}

Result ensure_safe_dirs(const fs::path& anchor, const fs::path& dir) {
  if (auto checked = verify_safe_path(anchor, dir, std::nullopt); !checked) {
    return checked;
  }
  // Created and tightened beneath the anchor, one component at a time, never through a link.
  auto made = walk_beneath(resolve(anchor), resolve(dir), O_RDONLY, true, true);
  if (!made) {
    return std::unexpected(refuse(os_error_text(made.error())));
  }
  return verify_safe_path(anchor, dir, anchor);
}

void ensure_state_dir(const fs::path& dir) {
  (void)create_private_dirs(dir);
}

void tighten_dir_mode(const fs::path& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) {
    (void)::fchmod(fd.get(), 0700);
  }
}

Result safe_append_line(const fs::path& anchor, const fs::path& file, std::string_view bytes) {
  const fs::path dir = parent_or(anchor, file);
  if (auto made = ensure_safe_dirs(anchor, dir); !made) {
    return made;
  }
  if (auto checked = verify_safe_path(anchor, file, anchor); !checked) {
    return checked;
  }
  const auto fail = [](int err) {
    return std::unexpected(refuse(fmt::format("{}{}", kAppendFailed, os_error_text(err))));
  };
  auto parent = walk_beneath(resolve(anchor), resolve(dir), O_PATH, false, false);
  if (!parent) {
    return fail(parent.error());
  }
  const std::string name = file.filename().native();
  base::UniqueFd fd(::openat(parent->get(), name.c_str(),
                             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    return fail(errno);
  }
  if (auto written = base::safe_file::write_all(fd.get(), bytes); !written) {
    return fail(written.error());
  }
  (void)::fchmod(fd.get(), 0600);
  return {};
}

Result safe_replace_file(const fs::path& anchor, const fs::path& file, std::string_view bytes) {
  const fs::path dir = parent_or(anchor, file);
  if (auto made = ensure_safe_dirs(anchor, dir); !made) {
    return made;
  }
  if (auto checked = verify_safe_path(anchor, file, anchor); !checked) {
    return checked;
  }
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return refused(kReplaceThroughSymlink, file);
  }
  const auto fail = [](int err) {
    return std::unexpected(refuse(fmt::format("{}{}", kReplaceFailed, os_error_text(err))));
  };
  auto parent = walk_beneath(resolve(anchor), resolve(dir), O_PATH, false, false);
  if (!parent) {
    return fail(parent.error());
  }
  const std::string name = file.filename().native();
  const std::string temp = fmt::format(".{}.{}-{}.tmp", file.filename().string(), ::getpid(),
                                       g_nonce.fetch_add(1) % kNonceModulo);
  base::safe_file::Options options;
  options.mode = 0600;
  options.temp_name = [&temp](std::string_view, unsigned) { return temp; };
  auto written = base::safe_file::replace_at(parent->get(), name, bytes, options);
  // After a failure the writer has removed its sibling already; this catches a sibling left by
  // a failure of that removal. Best effort.
  (void)::unlinkat(parent->get(), temp.c_str(), 0);
  if (!written && written.error().step != base::safe_file::Step::SyncParent) {
    return fail(written.error().os_error);
  }
  return {};
}

Result remove_regular_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(fmt::format("{}{}", kUnlinkSymlink, file.native()));
  }
  if (::unlink(file.c_str()) != 0) {
    return std::unexpected(refuse(os_error_text(errno)));
  }
  return {};
}

std::error_code create_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (part.empty() || part == "/" || part == "." ) {
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) != 0) {
      const int err = errno;
      struct stat st {};
      if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        continue;
      }
      return {err, std::generic_category()};
    }
  }
  return {};
}

}  // namespace local_gateway::satellite::safe_persist
