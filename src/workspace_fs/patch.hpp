#pragma once
// Strict unified-diff patching: git-style diffs are read strictly into one patch per file and
// applied exactly (no fuzz, no shifted positions) inside a workspace. Every conflict and limit is
// found before anything is written, and a file is replaced in one rename, so a refused patch
// leaves the file as it was.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs {

namespace patch_messages {
inline constexpr std::string_view kExpectedHeader = "expected ---/+++ file headers or @@ hunk";
inline constexpr std::string_view kQuotedPath =
    "empty or quoted patch paths are unsupported; use plain paths";
inline constexpr std::string_view kMissingNewHeader = "missing +++ header";
inline constexpr std::string_view kBothDevNull = "both paths are /dev/null";
inline constexpr std::string_view kRenameMismatch =
    "rename from/to lines do not match the ---/+++ headers";
inline constexpr std::string_view kEmptyPath = "empty patch path";
inline constexpr std::string_view kBadHunkHeader = "invalid @@ hunk header";
inline constexpr std::string_view kBadRange = "invalid hunk range";
inline constexpr std::string_view kBadStart = "invalid hunk start";
inline constexpr std::string_view kBadCount = "invalid hunk count";
inline constexpr std::string_view kOverflowRange = "invalid or overflowing hunk range";
inline constexpr std::string_view kIncompleteHunk = "incomplete hunk";
inline constexpr std::string_view kBadLinePrefix = "invalid hunk line prefix or line counts";
inline constexpr std::string_view kCountMismatch = "hunk line counts do not match header";
inline constexpr std::string_view kNeedNewline =
    "hunk lines need a newline; use the no-newline marker for file EOF";
inline constexpr std::string_view kNoHunks = "modification has no hunks";
inline constexpr std::string_view kIncompleteRename =
    "a rename needs both rename from and rename to, naming different paths";
inline constexpr std::string_view kNoFiles = "patch has no file headers";
inline constexpr std::string_view kNoNewlineMarker = "\\ No newline at end of file";
inline constexpr std::string_view kDevNull = "/dev/null";
// Refusal of a whole-diff application that names one file twice.
inline constexpr std::string_view kFileTwice = "patch names the same file more than once";

inline constexpr std::string_view kRenameTargetExists = "rename target already exists";
inline constexpr std::string_view kCreationTargetExists = "creation target already exists";
inline constexpr std::string_view kNotRegularText =
    "patch target must be a regular text file, not a symlink or directory";
inline constexpr std::string_view kNotUtf8 = "patch target is not UTF-8 text";
inline constexpr std::string_view kHunkOverlap = "hunk is outside or overlaps the previous hunk";
inline constexpr std::string_view kNewPosition =
    "new hunk position does not match the preceding edits";
inline constexpr std::string_view kContentMismatch = "old hunk content does not match exactly";
inline constexpr std::string_view kDeleteNotWhole = "deletion patch does not remove the whole file";
}  // namespace patch_messages

// Kind of one file patch.
enum class PatchOperation { Add, Modify, Delete, Rename };

// "add", "modify", "delete" or "rename".
[[nodiscard]] std::string_view patch_operation_name(PatchOperation op);

// One hunk line: `kind` is ' ', '-' or '+'; `text` keeps its terminator unless a no-newline
// marker followed it.
struct HunkLine {
  char kind = ' ';
  std::string text;
};

// One hunk with the numbers of its header (lines count from 1).
struct Hunk {
  std::vector<HunkLine> lines;
  std::uint64_t old_start = 0;
  std::uint64_t new_start = 0;
  std::uint64_t old_count = 0;
  std::uint64_t new_count = 0;
};

// The changes to one file. `path` is the written, created or deleted file (for a rename the new
// path); `source` is the old path of a rename.
struct FilePatch {
  std::string path;
  std::vector<Hunk> hunks;
  std::optional<std::string> source;
  PatchOperation operation = PatchOperation::Modify;
};

// The most a patched file may hold before and after the change.
struct PatchLimits {
  std::uint64_t max_read_bytes = 0;
  std::uint64_t max_write_bytes = 0;
};

enum class PatchErrorCode { Invalid, Conflict, Fs };

// A refused patch: `Invalid` (the text is not an acceptable patch), `Conflict` (it does not fit
// the files) or `Fs` (the file layer failed or a limit was exceeded; `fs` is set).
struct PatchError {
  PatchErrorCode code = PatchErrorCode::Invalid;
  std::string message;
  std::optional<FsError> fs;
  bool changed = false;

  // The message, or the file error's display text for `Fs`.
  [[nodiscard]] std::string display() const;
  // "patch_invalid", "patch_conflict" or the file error's code.
  [[nodiscard]] std::string_view code_text() const;
};

// Every file patch of one diff, in text order.
struct UnifiedPatch {
  std::vector<FilePatch> files;

  // Reads a git-style unified diff strictly; anything unrecognised is refused as `Invalid`.
  [[nodiscard]] static std::expected<UnifiedPatch, PatchError> parse(std::string_view text);
};

// Applies one file patch exactly. Gives the byte length written (the moved file's size for a
// rename without hunks, 0 for a deletion). Blocks on the file system.
[[nodiscard]] std::expected<std::uint64_t, PatchError> apply_file_patch(
    const WorkspaceFs& fs, const FilePatch& patch, std::optional<PatchLimits> limits);

// Applies every file patch of `patch` or none: all are checked against the files before the
// first is written, and a failure while writing undoes the files already written. A patch that
// names one file twice is refused. Gives one count per file patch.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, PatchError> apply_patch(
    const WorkspaceFs& fs, const UnifiedPatch& patch, std::optional<PatchLimits> limits);

}  // namespace workspace_fs
