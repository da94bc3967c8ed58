#pragma once
// The one error type of every workspace file operation: a stable code (with its code text), one
// English sentence, optionally the path concerned and the operating-system error behind it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace workspace_fs {

// Failure classes. The numeric value is stable: some callers map it one to one onto their own
// error classes.
enum class FsErrorCode : std::uint8_t {
  PathEscape = 0,
  NotFound = 1,
  NotADirectory = 2,
  NotAFile = 3,
  InvalidPath = 4,
  Io = 5,
  TooLarge = 6,
  InvalidImage = 7,
};

// Fixed messages of the workspace file layer (messages built from numbers are formatted where
// they arise from the pieces below).
namespace fs_messages {
inline constexpr std::string_view kAbsoluteOutside =
    "absolute path is outside the authorized workspace";
inline constexpr std::string_view kEscapes = "path escapes the authorized workspace";
inline constexpr std::string_view kEscapesViaLink =
    "path resolves outside the authorized workspace via a link";
inline constexpr std::string_view kInteriorNul = "path contains an interior NUL";
inline constexpr std::string_view kRootNotDirectory = "workspace root is not a directory";
inline constexpr std::string_view kNotDirectory = "path is not a directory";
inline constexpr std::string_view kIsDirectory = "path is a directory";
inline constexpr std::string_view kStreamNotRegular = "stream source is not a regular file";
inline constexpr std::string_view kDestParentMissing = "destination parent does not exist";
inline constexpr std::string_view kDestParentNotDirectory = "destination parent is not a directory";
inline constexpr std::string_view kSamePath = "source and destination are the same path";
inline constexpr std::string_view kDestInsideSource = "destination is inside the source directory";
inline constexpr std::string_view kDestExists = "destination exists";
inline constexpr std::string_view kDestNotReplaced = "destination exists and is not replaced";
inline constexpr std::string_view kDestDirNotEmpty = "destination directory is not empty";
inline constexpr std::string_view kTargetNotDirectory = "target exists and is not a directory";
inline constexpr std::string_view kUnsupportedType = "unsupported file type";
inline constexpr std::string_view kCannotRemoveRoot = "cannot remove the workspace root";
inline constexpr std::string_view kCannotMoveRoot = "cannot move the workspace root";
inline constexpr std::string_view kNoParent = "path has no parent";
inline constexpr std::string_view kCrossDevice =
    "cross-device move refused; source was not copied or deleted";
inline constexpr std::string_view kNotImage = "file is not a PNG or JPEG image";
inline constexpr std::string_view kPatchReadLimit = "patch source exceeds read limit";
inline constexpr std::string_view kPatchWriteLimit = "patched file exceeds write limit";
}  // namespace fs_messages

// Stable code text of a code ("path_escape", "not_found", ...).
[[nodiscard]] std::string_view fs_error_code_text(FsErrorCode code);

// Error of a workspace file operation. `source` is kept for callers that want the cause and is
// never part of the display text. `changed` says whether the failing operation changed anything
// on disk before it stopped.
struct FsError {
  FsErrorCode code = FsErrorCode::Io;
  std::string message;
  std::optional<std::filesystem::path> path;
  std::optional<std::error_code> source;
  bool changed = false;

  // An error of `code` with `message`, without path or source.
  [[nodiscard]] static FsError make(FsErrorCode code, std::string_view message);
  // An error from an operating-system failure: code `not_found` for ENOENT, `io` otherwise; the
  // message is the system's description followed by " (os error <n>)"; path and source are set.
  [[nodiscard]] static FsError from_io(std::error_code ec, std::filesystem::path path);
  // Same as from_io for a raw errno value.
  [[nodiscard]] static FsError from_errno(int err, std::filesystem::path path);

  // The same error with `path` set (replacing any earlier path).
  [[nodiscard]] FsError with_path(std::filesystem::path p) &&;
  // The same error with `source` set (replacing any earlier source).
  [[nodiscard]] FsError with_source(std::error_code ec) &&;

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return fs_error_code_text(code); }
  // "<message>" or "<message> (<path>)", invalid UTF-8 of the path shown as U+FFFD.
  [[nodiscard]] std::string display() const;
};

// Builds an error of `code` with `message` (shorthand for FsError::make).
[[nodiscard]] FsError make_fs_error(FsErrorCode code, std::string_view message);

}  // namespace workspace_fs
