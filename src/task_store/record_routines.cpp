#include "task_store/record_routines.hpp"

#include <fmt/format.h>

#include "base/utf8_lossy.hpp"
#include "task_store/keys.hpp"

namespace task_store {

std::expected<std::optional<TaskRecord>, StoreError> get_task(const ReadTxn& txn,
                                                              std::string_view task_id) {
  auto row = txn.get(Table::Tasks, keys::text(task_id));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return std::nullopt;
  }
  auto record = decode_task(**row);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  return std::move(*record);
}

std::expected<std::optional<ExecutionRecord>, StoreError> get_execution(
    const ReadTxn& txn, std::string_view execution_id) {
  auto row = txn.get(Table::Executions, keys::text(execution_id));
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return std::nullopt;
  }
  auto record = decode_execution(**row);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  return std::move(*record);
}

std::expected<void, StoreError> put_task(WriteTxn& txn, const TaskRecord& record) {
  auto bytes = encode(record);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  if (auto put = txn.put(Table::Tasks, keys::text(record.task_id), *bytes); !put) {
    return put;
  }
  if (record.submit_key) {
    return txn.put(Table::TasksSubmitKey, keys::text(*record.submit_key), record.task_id);
  }
  return {};
}

std::expected<void, StoreError> put_execution(WriteTxn& txn,
                                              const ExecutionRecord& record,
                                              bool with_index) {
  auto bytes = encode(record);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  if (auto put = txn.put(Table::Executions, keys::text(record.execution_id), *bytes); !put) {
    return put;
  }
  if (!with_index) {
    return {};
  }
  if (auto put = txn.put(Table::ExecutionsTask, keys::text_number(record.task_id, record.seq),
                         record.execution_id);
      !put) {
    return put;
  }
  if (record.submit_key) {
    return txn.put(Table::ExecutionsTaskSubmitKey,
                   keys::text_text(record.task_id, *record.submit_key), record.execution_id);
  }
  return {};
}

std::expected<std::optional<ExecutionRecord>, StoreError> latest_execution_in(
    const ReadTxn& txn, std::string_view task_id) {
  const keys::Range range = keys::all_numbers_of(task_id);
  auto last = txn.last_in(Table::ExecutionsTask, range.low, range.high);
  if (!last) {
    return std::unexpected(std::move(last.error()));
  }
  if (!*last) {
    return std::nullopt;
  }
  return get_execution(txn, (*last)->second);
}

ExecutionRecord new_execution_record(std::string_view task_id,
                                     std::int64_t seq,
                                     const NewExecution& e,
                                     std::uint64_t now_ms) {
  ExecutionRecord r;
  r.execution_id = e.execution_id;
  r.task_id = std::string(task_id);
  r.seq = seq;
  r.prompt = e.prompt;
  r.state = "running";
  r.connection_id = e.connection_id;
  r.wire = e.wire;
  r.model = e.model;
  r.endpoint = e.endpoint;
  r.executable = e.executable;
  r.effort = e.effort;
  r.credential_ref = e.credential_ref;
  r.workspace_root = display_path(e.workspace_root);
  r.device_id = e.device_id;
  r.allow_commands = e.allow_commands;
  r.tool_target = e.tool_target;
  r.lease_id = e.lease_id;
  r.hand_device_id = e.hand_device_id;
  if (e.hand_workspace_root) {
    r.hand_workspace_root = display_path(*e.hand_workspace_root);
  }
  r.hand_capabilities = e.hand_capabilities;
  r.native_session_id = e.native_session_id;
  if (e.native_config_dir) {
    r.native_config_dir = display_path(*e.native_config_dir);
  }
  r.rules_injected_fingerprint = e.rules_injected_fingerprint;
  r.continues_execution_id = e.continues_execution_id;
  r.submit_key = e.submit_key;
  r.started_unix_ms = now_ms;
  r.updated_unix_ms = now_ms;
  return r;
}

std::expected<std::int64_t, StoreError> next_id(WriteTxn& txn, std::string_view counter) {
  const std::string key = keys::text(counter);
  auto row = txn.get(Table::Meta, key);
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  std::int64_t id = 1;
  if (*row) {
    const auto stored = keys::decode_i64(**row);
    if (!stored) {
      return std::unexpected(
          kv_error(fmt::format("counter {} holds {} bytes, not 8", counter, (*row)->size())));
    }
    id = *stored;
  }
  if (auto put = txn.put(Table::Meta, key, keys::encode_i64(id + 1)); !put) {
    return std::unexpected(std::move(put.error()));
  }
  return id;
}

std::filesystem::path display_path(const std::filesystem::path& path) {
  return base::utf8_lossy::decode(path.native());
}

}  // namespace task_store
