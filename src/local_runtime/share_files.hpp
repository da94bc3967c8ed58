#pragma once
// Files by which processes of one device meet: the device share state directory, and private
// files created exclusively or replaced atomically (mode 0600, O_NOFOLLOW), with the I/O error
// they report.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace local_runtime::share_files {

inline constexpr std::string_view kShareStateDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kShareStateHomeFolder = ".orrery";

// What went wrong in an I/O step: an input refused before touching anything, an operating
// system error (`os_error` set), or another failure.
enum class IoErrorCode : std::uint8_t { InvalidInput, Os, Other };

// The step of a private replace that failed, named as Node names the call that failed there:
// creating the temporary sibling ("open"), giving it its mode and content or flushing it
// ("write"), or renaming it over the target ("rename").
enum class PrivateStep : std::uint8_t { Open, Write, Rename };

// An I/O error: its code, the system's error number (Os only) and the display text. A failed
// `replace_private` also names its step and the temporary sibling's path, so that callers can
// word the failure the way Node words the failed call.
struct IoError {
  IoErrorCode code = IoErrorCode::Other;
  int os_error = 0;
  std::string message;
  std::optional<PrivateStep> step;
  std::filesystem::path temp_path;
  friend bool operator==(const IoError&, const IoError&) = default;
};

// How `replace_private` writes.
struct PrivateWrite {
  mode_t mode = 0600;  // permission bits of the new file
  // Runs after the sibling is flushed and closed, just before the rename (for a caller that
  // holds its own lock around the rename); never called when an earlier step failed.
  std::function<void()> before_rename;
};

// The system's text of an error number followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int err);
// An Os error of `err` with its text.
[[nodiscard]] IoError os_io_error(int err);

// The device share state directory: ORRERY_LOCAL_SHARE_STATE_DIR when set and not empty, else
// ".orrery" in HOME when HOME is set and not empty; none otherwise. Reads the environment.
[[nodiscard]] std::optional<std::filesystem::path> share_state_dir();

// Creates `dir` with its missing parents (mode 0777 before the umask). Blocks.
[[nodiscard]] std::expected<void, IoError> create_dirs(const std::filesystem::path& dir);
// Sets the mode of `dir` to 0700. Blocks.
[[nodiscard]] std::expected<void, IoError> make_private_dir(const std::filesystem::path& dir);

// Creates `path` exclusively with `content` (mode 0600): a flushed temporary sibling is renamed
// into place only when nothing is there (EEXIST otherwise), so the file appears whole or not at
// all and a failure leaves nothing behind. Blocks.
[[nodiscard]] std::expected<void, IoError> create_exclusive(const std::filesystem::path& path,
                                                            std::string_view content);
// Replaces `path` atomically through the safe-file writer: a sibling "<path>.tmp-<pid>-<uuid>"
// (a fresh version 4 UUID) is created exclusively with `options.mode` (no link followed),
// written, flushed and renamed over it, then the folder is flushed; on failure the old file
// stays, the sibling is removed and the error names the step and the sibling. Blocks.
[[nodiscard]] std::expected<void, IoError> replace_private(const std::filesystem::path& path,
                                                           std::string_view content,
                                                           const PrivateWrite& options = {});
// The whole content of the file at `path` (symbolic links followed). Blocks.
[[nodiscard]] std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Milliseconds since the Unix epoch of `time`; 0 before the epoch.
[[nodiscard]] std::uint64_t unix_millis(std::chrono::system_clock::time_point time);

// True when `name` is 1 to 128 bytes, each an ASCII letter, digit, "-" or "_".
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace local_runtime::share_files
