#pragma once
// The task store's four records and their stored form: compact JSON with the fields in
// declaration order, absent optional fields left out (a transcript message's `name` is written
// as null), read back leniently (unknown keys skipped, the array form accepted) and strictly
// (missing, duplicate and mistyped fields refused).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery_protocol/wire/json_value.hpp"
#include "task_store/store_error.hpp"

namespace task_store {

// A task of the AI task service.
struct TaskRecord {
  std::string task_id;
  std::string goal;
  std::filesystem::path workspace_root;
  std::string connection_id;
  std::string model;
  bool allow_commands = false;
  bool read_only = false;
  std::optional<orrery_protocol::wire::JsonValue> task_permissions;
  std::optional<std::string> acceptance;
  std::optional<std::string> acceptance_note;
  std::optional<std::uint64_t> acceptance_unix_ms;
  std::optional<std::string> submit_key;
  std::uint64_t created_unix_ms = 0;
  std::uint64_t updated_unix_ms = 0;
};

// One run of a task's agent.
struct ExecutionRecord {
  std::string execution_id;
  std::string task_id;
  std::int64_t seq = 0;
  std::string prompt;
  std::string state;
  std::string connection_id;
  std::string wire;
  std::string model;
  std::string endpoint;
  std::optional<std::string> executable;
  std::optional<std::string> effort;
  std::optional<std::string> credential_ref;
  std::filesystem::path workspace_root;
  std::string device_id;
  bool allow_commands = false;
  std::string tool_target;
  std::optional<std::string> lease_id;
  std::optional<std::string> hand_device_id;
  std::optional<std::filesystem::path> hand_workspace_root;
  std::optional<std::vector<std::string>> hand_capabilities;
  std::optional<std::string> native_session_id;
  std::optional<std::filesystem::path> native_config_dir;
  std::optional<std::string> native_version;
  std::optional<std::string> rules_injected_fingerprint;
  std::optional<std::string> continues_execution_id;
  std::optional<std::string> submit_key;
  std::vector<std::string> command_ids;
  std::optional<std::string> output;
  std::optional<orrery_protocol::wire::JsonValue> error;
  std::optional<std::string> last_activity;
  std::uint64_t started_unix_ms = 0;
  std::uint64_t updated_unix_ms = 0;
  std::optional<std::uint64_t> finished_unix_ms;
};

// One tool action of an execution.
struct ToolEventRecord {
  std::int64_t id = 0;
  std::string execution_id;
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
  std::uint64_t recorded_unix_ms = 0;
};

// One message of a task's transcript.
struct TranscriptMessage {
  std::int64_t id = 0;
  std::string task_id;
  std::string execution_id;
  std::int64_t seq = 0;
  std::string role;
  std::optional<std::string> name;
  std::string content;
  std::uint64_t recorded_unix_ms = 0;
};

// The stored JSON form of a record. Errors: "task store record: {error}" when a text is not
// valid UTF-8 ("path contains invalid UTF-8 characters" for a path).
[[nodiscard]] std::expected<std::string, StoreError> encode(const TaskRecord& record);
[[nodiscard]] std::expected<std::string, StoreError> encode(const ExecutionRecord& record);
[[nodiscard]] std::expected<std::string, StoreError> encode(const ToolEventRecord& record);
[[nodiscard]] std::expected<std::string, StoreError> encode(const TranscriptMessage& record);

// A stored row read back as its record. Errors: "task store record: {error}", the reader's
// error ("missing field `x`", "duplicate field `x`", "invalid length n, expected …", a JSON
// syntax error, a mistyped field).
[[nodiscard]] std::expected<TaskRecord, StoreError> decode_task(std::string_view bytes);
[[nodiscard]] std::expected<ExecutionRecord, StoreError> decode_execution(std::string_view bytes);
[[nodiscard]] std::expected<ToolEventRecord, StoreError> decode_tool_event(std::string_view bytes);
[[nodiscard]] std::expected<TranscriptMessage, StoreError> decode_transcript(
    std::string_view bytes);

}  // namespace task_store
