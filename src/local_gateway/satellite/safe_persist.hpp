#pragma once
// Private files written, appended and removed under an anchor directory the caller names: never
// through a symbolic link, never outside the anchor, never in a directory another user owns or
// that group or others can reach. Folders are opened one component at a time beneath the anchor
// without following links, and whole-file writes go through the one safe-file writer.
// Synchronous and lock-free; every failure is one line of text for a person.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace local_gateway::satellite::safe_persist {

// Longest refusal kept, in UTF-16 code units.
inline constexpr std::size_t kRefusalLimit = 220;

// Refusal texts; each is followed by the path it concerns.
inline constexpr std::string_view kEscapesAnchor = "target escapes its anchor: ";
inline constexpr std::string_view kAnchorMissing = "anchor does not exist: ";
inline constexpr std::string_view kAnchorSymlink = "anchor is a symlink: ";
inline constexpr std::string_view kAnchorNotDirectory = "anchor is not a directory: ";
inline constexpr std::string_view kComponentSymlink = "path component is a symlink: ";
inline constexpr std::string_view kComponentNotDirectory = "path component is not a directory: ";
inline constexpr std::string_view kReplaceThroughSymlink = "refusing to replace through a symlink: ";
inline constexpr std::string_view kUnlinkSymlink = "refusing to unlink a symlink: ";
inline constexpr std::string_view kAppendFailed = "append failed: ";
inline constexpr std::string_view kReplaceFailed = "atomic replace failed: ";

// Success, or the refusal text.
using Result = std::expected<void, std::string>;

// Whether `target` lies inside `anchor` and every existing component below the anchor is a real
// directory (the last may be a file) owned by this process's real user; with `private_root`,
// directories inside it (the anchor included) must have no group or other permission bits.
// Components that do not exist yet end the walk with success. Reads file status only.
[[nodiscard]] Result verify_safe_path(const std::filesystem::path& anchor,
                                      const std::filesystem::path& target,
                                      const std::optional<std::filesystem::path>& private_root);

// Verifies `dir` under `anchor`, creates it and its missing parents beneath the anchor (0700),
// tightens the anchor and every folder down to `dir` to 0700, and verifies again with the anchor
// as private root. Nothing is created when the first check refuses.
[[nodiscard]] Result ensure_safe_dirs(const std::filesystem::path& anchor,
                                      const std::filesystem::path& dir);

// Creates `dir` and its missing parents with mode 0700 (before the umask); failures ignored.
void ensure_state_dir(const std::filesystem::path& dir);

// Sets the directory `dir` (never through a final link) to 0700; failures ignored.
void tighten_dir_mode(const std::filesystem::path& dir);

// Appends `bytes` (the caller's whole line, ending included) to `file` under `anchor` in one
// append, creating it 0600 when missing.
[[nodiscard]] Result safe_append_line(const std::filesystem::path& anchor,
                                      const std::filesystem::path& file,
                                      std::string_view bytes);

// Replaces `file` under `anchor` with `bytes` through an exclusively created 0600 sibling
// ".<name>.<pid>-<n>.tmp" renamed over it; on failure the old file is untouched and no sibling
// remains.
[[nodiscard]] Result safe_replace_file(const std::filesystem::path& anchor,
                                       const std::filesystem::path& file,
                                       std::string_view bytes);

// Removes the file at `file` unless it is a symbolic link; a path that cannot be examined
// (typically missing) is success.
[[nodiscard]] Result remove_regular_file(const std::filesystem::path& file);

// The absolute form of `path` by lexical rules only: joined to the current directory when
// relative (unchanged when that cannot be read), "." dropped, ".." removing one component.
[[nodiscard]] std::filesystem::path resolve(const std::filesystem::path& path);

// `message` cut to kRefusalLimit UTF-16 code units.
[[nodiscard]] std::string refuse(std::string_view message);

// Creates `dir` and its missing parents with mode 0700 (before the umask); an existing
// directory is fine. The first failing mkdir's error.
[[nodiscard]] std::error_code create_private_dirs(const std::filesystem::path& dir);

// The system's description of `os_error` with its number: "<description> (os error <n>)".
[[nodiscard]] std::string os_error_text(int os_error);

}  // namespace local_gateway::satellite::safe_persist
