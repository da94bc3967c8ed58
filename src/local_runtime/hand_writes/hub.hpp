#pragma once
// The process-wide record of which files Dezi tools and commands are writing and by whom:
// write windows announced to live subscribers as events, and each path's last writer remembered
// with the file's size and modification time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace local_runtime::hand_writes {

inline constexpr std::string_view kRunCommandTool = "run_command";
inline constexpr std::size_t kEventCapacity = 4096;
inline constexpr std::size_t kLastWritesCapacity = 20000;
inline constexpr std::size_t kRunNodesCapacity = 2000;

// A DAG node: the workflow run id and the node key.
struct NodeRef {
  std::string run_id;
  std::string node;
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

// The identity a write is reported as.
struct Writer {
  std::string run;
  std::string tool;
  std::optional<NodeRef> node;
  std::optional<std::string> worker;
  std::optional<std::string> task_id;

  // {"run","tool"} always; "orreryRunId" and "node" with a node; "worker", "taskId" when present.
  [[nodiscard]] nlohmann::json to_json() const;
  // Keys read only when non-empty strings, cut to 200 characters; anything else reads empty.
  [[nodiscard]] static Writer from_json(const nlohmann::json& value);
  friend bool operator==(const Writer&, const Writer&) = default;
};

// Size in bytes and modification time in ms since the epoch of a regular file.
struct Stamp {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// The remembered last write of one path.
struct LastWrite {
  std::optional<Stamp> stamp;
  Writer writer;
  std::uint64_t at_ms = 0;
  friend bool operator==(const LastWrite&, const LastWrite&) = default;
};

struct BeginEvent {
  std::uint64_t id = 0;
  std::filesystem::path path;
  Writer writer;
};
struct EndEvent {
  std::uint64_t id = 0;
  std::filesystem::path path;
  Writer writer;
  bool changed = false;
};
struct WindowBeginEvent {
  std::uint64_t id = 0;
  std::filesystem::path cwd;
  Writer writer;
};
struct WindowEndEvent {
  std::uint64_t id = 0;
  std::filesystem::path cwd;
  Writer writer;
};
// A window opened or ended.
using HandWriteEvent = std::variant<BeginEvent, EndEvent, WindowBeginEvent, WindowEndEvent>;

// The windows one caller opened. Ending it (finish, end, or discarding it) ends every window
// once. Move-only; confined to its holder.
class WriteGuard {
public:
  WriteGuard(std::vector<std::uint64_t> ids, bool command);
  WriteGuard(WriteGuard&& other) noexcept;
  WriteGuard& operator=(WriteGuard&&) = delete;
  WriteGuard(const WriteGuard&) = delete;
  ~WriteGuard();

  // Ends the windows with `changed` = ok.
  void finish(bool ok) && { end(ok); }
  // Ends the windows; only the first call does anything.
  void end(bool changed);
  [[nodiscard]] const std::vector<std::uint64_t>& ids() const { return ids_; }
  [[nodiscard]] bool command() const { return command_; }
  [[nodiscard]] bool ended() const { return ended_; }

private:
  std::vector<std::uint64_t> ids_;
  bool command_ = false;
  bool ended_ = false;
};

// A live receiver of events sent after it subscribed; past 4096 unread events it loses the
// oldest and learns how many it lost. Confined to one holder.
class Subscriber {
public:
  Subscriber();
  Subscriber(Subscriber&&) noexcept;
  Subscriber& operator=(Subscriber&&) = delete;
  ~Subscriber();
  // The next event, the number of lost events (lagged), or none when nothing is waiting.
  [[nodiscard]] std::optional<std::variant<HandWriteEvent, std::uint64_t>> try_recv();
  // As try_recv, but waits on the calling coroutine's executor up to `limit` for something to
  // arrive; none when nothing came in time.
  [[nodiscard]] boost::asio::awaitable<std::optional<std::variant<HandWriteEvent, std::uint64_t>>>
  recv(std::chrono::milliseconds limit);

private:
  std::uint64_t next_ = 0;
  bool live_ = false;
};

// Opens one tool window per path the call writes (none: no guard, nothing sent).
[[nodiscard]] std::optional<WriteGuard> begin_tool(const std::filesystem::path& root,
                                                   std::string_view tool,
                                                   const nlohmann::json& args,
                                                   std::string_view run);
// Opens one command window on `cwd` for the run of an owner text ("lease:L\nrun:R" keeps R).
[[nodiscard]] WriteGuard begin_command(const std::filesystem::path& cwd, std::string_view run);
[[nodiscard]] WriteGuard begin_reported(const std::filesystem::path& path, Writer writer);
[[nodiscard]] WriteGuard begin_reported_command(const std::filesystem::path& cwd, Writer writer);
// Reports the end of a write whose window was opened in another process.
void report_finished(const std::filesystem::path& path,
                     Writer writer,
                     bool ok,
                     std::uint64_t at_ms,
                     std::optional<Stamp> stamp);
// Records another process's last write unless a later one is known.
void remember(const std::filesystem::path& path, LastWrite last);
// The paths, as written, that a file tool call writes.
[[nodiscard]] std::vector<std::string> written_paths(std::string_view tool,
                                                     const nlohmann::json& args);
// The path normalised, its deepest existing ancestor replaced by its real path. Never fails.
[[nodiscard]] std::filesystem::path resolved(const std::filesystem::path& path);
// The stamp of a regular file (links followed); none otherwise.
[[nodiscard]] std::optional<Stamp> stamp_of(const std::filesystem::path& path);
// The writer of a window opened here for `run` and `tool`.
[[nodiscard]] Writer writer(std::string_view run, std::string_view tool);
// The node of the calling thread's current scope, if any.
[[nodiscard]] std::optional<NodeRef> current_node();
// Sets the current node of the calling thread for its lifetime, restoring the previous one.
// The node belongs to the thread, not to a coroutine: hold a scope only around work that does
// not suspend, or re-enter one after each resumption, so no other task on the thread sees it.
class NodeScope {
public:
  explicit NodeScope(NodeRef node);
  ~NodeScope();
  NodeScope(const NodeScope&) = delete;
  NodeScope& operator=(const NodeScope&) = delete;

private:
  std::optional<NodeRef> previous_;
};
// Names the node a run works for (empty run ignored).
void name_run(std::string_view run, NodeRef node);
[[nodiscard]] Subscriber subscribe();
// True while at least one subscriber exists.
[[nodiscard]] bool watched();
// Last writes under `root` (whole components).
[[nodiscard]] std::vector<std::pair<std::filesystem::path, LastWrite>> last_under(
    const std::filesystem::path& root);
// One open window: id, path or folder, writer.
struct OpenWindow {
  std::uint64_t id = 0;
  std::filesystem::path path;
  Writer writer;
};
// Open tool windows under `root`, and command windows under `root` or containing it.
[[nodiscard]] std::pair<std::vector<OpenWindow>, std::vector<OpenWindow>> open_under(
    const std::filesystem::path& root);

}  // namespace local_runtime::hand_writes
