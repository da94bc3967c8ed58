#pragma once
// The one runtime object of a serving process: the live client configuration, the canonical
// workspace root, the live command table, one table of stateful handles per Dezi family, the
// attached Dezi configuration file and the accepting flag; with the operations on them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "local_runtime/config/client_config.hpp"
#include "local_runtime/error.hpp"
#include "local_runtime/hand_browser/handles.hpp"
#include "local_runtime/hand_desktop/handles.hpp"
#include "local_runtime/hand_http/sse.hpp"
#include "local_runtime/hand_http/websocket.hpp"
#include "local_runtime/hand_io_calls.hpp"
#include "local_runtime/hand_lsp/sessions.hpp"
#include "local_runtime/hand_mcp/sessions.hpp"
#include "local_runtime/hand_watch/subscriptions.hpp"
#include "local_runtime/hand_watch/tool.hpp"
#include "local_runtime/runtime/command.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workspace_fs/ops.hpp"
#include "workspace_fs/rules.hpp"

namespace local_runtime::runtime {

inline constexpr std::string_view kPausedMessage =
    "backend is paused; new executions are refused, in-flight query and cancel still work";
inline constexpr std::string_view kWorkspaceFormat = "workspace {}: {}";
inline constexpr std::string_view kNotAuthorizedFormat =
    "workspace {} is not in this client's authorized set; refusing implicit widening";
inline constexpr std::string_view kNotOwnedByClientFormat =
    "operation {} is not owned by this client";
inline constexpr std::string_view kNotOwnedByRunFormat = "operation {} is not owned by this run";
inline constexpr std::string_view kStopUnconfirmedFormat =
    "stop_command: process group {} termination is not confirmed";
inline constexpr std::string_view kCaptureExceededFormat =
    "Dezi command exceeded the {} MiB per-stream capture bound; only its owned process tree was "
    "cancelled. Redirect larger streams to a workspace file and read it by offset.";
inline constexpr std::string_view kRunCommandTool = "run_command";
// Component tag of the runtime's log lines.
inline constexpr std::string_view kLogComponent = "local_runtime";

// The state behind the "runtime map" lock.
struct RuntimeInner {
  config::ClientConfig config;
  workspace_fs::WorkspaceFs root;
  std::unordered_map<std::string, LiveCommand> commands;
};

// Where cancel_running reports the line of a failing family (the shared logger by default;
// tests capture them).
using LineSink = std::function<void(std::string_view line)>;

// Internally locked; shared (std::shared_ptr) by everything in the process that runs Dezi tools
// or reads the configuration. "runtime map" is a blocking lock held only for short sections that
// never wait; each handle table has its own lock, which may be held while "runtime map" is taken,
// never the reverse. Dropping the runtime does not stop running work (see cancel_running).
class LocalRuntime {
public:
  // A hold of the "runtime map" lock with access to the inner state.
  class InnerGuard {
  public:
    InnerGuard(std::unique_lock<std::mutex> lock, RuntimeInner& inner)
        : lock_(std::move(lock)), inner_(&inner) {}
    RuntimeInner* operator->() const { return inner_; }
    RuntimeInner& operator*() const { return *inner_; }

  private:
    std::unique_lock<std::mutex> lock_;
    RuntimeInner* inner_;
  };

  // Builds the runtime from a validated document: canonicalises the root (errors converted:
  // not_found, not_a_directory, io); nothing is created on failure. Commands and their
  // background tasks run on `executor`. Start times come from `clock` and ids from `random`;
  // both must outlive the runtime.
  [[nodiscard]] static std::expected<std::shared_ptr<LocalRuntime>, RuntimeError> from_config(
      config::ClientConfig config,
      boost::asio::any_io_executor executor,
      const base::Clock& clock = base::system_clock(),
      base::Random& random = base::system_random());
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;
  ~LocalRuntime();

  // --- object and lifecycle ---
  // Takes the "runtime map" lock.
  [[nodiscard]] InnerGuard lock();
  // A deep copy of the live document.
  [[nodiscard]] config::ClientConfig config();
  // Whether new executions are taken (sequentially consistent; no lock).
  [[nodiscard]] bool is_accepting() const;
  // Pauses (false) or resumes (true) new executions; in-flight work is not touched.
  void set_accepting(bool accepting);
  // The folder a caller may work in: the root for no or a blank request; else the canonical
  // request when it equals an authorized folder. Errors: config.
  [[nodiscard]] std::expected<std::filesystem::path, RuntimeError> resolve_workspace(
      std::optional<std::string_view> requested);
  // Workspace operations on the runtime's root. Each takes the root under "runtime map" and runs
  // its blocking I/O outside that lock, under the "workspace files" lock: listings and reads
  // share it and run side by side, a write holds it alone. So writes are serialised with every
  // other file operation, and the root is never replaced while one runs (see replace_root).
  [[nodiscard]] std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> list_dir(
      std::string_view path);
  [[nodiscard]] std::expected<std::string, RuntimeError> read_file(std::string_view path);
  // read_file for callers that must not wait (an event loop): done only when the "workspace
  // files" lock can be shared at once (no write or root swap holds it or waits for it) and the
  // file holds at most `max_len` bytes; otherwise nullopt, and nothing was read.
  [[nodiscard]] std::optional<std::expected<std::string, RuntimeError>> try_read_small_file(
      std::string_view path,
      std::uint64_t max_len);
  [[nodiscard]] std::expected<std::uint64_t, RuntimeError> write_file(std::string_view path,
                                                                      std::string_view content);
  // Tests only: `pause` runs inside every later write_file while it holds the "workspace files"
  // lock, before the disk is touched, so a test can hold a write there. Empty: none.
  void set_write_pause_for_test(std::function<void()> pause);
  // Makes `canonical` (from canonicalize_existing_dir) the runtime's root and the document's
  // workspace_root. Waits for the running file operations on the old root to end, so none acts
  // on a root the runtime no longer has once this returns.
  void replace_root(const std::filesystem::path& canonical);
  // The same on a caller's root (an existing folder), without any runtime lock.
  [[nodiscard]] std::expected<std::vector<workspace_fs::DirEntry>, RuntimeError> list_dir_at(
      const std::filesystem::path& root, std::string_view path);
  [[nodiscard]] std::expected<std::string, RuntimeError> read_file_at(
      const std::filesystem::path& root, std::string_view path);
  [[nodiscard]] std::expected<std::uint64_t, RuntimeError> write_file_at(
      const std::filesystem::path& root, std::string_view path, std::string_view content);
  [[nodiscard]] std::expected<workspace_fs::RuleSet, RuntimeError> read_project_rules_at(
      const std::filesystem::path& root, const workspace_fs::RuleQuery& query);
  // The attached Dezi configuration file, if any.
  [[nodiscard]] std::optional<std::filesystem::path> attached_hand_file() const;
  // Replaces the attached Dezi configuration file (none detaches it).
  void set_attached_hand_file(std::optional<std::filesystem::path> path);

  // --- Dezi permissions, catalog and dispatch (hand/) ---
  // The tools a caller is shown. Errors: config "invalid handPermissions: ...".
  [[nodiscard]] std::expected<std::vector<orrery_protocol::hand::ToolDefinition>, RuntimeError>
  hand_catalog(std::optional<std::string_view> binding, bool writes_allowed, bool process_tools);
  // Whether one file or process call is allowed (no permissions configured: allowed).
  [[nodiscard]] std::expected<void, orrery_protocol::hand::PermissionError> authorize_hand_call(
      std::optional<std::string_view> binding,
      std::string_view tool,
      const std::filesystem::path& root,
      const nlohmann::json& args);
  // Runs one file tool under the caller's authority.
  [[nodiscard]] std::expected<nlohmann::json, hand_files::HandFileError> execute_hand_file(
      std::optional<std::string_view> binding,
      std::string_view tool,
      const std::filesystem::path& root,
      const nlohmann::json& args);
  // The workspace search of a caller, registered under `owner` so releasing it cancels it.
  // `canceled` (may be empty) is the caller's own cancellation test (an AI task run's), asked
  // after the registration's stop flag. Errors: permission_config_invalid, permission_denied
  // when the caller has no Dezi permissions, the folder's, then execute_hand_search's.
  [[nodiscard]] std::expected<nlohmann::json, hand_files::HandFileError>
  search_hand_files_for_owner(std::optional<std::string_view> binding,
                              std::string owner,
                              const std::filesystem::path& root,
                              const nlohmann::json& args,
                              std::function<bool()> canceled);
  // The same with an authority resolved by the caller (none: permission_denied); stopped only
  // through the registration.
  [[nodiscard]] std::expected<nlohmann::json, hand_files::HandFileError>
  search_hand_files_authorized(std::string owner,
                               const std::filesystem::path& root,
                               const nlohmann::json& args,
                               const std::optional<orrery_protocol::hand::Authority>& authority);

  // --- commands (runtime_commands.cpp) ---
  // Client commands: refused with paused while not accepting (run-I/O start excepted).
  // start_command (the local service's command route) keeps 8 MiB per stream and reads and
  // drops the rest while the command runs on; the other client starts keep all output.
  [[nodiscard]] std::expected<CommandView, RuntimeError> start_command(
      std::vector<std::string> argv, std::optional<std::filesystem::path> cwd);
  [[nodiscard]] std::expected<CommandView, RuntimeError> start_command_with_env(
      std::vector<std::string> argv,
      std::optional<std::filesystem::path> cwd,
      const std::map<std::string, std::string>& env);
  [[nodiscard]] std::expected<CommandView, RuntimeError> start_command_for_run_io(
      std::vector<std::string> argv,
      std::optional<std::filesystem::path> cwd,
      std::optional<std::string> stdin_text,
      std::optional<std::map<std::string, std::string>> env);
  // Dezi commands of `owner`: 8 MiB capture per stream, secret-named variables withheld, input
  // kept open; never refused for pausing.
  [[nodiscard]] std::expected<CommandView, RuntimeError> start_hand_command(
      std::vector<std::string> argv, std::optional<std::filesystem::path> cwd, std::string owner);
  [[nodiscard]] std::expected<CommandView, RuntimeError> start_hand_command_with_terminal(
      std::vector<std::string> argv,
      std::optional<std::filesystem::path> cwd,
      std::string owner,
      std::optional<process_exec::TerminalSize> terminal);
  // Every command, ascending by start time (snapshots taken under the lock).
  [[nodiscard]] std::vector<CommandView> list_commands();
  // The view of one command. Error: operation_not_found "... is not owned by this client".
  [[nodiscard]] std::expected<CommandView, RuntimeError> command(const std::string& id);
  // A clone of the record (sharing the session). Errors: operation_not_found.
  [[nodiscard]] std::expected<LiveCommand, RuntimeError> live_clone(const std::string& id);
  // live_clone after command_owned_by passed.
  [[nodiscard]] std::expected<LiveCommand, RuntimeError> live_hand(const std::string& id,
                                                                   std::string_view owner);
  // Passes when `id` is a Dezi command of exactly `owner`. Errors: operation_not_found, "... by
  // this client" (unknown id) or "... by this run" (client command, no or another owner).
  [[nodiscard]] std::expected<void, RuntimeError> command_owned_by(const std::string& id,
                                                                   std::string_view owner);
  // The Dezi commands with start time and whether each is fully finished (reads the process
  // table).
  [[nodiscard]] std::vector<HandCommandInventoryEntry> hand_command_inventory();

  // --- command input, waits and stops (runtime_command_io.cpp) ---
  // Writes `bytes` (if any) to an owned Dezi command, then closes its input when `close`.
  // Gives empty windows with the current state. Errors: operation_not_found, stdin_closed, io,
  // pty_unsupported.
  [[nodiscard]] boost::asio::awaitable<std::expected<CommandOutputView, RuntimeError>>
  write_command_stdin(std::string id, std::string owner, std::string bytes, bool close);
  // wait_command_output_budgeted with one budget for both streams.
  [[nodiscard]] boost::asio::awaitable<std::expected<CommandOutputView, RuntimeError>>
  wait_command_output(std::string id,
                      std::string owner,
                      std::size_t stdout_offset,
                      std::size_t stderr_offset,
                      std::size_t budget,
                      std::chrono::milliseconds wait);
  // The output window from the offsets, at most the budgets, waiting at most `wait` for a
  // non-empty window or the end. A Dezi command whose capture overflowed is stopped and answered
  // with too_large (or stop_unconfirmed). Never polls.
  [[nodiscard]] boost::asio::awaitable<std::expected<CommandOutputView, RuntimeError>>
  wait_command_output_budgeted(std::string id,
                               std::string owner,
                               std::size_t stdout_offset,
                               std::size_t stderr_offset,
                               std::size_t stdout_budget,
                               std::size_t stderr_budget,
                               std::chrono::milliseconds wait);
  // Cancels any command without owner check or confirmation.
  [[nodiscard]] boost::asio::awaitable<std::expected<CommandView, RuntimeError>> cancel_command(
      std::string id);
  // Stops an owned Dezi command and confirms its process group ended. Errors:
  // operation_not_found, stop_unconfirmed.
  [[nodiscard]] boost::asio::awaitable<std::expected<CommandView, RuntimeError>> stop_hand_command(
      std::string id, std::string owner);
  // Resizes an owned Dezi command's terminal and records the size. Errors: operation_not_found
  // ("... by this client" in every case), resize_unsupported, terminal_invalid, io.
  [[nodiscard]] std::expected<void, RuntimeError> resize_hand_command(const std::string& id,
                                                                      std::string_view owner,
                                                                      std::uint16_t cols,
                                                                      std::uint16_t rows);
  // Removes a fully finished Dezi command; true when removed.
  bool forget_finished_hand_command(const std::string& id);
  // Whether the command's process group still has a live member (no owner check).
  [[nodiscard]] std::expected<bool, RuntimeError> owned_process_group_alive(const std::string& id);

  // --- releases (runtime/release.cpp) ---
  // Releases everything `binding` holds, family by family. Error: stop_unconfirmed joining the
  // failed families' texts with "; ".
  [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> cancel_hand_binding(
      std::string binding);
  // Stops the Dezi commands of `binding` in turn; the first failing stop's error, unchanged.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> cancel_hand_commands(
      std::string binding);
  // Closes the browser sessions of `binding` in turn; the first failure ends the walk.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>>
  close_browser_binding(std::string binding);
  // Closes every browser session in turn; the first failure ends the walk.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, hand_files::HandFileError>>
  close_all_browsers();
  // Releases every handle of every owner and cancels every command; never fails, reports each
  // failing family as one line on the line sink.
  [[nodiscard]] boost::asio::awaitable<void> cancel_running();
  // Stops every Dezi command concurrently. Error: stop_unconfirmed joining the failures.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, RuntimeError>> stop_all_hand_commands();
  // Runs one external_mcp call of `owner` under `authority` against the configured servers.
  // This build has no MCP client: refuses with hand_mcp::kUnavailable before anything starts.
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
  execute_hand_mcp_authorized(std::string owner,
                              nlohmann::json args,
                              orrery_protocol::hand::Authority authority);
  // Family releases of the runtime's own tables.
  [[nodiscard]] boost::asio::awaitable<std::expected<config::JsonValue, hand_files::HandFileError>>
  close_mcp_owner(std::string owner, bool binding);
  [[nodiscard]] boost::asio::awaitable<std::expected<config::JsonValue, hand_files::HandFileError>>
  close_lsp_owner(std::string owner, bool binding);
  // Replaces the live language-server table and drops the sessions whose server is gone or
  // whose entry changed (their tasks are told to stop).
  void apply_lsp_servers(std::map<std::string, config::LspServerConfig> servers);

  // --- file watches ---
  // Runs one `file_watch` tool call (see hand_watch::execute_hand_watch).
  [[nodiscard]] boost::asio::awaitable<std::expected<nlohmann::json, hand_files::HandFileError>>
  execute_hand_watch_authorized(hand_watch::WatchCall call);
  // Ends every file-watch subscription of `owner` (all with the empty owner).
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close_file_watch_owner(
      std::string_view owner);
  // Ends every file-watch subscription whose owner belongs to `binding`.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> close_file_watch_binding(
      std::string_view binding);
  // Re-checks the subscriptions of `binding` (all without one) after a permission change.
  [[nodiscard]] std::expected<void, hand_files::HandFileError> reconcile_file_watches(
      const std::optional<std::string>& binding,
      const std::optional<orrery_protocol::hand::Authority>& authority);

  // --- handle tables (each internally locked under its own name) ---
  [[nodiscard]] hand_browser::BrowserHandles& browser() { return browser_; }
  [[nodiscard]] hand_desktop::DesktopHandles& desktop() { return desktop_; }
  [[nodiscard]] HandIoCalls& io_calls() { return io_calls_; }
  [[nodiscard]] hand_watch::FileWatches& file_watches() { return file_watches_; }
  [[nodiscard]] hand_http::sse::SseHandles& sse() { return sse_; }
  [[nodiscard]] hand_http::websocket::WebSockets& websockets() { return websockets_; }
  [[nodiscard]] hand_mcp::McpSessions& mcp() { return mcp_; }
  [[nodiscard]] hand_lsp::LspSessions& lsp() { return lsp_; }
  [[nodiscard]] const boost::asio::any_io_executor& executor() const { return executor_; }
  // Replaces where the failure lines of cancel_running go (the shared logger by default).
  void set_line_sink_for_test(LineSink sink) { line_sink_ = std::move(sink); }

private:
  LocalRuntime(config::ClientConfig config,
               std::filesystem::path root,
               boost::asio::any_io_executor executor,
               const base::Clock& clock,
               base::Random& random);
  [[nodiscard]] std::expected<CommandView, RuntimeError> spawn_command(
      std::vector<std::string> argv,
      std::optional<std::filesystem::path> cwd,
      std::optional<std::string> stdin_text,
      std::optional<std::map<std::string, std::string>> env,
      bool keep_stdin_open,
      std::optional<std::string> owner,
      bool hand,
      std::optional<process_exec::TerminalSize> terminal,
      bool service_capture = false);
  void report(std::string_view line) const;
  // Holds of the "workspace files" lock: shared (listings, reads) and exclusive (writes, root
  // swaps). While an exclusive request waits (it holds the turnstile), new shared holders queue
  // at the turnstile, so a stream of reads cannot starve a write; with none waiting, readers
  // skip the turnstile and never wait for each other.
  [[nodiscard]] std::shared_lock<std::shared_mutex> share_files();
  [[nodiscard]] std::unique_lock<std::shared_mutex> own_files();
  // The root's file object, read under a hold of "workspace files" instead of "runtime map":
  // the root is replaced only while both are held exclusively, so a holder of either sees it
  // steady, and reads of the files need not queue on "runtime map" with every other user of it.
  [[nodiscard]] const workspace_fs::WorkspaceFs& root_files(
      const std::shared_lock<std::shared_mutex>& files) const;
  [[nodiscard]] const workspace_fs::WorkspaceFs& root_files(
      const std::unique_lock<std::shared_mutex>& files) const;

  // "workspace files" is taken before "runtime map", never while holding it.
  std::atomic<int> files_waiting_{0};  // exclusive requests of files_mu_ not yet granted
  std::mutex files_turnstile_;         // queues exclusive holders of files_mu_
  std::shared_mutex files_mu_;  // "workspace files": serialises writes on the runtime's root
  std::mutex inner_mu_;         // "runtime map": guards inner_ (inner_.root: see root_files)
  std::function<void()> write_pause_for_test_;  // set before the writes it pauses
  RuntimeInner inner_;
  hand_browser::BrowserHandles browser_;
  hand_desktop::DesktopHandles desktop_;
  HandIoCalls io_calls_;
  hand_watch::FileWatches file_watches_;
  hand_http::sse::SseHandles sse_;
  hand_http::websocket::WebSockets websockets_;
  hand_mcp::McpSessions mcp_;
  hand_lsp::LspSessions lsp_;
  mutable std::mutex attached_mu_;  // guards attached_hand_file_
  std::optional<std::filesystem::path> attached_hand_file_;
  std::atomic<bool> accepting_{true};
  boost::asio::any_io_executor executor_;
  const base::Clock& clock_;
  base::Random& random_;
  LineSink line_sink_;
};

// The Dezi's stop of one command, confirmed when the group has no live member and the snapshot
// is not running. Error: stop_unconfirmed.
[[nodiscard]] std::expected<void, RuntimeError> confirm_hand_stopped(
    const process_exec::CommandSession& session, const process_exec::CommandSnapshot& snapshot);

}  // namespace local_runtime::runtime
