#pragma once
// The record routines every task store operation runs inside its own transaction: reading a
// task or an execution, writing one with its index rows, the latest execution of a task, the
// record of a new execution, and the store-wide counters. None begins or ends a transaction.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "task_store/lmdb_database.hpp"
#include "task_store/records.hpp"
#include "task_store/store_error.hpp"

namespace task_store {

// Counter names of the `meta` table.
inline constexpr std::string_view kNextToolEventId = "next_tool_event_id";
inline constexpr std::string_view kNextTranscriptId = "next_transcript_id";

// What a caller supplies for one execution; each field fills the record field of its name.
struct NewExecution {
  std::string execution_id;
  std::string prompt;
  std::string connection_id;
  std::string wire;
  std::string model;
  std::string endpoint;
  std::string device_id;
  std::string tool_target;
  std::filesystem::path workspace_root;
  std::optional<std::string> executable;
  std::optional<std::string> effort;
  std::optional<std::string> credential_ref;
  std::optional<std::string> lease_id;
  std::optional<std::string> hand_device_id;
  std::optional<std::string> native_session_id;
  std::optional<std::string> continues_execution_id;
  std::optional<std::string> submit_key;
  std::optional<std::string> rules_injected_fingerprint;
  std::optional<std::filesystem::path> hand_workspace_root;
  std::optional<std::filesystem::path> native_config_dir;
  std::optional<std::vector<std::string>> hand_capabilities;
  bool allow_commands = false;
};

// The task `task_id` of `txn` (a read or a write transaction); nothing when it has no row.
[[nodiscard]] std::expected<std::optional<TaskRecord>, StoreError> get_task(
    const ReadTxn& txn, std::string_view task_id);
// The execution `execution_id`; nothing when it has no row.
[[nodiscard]] std::expected<std::optional<ExecutionRecord>, StoreError> get_execution(
    const ReadTxn& txn, std::string_view execution_id);
// Writes the task, and its submit-key row when it has a submit key.
[[nodiscard]] std::expected<void, StoreError> put_task(WriteTxn& txn, const TaskRecord& record);
// Writes the execution; with `with_index` also its (task, seq) row and, when it has a submit
// key, its (task, submit key) row. Rewrites of an existing execution pass false.
[[nodiscard]] std::expected<void, StoreError> put_execution(WriteTxn& txn,
                                                            const ExecutionRecord& record,
                                                            bool with_index);
// The execution with the task's largest seq; nothing when the task has no index row or that
// row's execution has no row (no fall-back to an earlier one).
[[nodiscard]] std::expected<std::optional<ExecutionRecord>, StoreError> latest_execution_in(
    const ReadTxn& txn, std::string_view task_id);
// The record of a new running execution of `task_id` numbered `seq`, stamped `now_ms`.
[[nodiscard]] ExecutionRecord new_execution_record(std::string_view task_id,
                                                   std::int64_t seq,
                                                   const NewExecution& execution,
                                                   std::uint64_t now_ms);
// The next id of `counter` (an absent counter counts as 1); the counter moves inside `txn`,
// so an abandoned transaction gives the same id again.
[[nodiscard]] std::expected<std::int64_t, StoreError> next_id(WriteTxn& txn,
                                                              std::string_view counter);
// A path as its display text: bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::filesystem::path display_path(const std::filesystem::path& path);

}  // namespace task_store
