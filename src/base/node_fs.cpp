#include "base/node_fs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/fsio.hpp"
#include "base/node_path_posix.hpp"
#include "base/utf8_lossy.hpp"

namespace base::node_fs {

namespace {

std::unexpected<NodeErr> failed_call() {
  return std::unexpected(NodeErr::of(errno));
}

std::string resolve_two(std::string_view first, std::string_view second) {
  const std::string_view parts[] = {first, second};
  return node_path_posix::resolve(parts);
}

}  // namespace

NodeErr NodeErr::of(int os_error) {
  return NodeErr{os_error, fsio::errno_name(os_error)};
}

std::expected<FileStatus, NodeErr> stat(std::string_view path) {
  FileStatus st{};
  if (::stat(std::string(path).c_str(), &st) != 0) {
    return failed_call();
  }
  return st;
}

std::expected<FileStatus, NodeErr> lstat(std::string_view path) {
  FileStatus st{};
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    return failed_call();
  }
  return st;
}

std::expected<FileStatus, NodeErr> fstat(int fd) {
  FileStatus st{};
  if (::fstat(fd, &st) != 0) {
    return failed_call();
  }
  return st;
}

std::expected<std::string, NodeErr> readlink(std::string_view path) {
  const std::string name(path);
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) {
      return failed_call();
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return utf8_lossy::decode(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);  // the target may have been cut; read again
  }
}

std::expected<std::string, NodeErr> realpath_native(std::string_view path) {
  std::unique_ptr<char, decltype(&std::free)> out(::realpath(std::string(path).c_str(), nullptr),
                                                  &std::free);
  if (!out) {
    return failed_call();
  }
  return utf8_lossy::decode(out.get());
}

std::expected<std::string, NodeErr> realpath_js(std::string_view path) {
  std::string p = node_path_posix::resolve(std::span<const std::string_view>(&path, 1));
  if (p.size() < 2) {
    return p;
  }
  std::set<std::string, std::less<>> known_hard;
  std::map<std::pair<dev_t, ino_t>, std::string> seen_links;
  // `current` is the path walked so far with its trailing separator; a resolved path's root is
  // the single "/".
  std::string current = "/";
  std::size_t pos = 1;
  while (pos < p.size()) {
    const std::size_t next = p.find('/', pos);
    const std::string previous = current;
    std::string base;
    if (next == std::string::npos) {
      base = previous + p.substr(pos);
      current = base;
      pos = p.size();
    } else {
      base = previous + p.substr(pos, next - pos);
      current = base + "/";
      pos = next + 1;
    }
    if (known_hard.contains(base)) {
      continue;
    }
    const auto status = lstat(base);
    if (!status) {
      return std::unexpected(status.error());
    }
    if (!S_ISLNK(status->st_mode)) {
      known_hard.insert(base);
      continue;
    }
    const std::pair<dev_t, ino_t> id{status->st_dev, status->st_ino};
    auto seen = seen_links.find(id);
    if (seen == seen_links.end()) {
      if (const auto target = stat(base); !target) {
        return std::unexpected(target.error());
      }
      auto text = readlink(base);
      if (!text) {
        return std::unexpected(text.error());
      }
      seen = seen_links.emplace(id, std::move(*text)).first;
    }
    const std::string resolved_link = resolve_two(previous, seen->second);
    p = resolve_two(resolved_link, std::string_view(p).substr(pos));
    current = "/";
    pos = 1;
  }
  return p;
}

}  // namespace base::node_fs
