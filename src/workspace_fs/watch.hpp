#pragma once
// Native file watch on one entry inside a workspace root: platform notifications become change
// records handed to a caller's sink. Lossy by nature: records are hints to look again.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/ops.hpp"

namespace workspace_fs {

namespace platform {
class NativeWatcher;
}  // namespace platform

namespace watch_texts {
inline constexpr std::string_view kErrorDetail = "native notification error";
inline constexpr std::string_view kRootChangedDetail = "watch root removed or replaced";
inline constexpr std::string_view kBadTarget = "watch target must be a regular file or directory";
inline constexpr std::string_view kKindCreate = "create";
inline constexpr std::string_view kKindRename = "rename";
inline constexpr std::string_view kKindModify = "modify";
inline constexpr std::string_view kKindRemove = "remove";
inline constexpr std::string_view kKindChange = "change";
inline constexpr std::string_view kKindError = "error";
}  // namespace watch_texts

// One change record.
struct FileChange {
  std::string detail;
  std::vector<std::filesystem::path> paths;  // absolute, inside the watch
  std::optional<std::string> error;          // set only for a watcher error
  std::string kind;                          // "create", "rename", ..., "error"
  bool rescan = false;
  bool root_changed = false;
};

// Receives records on the watcher's thread, one at a time; must not block for long and must
// never silence or close its own watch.
using FileChangeSink = std::function<void(FileChange)>;

// The caller's sink inside a lock, shared by the handle and the event handler.
struct SinkCell {
  std::mutex mu;  // guards sink; held during every delivery
  std::optional<FileChangeSink> sink;
};

// Handle of one native watch, owned by one caller at a time. Dropping it silences the watch and
// stops the native watcher.
class FileWatch {
public:
  FileWatch(std::filesystem::path root,
            std::shared_ptr<SinkCell> sink,
            std::unique_ptr<platform::NativeWatcher> watcher);
  FileWatch(FileWatch&&) noexcept;
  FileWatch& operator=(FileWatch&&) noexcept;
  ~FileWatch();

  // The resolved path of the watched entry.
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // Empties the sink cell; when it returns no delivery is running and none will reach the sink.
  void silence();
  // Silences, unwatches and releases the native watcher (always). Fails with
  // "native unwatch failed: <error>" unless the unwatch succeeded or the path was no longer
  // watched.
  [[nodiscard]] std::expected<void, std::string> close() &&;

private:
  std::filesystem::path root_;
  std::shared_ptr<SinkCell> sink_;
  std::unique_ptr<platform::NativeWatcher> watcher_;
};

// Watches the entry `path` (relative to the root; "." for the root) of `fs`, a regular file or
// a directory, recursively or not. `sink` is released uncalled on failure. Errors are texts:
// the file error's display text, the OS error text, the bad-target text or the watcher's text.
[[nodiscard]] std::expected<FileWatch, std::string> watch(const WorkspaceFs& fs,
                                                          std::string_view path,
                                                          bool recursive,
                                                          FileChangeSink sink);

// Whether `p` lies in a watch of `root`: equal to it, below it (recursive) or a direct child.
[[nodiscard]] bool in_watch(const std::filesystem::path& root,
                            const std::filesystem::path& p,
                            bool recursive);

}  // namespace workspace_fs
