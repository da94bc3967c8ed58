#pragma once
// The task store: what the local AI task service knows of its tasks, their executions, tool
// events and transcripts, across restarts, in one LMDB file (var/tasks.mdb) that one process
// holds at a time. Every operation is one transaction; nothing is cached.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "task_store/record_routines.hpp"
#include "task_store/records.hpp"
#include "task_store/store_error.hpp"

namespace base {
class Clock;
}  // namespace base

namespace task_store {

class Database;

// The folder under the root and the file name of the database.
inline constexpr std::string_view kVarDir = "var";
inline constexpr std::string_view kDatabaseFile = "tasks.mdb";
// The state of a running execution, and the word the opening gives those it finds.
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kInterrupted = "interrupted";
inline constexpr std::string_view kInterruptedMessage =
    "backend process ended while this execution was running; owned process and file effects "
    "after the last recorded activity are unconfirmed and were not replayed";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kBadDecision = "acceptance decision must be accepted or rejected";

// What a caller supplies to create a task.
struct NewTask {
  std::string task_id;
  std::string goal;
  std::filesystem::path workspace_root;
  std::string connection_id;
  std::string model;
  std::optional<std::string> submit_key;
  std::optional<orrery_protocol::wire::JsonValue> task_permissions;
  bool allow_commands = false;
  bool read_only = false;
};

// The task and execution that create_task recorded, or that an earlier submission with the same
// submit key recorded (nothing written then).
struct Created {
  TaskRecord task;
  ExecutionRecord execution;
};
struct Existing {
  TaskRecord task;
  ExecutionRecord execution;
};
using CreateTaskOutcome = std::variant<Created, Existing>;

// insert_execution's answer: `existing` when the task already had an execution under the submit
// key (nothing written).
struct InsertedExecution {
  ExecutionRecord execution;
  bool existing = false;
};

// What a caller hands to add_tool_event; the store adds the id, execution id and time.
struct NewToolEvent {
  std::uint32_t round = 0;
  std::string action;
  bool ok = false;
  std::string summary;
  std::optional<std::string> error_code;
  std::optional<std::string> command_id;
  std::optional<std::string> call_id;
  std::optional<std::string> lease_id;
  std::optional<std::string> hand_device_id;
  std::optional<std::string> outcome;
  std::optional<orrery_protocol::wire::JsonValue> receipt;
  std::optional<orrery_protocol::wire::JsonValue> payload;
};

// What a caller hands to append_transcript; the store adds id, task id, seq and time.
struct NewTranscriptMessage {
  std::string execution_id;
  std::string role;
  std::string content;
  std::optional<std::string> name;
};

struct OpenedStore;

// The open store. Shared by all threads of its owner; every operation may be called from any
// thread (LMDB runs one write transaction at a time beside concurrent readers). Operations block
// on disk I/O and, for writers, on another writer. Every error has the code "store". The clock
// must outlive the store.
class TaskStore {
public:
  // Opens <root>/var/tasks.mdb and marks every "running" execution "interrupted" (the previous
  // process ended while it ran); gives the store and how many it marked. Errors: those of
  // create_at; "task store: …" and "task store record: …" (a stored execution that does not
  // read), after which nothing was changed.
  [[nodiscard]] static std::expected<OpenedStore, StoreError> open(
      const std::filesystem::path& root, const base::Clock& clock);
  // Opens the database file `file`, creating its folder, the file and the tables as needed.
  // Errors: "cannot create {dir}: {error}", "open {file}: {error}" (also while another process
  // holds it), "task store: …".
  [[nodiscard]] static std::expected<TaskStore, StoreError> create_at(
      const std::filesystem::path& file, const base::Clock& clock);
  TaskStore(TaskStore&&) noexcept;
  TaskStore& operator=(TaskStore&&) noexcept;
  ~TaskStore();

  // Records a task with its first execution (seq 1), unless the submit key names a task
  // already: then that task and its latest execution come back as Existing.
  [[nodiscard]] std::expected<CreateTaskOutcome, StoreError> create_task(
      const NewTask& task, const NewExecution& execution);
  // Adds the next execution of a recorded task, or answers the one recorded under the same
  // submit key. Errors besides the store's: "task store: task {id} is not recorded".
  [[nodiscard]] std::expected<InsertedExecution, StoreError> insert_execution(
      std::string_view task_id, const NewExecution& execution);

  // Records the acceptance decision ("accepted" or "rejected") with its note.
  [[nodiscard]] std::expected<TaskRecord, StoreError> set_acceptance(
      std::string_view task_id, std::string_view decision, std::optional<std::string> note);
  // Moves a running execution to `state`; false when it is not running or has no row.
  [[nodiscard]] std::expected<bool, StoreError> finish_execution(
      std::string_view execution_id,
      std::string_view state,
      std::optional<std::string> output,
      std::optional<orrery_protocol::wire::JsonValue> error);
  // Stores a running execution's partial output; false when not running or no row.
  [[nodiscard]] std::expected<bool, StoreError> set_running_output(std::string_view execution_id,
                                                                   std::string_view output);
  // Appends a command id unless it is listed already.
  [[nodiscard]] std::expected<void, StoreError> push_command_id(std::string_view execution_id,
                                                                std::string_view command_id);
  [[nodiscard]] std::expected<void, StoreError> set_last_activity(std::string_view execution_id,
                                                                  std::string_view activity);
  // Sets the native session id, and the native version when one is given.
  [[nodiscard]] std::expected<void, StoreError> set_native_session(
      std::string_view execution_id,
      std::string_view native_session_id,
      std::optional<std::string> native_version);
  [[nodiscard]] std::expected<void, StoreError> set_native_version(std::string_view execution_id,
                                                                   std::string_view version);
  [[nodiscard]] std::expected<void, StoreError> set_rules_injected_fingerprint(
      std::string_view execution_id, std::string_view fingerprint);

  // Lookups: nothing when there is no row (a dangling index row included).
  [[nodiscard]] std::expected<std::optional<TaskRecord>, StoreError> task(
      std::string_view task_id) const;
  [[nodiscard]] std::expected<std::optional<ExecutionRecord>, StoreError> execution(
      std::string_view execution_id) const;
  [[nodiscard]] std::expected<std::optional<TaskRecord>, StoreError> task_by_submit_key(
      std::string_view submit_key) const;
  [[nodiscard]] std::expected<std::optional<ExecutionRecord>, StoreError> execution_by_submit_key(
      std::string_view task_id, std::string_view submit_key) const;
  [[nodiscard]] std::expected<std::optional<ExecutionRecord>, StoreError> latest_execution(
      std::string_view task_id) const;
  // The task's executions in ascending seq; index rows without an execution are skipped.
  [[nodiscard]] std::expected<std::vector<ExecutionRecord>, StoreError> executions_of(
      std::string_view task_id) const;
  // Every task by creation time, then id; every execution by start time, then id.
  [[nodiscard]] std::expected<std::vector<TaskRecord>, StoreError> list_tasks() const;
  [[nodiscard]] std::expected<std::vector<ExecutionRecord>, StoreError> list_executions() const;

  // Appends a tool event (store-wide id) and refreshes a running execution's last activity.
  [[nodiscard]] std::expected<void, StoreError> add_tool_event(std::string_view execution_id,
                                                               const NewToolEvent& event);
  [[nodiscard]] std::expected<std::vector<ToolEventRecord>, StoreError> tool_events(
      std::string_view execution_id) const;
  // Appends a message to the task's transcript with the task's next seq.
  [[nodiscard]] std::expected<void, StoreError> append_transcript(
      std::string_view task_id, const NewTranscriptMessage& message);
  [[nodiscard]] std::expected<std::vector<TranscriptMessage>, StoreError> transcript_of(
      std::string_view task_id) const;

private:
  TaskStore(std::unique_ptr<Database> database, const base::Clock& clock);
  // Marks running executions interrupted; the count.
  [[nodiscard]] std::expected<std::uint64_t, StoreError> interrupt_running();

  std::unique_ptr<Database> database_;
  const base::Clock* clock_;
};

// The store as opened, with how many executions the opening marked interrupted.
struct OpenedStore {
  TaskStore store;
  std::uint64_t interrupted = 0;
};

}  // namespace task_store
