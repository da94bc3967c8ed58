#pragma once
// HandFileError: the one error value every hand of the local runtime gives back (a stable code
// and one sentence), the texts the file tools raise themselves, and the conversions from the
// errors of the services below (workspace files, scope, patches, permissions).

#include <string>
#include <string_view>

namespace workspace_fs {
struct FsError;
struct ScopeError;
struct PatchError;
}  // namespace workspace_fs

namespace orrery_protocol::hand {
struct PermissionError;
}  // namespace orrery_protocol::hand

namespace local_runtime::hand_files {

// Codes the file tools raise themselves; every other code passes through from the service that
// refused.
namespace codes {
inline constexpr std::string_view kArgsInvalid = "args_invalid";
inline constexpr std::string_view kToolUnknown = "tool_unknown";
inline constexpr std::string_view kOwnerRequired = "owner_required";
inline constexpr std::string_view kPermissionDenied = "permission_denied";
inline constexpr std::string_view kPathEscape = "path_escape";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kScopeWriteLimit = "workspace_scope_write_limit";
inline constexpr std::string_view kIo = "io";
inline constexpr std::string_view kInvalidPath = "invalid_path";
}  // namespace codes

// Messages of the file tools' own refusals.
namespace messages {
inline constexpr std::string_view kMustBeBoolean = " must be boolean";
inline constexpr std::string_view kMustBeSafeInteger = " must be a non-negative safe integer";
inline constexpr std::string_view kIsRequired = " is required";
inline constexpr std::string_view kMustBeString = " must be a string";
inline constexpr std::string_view kRelayRange =
    "max_len exceeds the Dezi relay byte range (1048576)";
inline constexpr std::string_view kBytesNotArray = "bytes must be an array of integers 0..255";
inline constexpr std::string_view kBytesEntry = "bytes entries must be integers 0..255";
inline constexpr std::string_view kToolUnknown = "not a WorkspaceFs Dezi adapter";
inline constexpr std::string_view kOwnerRequired =
    "file_watch requires the asynchronous run/lease execution facade";
inline constexpr std::string_view kNeedsHandPermissions =
    "this file operation requires explicit handPermissions; legacy read/write does not grant it";
inline constexpr std::string_view kOutsideWorkspace = "path is outside the Dezi workspace";
inline constexpr std::string_view kIndistinctNames =
    "directory holds entries whose names are not valid UTF-8 and cannot be told apart";
inline constexpr std::string_view kSearchOutsideWorkspace =
    "search resource is outside the Dezi workspace";
inline constexpr std::string_view kWriteLimit = "byte write exceeds the issued write limit";
inline constexpr std::string_view kNotebookReadLimit =
    "Notebook exceeds the instruction read limit";
inline constexpr std::string_view kCellWriteLimit =
    "cell source exceeds the instruction write limit";
}  // namespace messages

// A refusal of a hand: `code` is a stable snake-case word callers branch on, `message` one
// sentence for people (it may name a path, and may be empty). Plain value; safe to move between
// threads.
struct HandFileError {
  std::string code;
  std::string message;

  // An error with `code` and `message`, both copied; nothing is validated.
  [[nodiscard]] static HandFileError make(std::string_view code, std::string_view message);
  // The same, taking over an owned message.
  [[nodiscard]] static HandFileError make(std::string_view code, std::string&& message);
  // The same for a literal message.
  [[nodiscard]] static HandFileError make(std::string_view code, const char* message) {
    return make(code, std::string_view(message));
  }
  // Code = the file error's code text, message = its display text (with " (<path>)").
  [[nodiscard]] static HandFileError from(const workspace_fs::FsError& error);
  // The same as from(FsError), under the name the file-watch tool uses.
  [[nodiscard]] static HandFileError from_fs(const workspace_fs::FsError& error) {
    return from(error);
  }
  // Code and message of a permission refusal, unchanged.
  [[nodiscard]] static HandFileError from(const orrery_protocol::hand::PermissionError& error);
  // Code and message of a scope refusal, unchanged.
  [[nodiscard]] static HandFileError from(const workspace_fs::ScopeError& error);
  // "patch_invalid", "patch_conflict" or the file error's code; message = the patch error's
  // display text.
  [[nodiscard]] static HandFileError from(const workspace_fs::PatchError& error);

  // "<code>: <message>".
  [[nodiscard]] std::string display() const;

  friend bool operator==(const HandFileError&, const HandFileError&) = default;
};

}  // namespace local_runtime::hand_files
