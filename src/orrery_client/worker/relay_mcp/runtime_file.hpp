#pragma once
// The relay runtime's private files: the guarded read of the context, auth and state files, and
// the atomic replacement of a private file through an exclusive temporary sibling.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "orrery_client/worker/relay_mcp/failure.hpp"

namespace orrery_client::worker::relay_mcp {

// Refusals of `secure_read`, each followed by the path.
inline constexpr std::string_view kRuntimeFileUnavailable = "runtime file is unavailable: ";
inline constexpr std::string_view kRuntimeFileNotSmallRegular =
    "runtime file must be a small regular non-symlink file: ";
inline constexpr std::string_view kRuntimeFileTooBroad =
    "runtime file permissions are too broad (require 0600): ";
inline constexpr std::string_view kRuntimeFileChanged = "runtime file changed while opening: ";
// Unsupported refusals of `secure_read`, each followed by the system's error text.
inline constexpr std::string_view kRuntimeFileFstatFailed = "fstat of a runtime file failed: ";
inline constexpr std::string_view kRuntimeFileReadFailed = "reading a runtime file failed: ";

// Size limits of the runtime files.
inline constexpr std::size_t kContextFileLimit = 262144;
inline constexpr std::size_t kSmallRuntimeFileLimit = 16384;

// Reads a private runtime file through the guarded reader: a regular file (not a symbolic
// link) of at most `max_bytes` (also while reading) with no permission bit for group or others,
// opened without following links and checked to be the same file that was examined. Returns its text with invalid UTF-8 replaced by U+FFFD.
// Blocks on file I/O; touches nothing but the file.
[[nodiscard]] std::expected<std::string, Failure> secure_read(const std::string& path,
                                                              std::size_t max_bytes);

// Replaces `path` with `bytes` through the private writer: creates "<path>.tmp-<pid>-<uuid>"
// exclusively with mode 0600 (no link followed), writes and flushes it, renames it over `path`
// and flushes the folder. Failures are Node-worded: "open" with the temporary path, "write"
// without a path, "rename" with both paths; a failed step removes the temporary file. Blocks
// on file I/O.
[[nodiscard]] std::expected<void, Failure> replace_private_file(const std::string& path,
                                                                std::string_view bytes);

}  // namespace orrery_client::worker::relay_mcp
