#pragma once
// Descriptor-level reading and writing shared by the workspace file operations.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "workspace_fs/ops.hpp"

namespace workspace_fs::fd_io {

// Reads `fd` from its current position to the end. Gives the bytes or an errno.
[[nodiscard]] std::expected<std::string, int> read_all(int fd);

// As read_all, for a descriptor whose remaining length is expected to be `size_hint` (from an
// fstat the caller already made): the bytes land in one buffer of that size, so a file that did
// not change is read with one read and one end-of-file read. A file that grew or shrank
// meanwhile is still read to its end.
[[nodiscard]] std::expected<std::string, int> read_all(int fd, std::uint64_t size_hint);

// Writes all of `data` to `fd`, retrying short writes. Gives an errno on failure.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view data);

// Copies the rest of `from` to `to`. Gives an errno on failure.
[[nodiscard]] std::expected<void, int> copy_all(int from, int to);

// Entry kind of an lstat mode.
[[nodiscard]] EntryKind kind_of_mode(mode_t mode);

}  // namespace workspace_fs::fd_io
