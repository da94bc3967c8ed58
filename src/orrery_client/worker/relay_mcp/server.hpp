#pragma once
// The relay state of one relay runtime directory, shared by the stdio relay MCP server and the
// in-process Dezi actions of API lanes: the runtime context, the runtime state file with its
// blocking record, the offered tool catalog, the exact local lease check and the port through
// which the relay transport, the local lease store and the instruction scope gate are reached.

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "orrery_client/worker/relay_mcp/failure.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace orrery_client::worker::relay_mcp {

// Texts of the runtime state and the lease checks.
inline constexpr std::string_view kStateUnreadablePrefix = "VidudOdede MCP state is unreadable: ";
inline constexpr std::string_view kLeaseNotAdmitted =
    "local VidudOdede transport is missing or not the admitted lease";
inline constexpr std::string_view kAuthorizationChanged =
    "binding authorization disappeared or changed format";
// Refusal of a binding authorization that does not read back as JSON.
inline constexpr std::string_view kAuthorizationUnreadable = "authorization is not readable JSON";
// Members of the state document, the context and the lease record.
inline constexpr std::string_view kStatusKey = "status";
inline constexpr std::string_view kCodeKey = "code";
inline constexpr std::string_view kMessageKey = "message";
inline constexpr std::string_view kOwnerRunIdKey = "orreryRunId";
inline constexpr std::string_view kContextInstructionScope = "instructionWorkspaceScope";
inline constexpr std::string_view kContextAuthorization = "authorization";
inline constexpr std::string_view kContextWorkspaceScope = "workspaceScope";
inline constexpr std::string_view kContextWorkspaceRoot = "workspaceRoot";
inline constexpr std::string_view kContextInstructionId = "instructionId";
inline constexpr std::string_view kContextTaskId = "taskId";
inline constexpr std::string_view kContextLeaseId = "leaseId";
inline constexpr std::string_view kContextEpoch = "epoch";
inline constexpr std::string_view kContextCapabilities = "capabilities";
inline constexpr std::string_view kLeaseSecret = "secret";
inline constexpr std::string_view kLeaseRole = "role";
inline constexpr std::string_view kLeaseRoleBrain = "brain";
inline constexpr std::string_view kLeaseStatusActive = "active";
// The tool that carries the catalog query.
inline constexpr std::string_view kListDirTool = "list_dir";
// The recorded message keeps at most this many UTF-16 code units.
inline constexpr std::size_t kBlockedMessageUnits = 300;

// A one-way flag: once released it stays released. Copies share the flag. Thread-safe.
class Latch {
public:
  // A fresh latch, not yet released.
  [[nodiscard]] static Latch fresh();
  // A latch that is already released.
  [[nodiscard]] static Latch settled();
  // Releases the latch (again is harmless).
  void release() const { flag_->store(true); }
  // Whether it has been released.
  [[nodiscard]] bool released() const { return flag_->load(); }

private:
  explicit Latch(bool released) : flag_(std::make_shared<std::atomic<bool>>(released)) {}
  std::shared_ptr<std::atomic<bool>> flag_;  // shared by every copy of this latch
};

// One prepared Dezi call.
struct Prepared {
  base::js::JsValue args;         // the final arguments
  base::js::JsValue lease;        // the exact local lease record
  std::string tool;               // the Dezi tool name
  Latch prev = Latch::settled();  // the call this one is ordered after
  Latch own = Latch::fresh();     // released by the transport once the call is deposited
};

class Server;

// The parts of the relay this server reaches through its host: the Cloud relay transport, the
// local lease store and the instruction workspace scope gate. Implementations must be safe to
// call from several tasks at once; the server keeps them alive for its own life.
class RelayServices {
public:
  virtual ~RelayServices() = default;

  // Sends one prepared tool call through the Cloud relay and returns the `structuredContent`
  // of the Dezi's answer, releasing `call.own` once the call is deposited. Runs on the caller's
  // executor; `server` and `call` outlive the call.
  virtual boost::asio::awaitable<std::expected<base::js::JsValue, Failure>> send(
      Server& server, Prepared& call) = 0;
  // The local lease record stored under `lease_id` (null: the context names none, which the
  // store refuses itself), or none when the store holds no such record. Blocks on file I/O.
  virtual std::expected<std::optional<base::js::JsValue>, Failure> load_local_lease(
      const base::js::JsValue* lease_id) = 0;
  // Narrows a call's arguments to the instruction workspace scope, or refuses it.
  virtual std::expected<base::js::JsValue, Failure> scope_tool_args(
      const base::js::JsValue& scope,
      std::string_view tool,
      base::js::JsValue args,
      const base::js::JsValue* workspace_root,
      const base::js::JsValue& lease_scope) = 0;
  // Checks a Dezi answer against the instruction workspace scope, or refuses it.
  virtual std::expected<base::js::JsValue, Failure> scope_tool_result(
      const base::js::JsValue& scope,
      std::string_view tool,
      const Prepared& call,
      base::js::JsValue answer) = 0;
  // The MCP tool-call result of a Dezi answer after the relay's outbound redaction.
  virtual std::expected<base::js::JsValue, Failure> call_tool_result(
      std::string_view tool, const base::js::JsValue& answer) = 0;
  // The catalog supplied directly by the host, when it has one; otherwise the server asks the
  // Dezi.
  virtual std::optional<orrery_protocol::hand::Catalog> catalog_source() { return std::nullopt; }
};

// The relay state of one runtime. Shared (std::shared_ptr) by every server and action handle of
// the runtime; immutable after opening except the offered catalog (guarded by `catalog_mutex_`).
class Server {
public:
  // A server on the parsed context, the runtime state file and the services. The
  // instruction-scoped flag is set when the context's `instructionWorkspaceScope` is truthy and
  // the context has no `authorization` member.
  Server(base::js::JsValue context,
         std::string state_file,
         std::shared_ptr<RelayServices> services);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] const base::js::JsValue& context() const { return context_; }
  [[nodiscard]] const std::string& state_file() const { return state_file_; }
  [[nodiscard]] bool instruction_scoped() const { return instruction_scoped_; }
  [[nodiscard]] RelayServices& services() const { return *services_; }

  // Reads the runtime state file (private, at most 16,384 bytes) and parses it with V8's
  // JSON.parse. Unsupported failures pass unchanged; any other becomes code
  // "blocked_local_state" with "VidudOdede MCP state is unreadable: " and its message.
  [[nodiscard]] std::expected<base::js::JsValue, Failure> runtime_state() const;

  // Records a blocking failure: replaces the state file atomically with
  // {"status":"blocked_local_state","code":...,"message":...} and a line feed (`code` left out
  // when the failure has none; "TASK_LANE_JS_ONLY" and the reason for an unsupported one; the
  // message cut to 300 UTF-16 units). Fails with the Node-worded file failure.
  [[nodiscard]] std::expected<void, Failure> set_blocked(const Failure& failure) const;

  // For browser, desktop, HTTP and extension tools, `file_watch` and `search_files`, when
  // `args` is an object: sets its `orreryRunId` to the context's `instructionId`, else its
  // `taskId`, else the empty text. Never fails.
  void browser_owner_args(std::string_view tool, base::js::JsValue& args) const;

  // The context's `workspaceScope`, or null when absent.
  [[nodiscard]] base::js::JsValue lease_scope() const;

  // The local lease record named by the context's `leaseId` when it is the admitted lease:
  // secret truthy, role "brain", status "active", epochs equal as JavaScript numbers, and an
  // `authorization` on both sides or on neither (a present one must derive binding
  // permissions). Blocks on the lease store.
  [[nodiscard]] std::expected<base::js::JsValue, Failure> exact_local_lease() const;

  // Brings the offered catalog up to date from the host's catalog source or by a catalog query
  // sent to the Dezi under the exact local lease. An answer that is no catalog fails with
  // "hand_catalog_invalid"; lease and transport failures pass unchanged.
  [[nodiscard]] boost::asio::awaitable<std::expected<void, Failure>> refresh_catalog();

  // Replaces the offered catalog with the tools of `catalog` that this runtime offers.
  void offer_catalog(const orrery_protocol::hand::Catalog& catalog);

  // Whether `tool` is among the offered tool names (exact bytes), under the catalog lock.
  [[nodiscard]] bool offers(std::string_view tool) const;
  // A copy of the offered tool names.
  [[nodiscard]] std::vector<std::string> offered() const;

private:
  [[nodiscard]] bool offered_by_lease(const orrery_protocol::hand::HandToolSpec& row,
                                      const orrery_protocol::hand::ToolDefinition& tool) const;

  base::js::JsValue context_;
  std::string state_file_;
  std::shared_ptr<RelayServices> services_;  // shared with the host that built it
  bool instruction_scoped_ = false;
  mutable std::mutex catalog_mutex_;
  std::vector<std::string> offered_;  // guarded by catalog_mutex_
};

}  // namespace orrery_client::worker::relay_mcp
