#pragma once
// File status, links and real paths in Node.js terms: the platform calls, with every failure
// reported only as Node's code name of the operating-system error, and Node's own step-by-step
// realpath. Paths are UTF-8 texts; calls block on the file system.

#include <sys/stat.h>

#include <expected>
#include <string>
#include <string_view>

namespace base::node_fs {

// A failed call: the operating-system error number and Node's code name for it ("ENOENT",
// "ELOOP", ..., "UNKNOWN").
struct NodeErr {
  int number = 0;
  std::string_view code;

  // The failure of an operating-system error number (errno), named by `fsio::errno_name`.
  [[nodiscard]] static NodeErr of(int os_error);
  bool operator==(const NodeErr&) const = default;
};

// The platform status record.
using FileStatus = struct ::stat;

// stat(2): status of the file `path` names, links followed.
[[nodiscard]] std::expected<FileStatus, NodeErr> stat(std::string_view path);
// lstat(2): status of `path` itself (a link is not followed).
[[nodiscard]] std::expected<FileStatus, NodeErr> lstat(std::string_view path);
// fstat(2) of an open descriptor.
[[nodiscard]] std::expected<FileStatus, NodeErr> fstat(int fd);
// readlink(2): the link's target as lossy UTF-8.
[[nodiscard]] std::expected<std::string, NodeErr> readlink(std::string_view path);
// realpath(3): the platform's canonical path as lossy UTF-8.
[[nodiscard]] std::expected<std::string, NodeErr> realpath_native(std::string_view path);
// Node's JavaScript fs.realpathSync: the path resolved (node_path_posix::resolve) and walked
// from the root one segment at a time; a segment that is a link (lstat) has its target's status
// read (stat: ELOOP on a loop, ENOENT when dangling) and its text (readlink) read once per
// device and inode, is replaced by that text resolved against the directory walked so far, and
// the walk starts over. Tables of known paths and seen links live for one call.
[[nodiscard]] std::expected<std::string, NodeErr> realpath_js(std::string_view path);

}  // namespace base::node_fs
