#pragma once
// Whole-file reads under a byte cap and the content identity of the bytes read, shared by the
// document and PDF readers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "workspace_fs/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs {

// What a capped read got: at most the cap plus one byte, so `over` tells a longer file.
struct CappedRead {
  std::string bytes;
  bool over = false;
};

// Opens `path` through `fs` (a regular file inside the root) and reads at most `limit` + 1
// bytes, closing the file before returning. A read failure is `io` with the system's text and
// no path.
[[nodiscard]] std::expected<CappedRead, FsError> read_capped(const WorkspaceFs& fs,
                                                             std::string_view path,
                                                             std::uint64_t limit);

// "sha256:" and the 64 lowercase hex digits of the SHA-256 of `bytes`.
[[nodiscard]] std::string source_content_id(std::string_view bytes);

}  // namespace workspace_fs
