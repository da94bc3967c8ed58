#pragma once
// Port to the platform's file-system watcher (inotify on Linux). The watch layer turns its
// notifications into change records; nothing else talks to the native watcher.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace workspace_fs::platform {

// Event families of the native watcher.
enum class NativeKind { Create, Rename, Modify, Remove, Other, Access };

// One native event: its family, the watcher's own rendering of kind and sub-kind, the absolute
// paths it names, and whether the platform says notifications were dropped.
struct NativeEvent {
  NativeKind kind = NativeKind::Other;
  std::string detail;
  std::vector<std::filesystem::path> paths;
  bool rescan = false;
  // The watched entry itself was removed or moved away (its identity may be reused at once).
  bool root_gone = false;
};

// A watcher failure notification with the watcher's name of the error kind.
struct NativeFailure {
  std::string kind;
  std::string message;
};

using NativeNotification = std::variant<NativeEvent, NativeFailure>;

// Called on the watcher's own thread, one notification at a time. Must not block for long.
using NativeHandler = std::function<void(NativeNotification)>;

// Why an unwatch did not succeed.
enum class UnwatchErrorCode : std::uint8_t {
  NotWatched,  // the path was no longer watched
  Os,          // the system refused to remove the watch
};

// Result of an unwatch that did not succeed.
struct UnwatchError {
  UnwatchErrorCode code = UnwatchErrorCode::Os;
  std::string message;
};

// A running native watcher. Destroying it stops its thread (joined) before returning; the
// handler is never called after that. watch/unwatch may be called from any thread.
class NativeWatcher {
public:
  virtual ~NativeWatcher() = default;
  // Watches `path` (a directory or a regular file), with every subdirectory when `recursive`.
  // Gives an error text when the path cannot be watched.
  [[nodiscard]] virtual std::expected<void, std::string> watch(const std::filesystem::path& path,
                                                               bool recursive) = 0;
  // Stops watching `path` (and, for a recursive watch, everything below it).
  [[nodiscard]] virtual std::expected<void, UnwatchError> unwatch(
      const std::filesystem::path& path) = 0;
};

// Creates the platform's watcher delivering to `handler`, or gives an error text.
[[nodiscard]] std::expected<std::unique_ptr<NativeWatcher>, std::string> make_native_watcher(
    NativeHandler handler);

}  // namespace workspace_fs::platform
