#pragma once
// The collaboration store's one way of writing a file: a private (0600) temporary sibling named
// ".tmp" and six random letters and digits, flushed and renamed over the target through the
// safe-file writer, so readers and a crash see the old file or the new one, never a torn one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace collab_store {

inline constexpr std::string_view kMissingParent = "missing storage parent";
inline constexpr std::string_view kPersistFailed = "failed to persist temporary file";

// Replaces the file at `path` with `bytes` (mode 0600). The path must name a parent folder
// (relative ones are taken from the working directory) that exists. Errors: kMissingParent;
// the system error naming the temporary file for a failed create, write or flush;
// "failed to persist temporary file: <system error>" for a failed rename. After a failure the
// file at `path` is unchanged and no temporary file is left. Blocks.
[[nodiscard]] std::expected<void, std::string> atomic_private_write(
    const std::filesystem::path& path, std::string_view bytes);

// The system's text of an error number followed by " (os error N)".
[[nodiscard]] std::string system_error_text(int err);

}  // namespace collab_store
