#pragma once
// The one way this program writes a whole file and reads a guarded one. The writer builds the
// new content in a temporary sibling created under the parent folder's descriptor (never
// following a link there), gives it the caller's mode, flushes it, renames it over the target
// and flushes the folder, so a crash leaves the old content or the new, never a torn file. The
// reader refuses links, non-regular files, files over a size cap, too-open modes and a file
// swapped between the check and the open. Synchronous and stateless; callers word failures
// their own way from the failed step and the system's error number.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace base::safe_file {

// The step of a replace that failed.
enum class Step : std::uint8_t {
  OpenParent,  // opening the folder that holds the target (path form only)
  CreateTemp,  // creating the temporary sibling (nothing was created)
  Write,       // giving the sibling its mode and content
  SyncFile,    // flushing the sibling to stable storage
  Rename,      // renaming the sibling over the target (EEXIST: target exists, no_replace)
  SyncParent,  // flushing the folder; the target already holds the new content
};

// A failed replace. Before `SyncParent` the target is untouched and the sibling is removed.
struct WriteError {
  Step step = Step::CreateTemp;
  int os_error = 0;       // errno of the failed call
  std::string temp_name;  // the sibling's name in the folder (at OpenParent: the one it would have)
};

// The sibling's name for the target's last name `name`; `attempt` counts from 0 and grows each
// time an exclusive create finds the name taken.
using TempName = std::function<std::string(std::string_view name, unsigned attempt)>;

// Fills the opened sibling; gives an errno on failure. Must not close the descriptor.
using Fill = std::function<std::expected<void, int>(int fd)>;

// How a replace is done. The defaults make a private file (0600) through an exclusively
// created sibling named "<name>.tmp-<pid>-<n>-<random>".
struct Options {
  mode_t mode = 0600;               // permission bits of the new file
  bool apply_umask = false;         // `mode` filtered by the umask at creation, as open(2) does
  bool keep_existing_mode = false;  // a replaced regular file keeps its bits (and owner)
  bool no_replace = false;          // fail at Rename with EEXIST when the target exists
  TempName temp_name;               // empty: the default scheme above
  // The sibling is opened with O_TRUNC instead of O_EXCL: for fixed temporary names, whose
  // leftover from a killed writer would otherwise block every later write. A link there is still
  // refused (ELOOP).
  bool reuse_stale_temp = false;
  // Runs after the sibling is flushed and closed, just before the rename; an errno stops the
  // replace at Rename with the sibling removed and the target untouched. For callers that must
  // see their folder unchanged (not swapped) before the new content becomes visible.
  std::function<std::expected<void, int>()> before_rename;
};

// Replaces the entry `name` of the folder `dir_fd` (any descriptor of it, O_PATH included) with
// the bytes `fill` writes. Blocks on file I/O; thread-safe when temporary names differ.
[[nodiscard]] std::expected<void, WriteError> replace_at(int dir_fd,
                                                         std::string_view name,
                                                         const Fill& fill,
                                                         const Options& options = {});

// replace_at with `bytes` as the content.
[[nodiscard]] std::expected<void, WriteError> replace_at(int dir_fd,
                                                         std::string_view name,
                                                         std::string_view bytes,
                                                         const Options& options = {});

// replace_at on the folder holding `path` (links on the way to it followed, as open(2) does;
// the folder must exist) and the last name of `path`.
[[nodiscard]] std::expected<void, WriteError> replace(const std::filesystem::path& path,
                                                      std::string_view bytes,
                                                      const Options& options = {});

// Writes all of `bytes` to `fd`, retrying short writes and EINTR; the errno of a failed write
// (EIO for a write that makes no progress). Blocks.
[[nodiscard]] std::expected<void, int> write_all(int fd, std::string_view bytes);

// The default sibling name: "<name>.tmp-<pid>-<n>-<random hex>".
[[nodiscard]] std::string default_temp_name(std::string_view name, unsigned attempt);

// Removes the entries of `dir` whose names start with `prefix` and that are regular files, as
// left behind by writers killed mid-write; every failure is ignored. Blocks.
void remove_stale_temps(const std::filesystem::path& dir, std::string_view prefix);

// Why a guarded read refused.
enum class ReadRefusal : std::uint8_t {
  Unavailable,  // lstat failed (os_error set)
  NotRegular,   // a link, folder or other non-regular entry
  TooLarge,     // more than the cap, before or while reading
  TooBroad,     // a group or other permission bit set where the file must be private
  Open,         // open failed (os_error set; ELOOP for a link swapped in)
  Fstat,        // fstat of the opened file failed (os_error set)
  Changed,      // the opened file is not the one examined
  Read,         // read failed (os_error set)
};

// A refused guarded read.
struct ReadError {
  ReadRefusal refusal = ReadRefusal::Unavailable;
  int os_error = 0;
};

// What a guarded read accepts.
struct ReadLimits {
  std::size_t max_bytes = 0;  // the size cap
  bool private_only = false;  // refuse any group or other permission bit
};

// Reads the regular file at `path`: examined without following a link, opened with O_NOFOLLOW,
// checked by descriptor to be the same file, and read up to the cap. Blocks on file I/O.
[[nodiscard]] std::expected<std::string, ReadError> read_guarded(const std::filesystem::path& path,
                                                                 const ReadLimits& limits);

// The first half of `read_guarded`, for readers that act between the two (take a lock, consult
// a cache keyed by the status): the status of `path` without following a link, refused unless
// it is a regular file within the cap and, when asked, private. Blocks on file I/O.
[[nodiscard]] std::expected<struct stat, ReadError> examine_guarded(
    const std::filesystem::path& path, const ReadLimits& limits);

// The second half: opens `path` with O_NOFOLLOW, refuses a file that is not the one `examined`
// (device and inode) and reads it up to the cap. Blocks on file I/O.
[[nodiscard]] std::expected<std::string, ReadError> read_examined(const std::filesystem::path& path,
                                                                  const struct stat& examined,
                                                                  const ReadLimits& limits);

}  // namespace base::safe_file
