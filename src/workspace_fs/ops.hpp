#pragma once
// The file-operation object bound to one canonical workspace root, and its operations. The
// basic operations are implemented in ops.cpp, the tree operations in files.cpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "workspace_fs/error.hpp"

namespace workspace_fs {

// The descriptor owner of the process layer, shared so there is one.

// Kind of a directory entry or path; a symbolic link is always Symlink, FIFOs, sockets and
// devices are Other.
enum class EntryKind { File, Directory, Symlink, Other };

// "File", "Directory", "Symlink" or "Other".
[[nodiscard]] std::string_view entry_kind_name(EntryKind kind);

// One entry of a directory listing; `name` has invalid UTF-8 replaced by U+FFFD.
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

// Metadata of one entry itself (never of a link's target).
struct FileStat {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_unix_secs;
  bool readonly = false;
  std::optional<std::filesystem::path> symlink_target;
};

// A whole image file and its content type ("image/png" or "image/jpeg").
struct ImageFile {
  std::string bytes;
  std::string mime_type;
};

// Bytes read from `offset` and the file's size when it was looked at.
struct ByteRange {
  std::string bytes;
  std::uint64_t offset = 0;
  std::uint64_t total_len = 0;
};

inline constexpr std::string_view kMimePng = "image/png";
inline constexpr std::string_view kMimeJpeg = "image/jpeg";

// File operations confined to one canonical root. Immutable and handle-free: one value may be
// used from several threads at once. Every path text is trimmed of Unicode white space (empty
// means the root), confined with resolve_contained, and then acted on through descriptors
// opened beneath the root, so a link swapped in after the check is refused, never followed.
// All operations are synchronous and block on the file system.
class WorkspaceFs {
public:
  // `root` must come from canonicalize_existing_dir.
  explicit WorkspaceFs(std::filesystem::path root) : root_(std::move(root)) {}

  // The canonical root.
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  // Confines `text` (trimmed; empty is ".") following a final link.
  [[nodiscard]] std::expected<std::filesystem::path, FsError> resolve(std::string_view text) const;
  // Confines `text` (trimmed; empty is ".") with the given `follow_last`.
  [[nodiscard]] std::expected<std::filesystem::path, FsError> resolve_with(std::string_view text,
                                                                           bool follow_last) const;

  // Whole content of a file. `not_a_file` for a directory.
  [[nodiscard]] std::expected<std::string, FsError> read_file(std::string_view path) const;
  // As read_file when the file holds at most `max_len` bytes; nullopt, with nothing read, when
  // it is larger (looked at on the opened file). For callers that must not block for long.
  [[nodiscard]] std::expected<std::optional<std::string>, FsError> read_small_file(
      std::string_view path,
      std::uint64_t max_len) const;
  // Up to `max_len` bytes from `offset`; an empty range when `max_len` is 0 or `offset` is at
  // or past the end. A file that shrank meanwhile fails with `io`.
  [[nodiscard]] std::expected<ByteRange, FsError> read_bytes(std::string_view path,
                                                             std::uint64_t offset,
                                                             std::uint64_t max_len) const;
  // A PNG or JPEG file of at most `max_bytes`, typed by content. `too_large`, `invalid_image`.
  [[nodiscard]] std::expected<ImageFile, FsError> read_image(std::string_view path,
                                                             std::uint64_t max_bytes) const;
  // Replaces the file with `data` through the safe-file writer: a temporary sibling made under
  // the parent's descriptor (beneath the root), flushed, renamed over the file, the folder
  // flushed. A new file gets 0666 before the umask; a replaced file keeps its mode. Missing
  // parent directories are created. A failure leaves the old file whole (`changed` false).
  // Refuses a directory and any other non-regular file (`not_a_file`). Gives data's length.
  [[nodiscard]] std::expected<std::uint64_t, FsError> write_file(std::string_view path,
                                                                 std::string_view data) const;
  // Opens a regular file read-only; the caller owns the descriptor.
  [[nodiscard]] std::expected<base::UniqueFd, FsError> open_read_stream(std::string_view path) const;
  // Creates or truncates a file for writing (parents created); the caller owns the descriptor.
  // A FIFO without a reader fails (io) rather than blocking.
  [[nodiscard]] std::expected<base::UniqueFd, FsError> create_write_stream(std::string_view path) const;
  // Entries of a directory without "." and "..", sorted by name bytes.
  [[nodiscard]] std::expected<std::vector<DirEntry>, FsError> list_dir(std::string_view path) const;

  // Metadata of the entry itself (a final link is described, not followed).
  [[nodiscard]] std::expected<FileStat, FsError> stat(std::string_view path) const;
  // Creates a directory and missing parents; an existing directory is success.
  [[nodiscard]] std::expected<void, FsError> mkdir(std::string_view path) const;
  // Removes a file, link or (empty, or with `recursive` any) directory; never the root.
  [[nodiscard]] std::expected<void, FsError> remove(std::string_view path, bool recursive) const;
  // Copies an entry (links as links, directories recursively); an existing file or link is
  // replaced atomically only with `overwrite`; directories are never replaced or merged.
  [[nodiscard]] std::expected<void, FsError> copy(std::string_view source,
                                                  std::string_view destination,
                                                  bool overwrite) const;
  // Renames an entry in one operation; refuses across file systems without copying.
  [[nodiscard]] std::expected<void, FsError> move_path(std::string_view source,
                                                       std::string_view destination,
                                                       bool overwrite) const;

private:
  std::filesystem::path root_;
};

}  // namespace workspace_fs
