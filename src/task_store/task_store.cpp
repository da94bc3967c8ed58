#include "task_store/task_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "task_store/keys.hpp"
#include "task_store/lmdb_database.hpp"

namespace task_store {
namespace {

using orrery_protocol::wire::JsonValue;

template <class T>
std::unexpected<StoreError> fail(std::expected<T, StoreError>& result) {
  return std::unexpected(std::move(result.error()));
}

// Reads, changes and rewrites (without index rows) one execution in one write transaction.
// `change` returns whether it changed the record; nothing is written when it did not, or when
// the execution has no row.
template <class Change>
std::expected<bool, StoreError> update_execution(Database& db,
                                                 std::string_view execution_id,
                                                 Change&& change) {
  return db.write<bool>([&](WriteTxn& txn) -> std::expected<bool, StoreError> {
    auto found = get_execution(txn, execution_id);
    if (!found) {
      return fail(found);
    }
    if (!*found || !change(**found)) {
      return false;
    }
    if (auto put = put_execution(txn, **found, false); !put) {
      return fail(put);
    }
    return true;
  });
}

// Sorts records by (time, id) through a permutation, so the large records move only once.
template <class Record, class Key>
void sort_records(std::vector<Record>& records, Key key) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return key(records[a]) < key(records[b]); });
  std::vector<Record> sorted;
  sorted.reserve(records.size());
  for (const std::size_t i : order) {
    sorted.push_back(std::move(records[i]));
  }
  records = std::move(sorted);
}

// Decodes every row of a range or table into a list; the first row that does not decode fails
// the whole listing.
template <class Record, class Decode>
auto collect(std::vector<Record>& out, Decode decode) {
  return [&out, decode](const Row& row) -> std::expected<void, StoreError> {
    auto record = decode(row.value);
    if (!record) {
      return fail(record);
    }
    out.push_back(std::move(*record));
    return {};
  };
}

}  // namespace

TaskStore::TaskStore(std::unique_ptr<Database> database, const base::Clock& clock)
    : database_(std::move(database)), clock_(&clock) {}
TaskStore::TaskStore(TaskStore&&) noexcept = default;
TaskStore& TaskStore::operator=(TaskStore&&) noexcept = default;
TaskStore::~TaskStore() = default;

std::expected<TaskStore, StoreError> TaskStore::create_at(const std::filesystem::path& file,
                                                          const base::Clock& clock) {
  const std::filesystem::path dir = file.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(
          make_store_error(fmt::format("cannot create {}: {}", dir.string(), ec.message())));
    }
  }
  auto database = Database::open(file);
  if (!database) {
    return fail(database);
  }
  return TaskStore(std::move(*database), clock);
}

std::expected<OpenedStore, StoreError> TaskStore::open(const std::filesystem::path& root,
                                                       const base::Clock& clock) {
  auto store = create_at(root / kVarDir / kDatabaseFile, clock);
  if (!store) {
    return fail(store);
  }
  auto interrupted = store->interrupt_running();
  if (!interrupted) {
    return fail(interrupted);
  }
  return OpenedStore{std::move(*store), *interrupted};
}

std::expected<std::uint64_t, StoreError> TaskStore::interrupt_running() {
  const std::uint64_t now = base::now_ms(*clock_);
  nlohmann::json error = nlohmann::json::object();
  error["code"] = kInterrupted;
  error["message"] = kInterruptedMessage;
  return database_->write<std::uint64_t>(
      [&](WriteTxn& txn) -> std::expected<std::uint64_t, StoreError> {
        std::vector<ExecutionRecord> running;
        auto walked =
            txn.walk_all(Table::Executions, [&](const Row& row) -> std::expected<void, StoreError> {
              auto record = decode_execution(row.value);
              if (!record) {
                return fail(record);
              }
              if (record->state == kRunning) {
                running.push_back(std::move(*record));
              }
              return {};
            });
        if (!walked) {
          return fail(walked);
        }
        for (ExecutionRecord& r : running) {
          r.state = kInterrupted;
          r.error = JsonValue(error);
          r.finished_unix_ms = now;
          r.updated_unix_ms = now;
          r.last_activity.reset();
          if (auto put = put_execution(txn, r, false); !put) {
            return fail(put);
          }
        }
        return running.size();
      });
}

std::expected<CreateTaskOutcome, StoreError> TaskStore::create_task(const NewTask& task,
                                                                    const NewExecution& execution) {
  return database_->write<CreateTaskOutcome>(
      [&](WriteTxn& txn) -> std::expected<CreateTaskOutcome, StoreError> {
        if (task.submit_key) {
          auto row = txn.get(Table::TasksSubmitKey, keys::text(*task.submit_key));
          if (!row) {
            return fail(row);
          }
          if (*row) {
            const std::string& id = **row;
            auto stored = get_task(txn, id);
            if (!stored) {
              return fail(stored);
            }
            if (!*stored) {
              return std::unexpected(make_store_error(fmt::format("task {} vanished", id)));
            }
            auto latest = latest_execution_in(txn, id);
            if (!latest) {
              return fail(latest);
            }
            if (!*latest) {
              return std::unexpected(
                  make_store_error(fmt::format("task {} has no executions", id)));
            }
            return Existing{std::move(**stored), std::move(**latest)};
          }
        }
        auto clash = txn.get(Table::Tasks, keys::text(task.task_id));
        if (!clash) {
          return fail(clash);
        }
        if (*clash) {
          return std::unexpected(kv_error(fmt::format("task {} already exists", task.task_id)));
        }
        const std::uint64_t now = base::now_ms(*clock_);
        TaskRecord record;
        record.task_id = task.task_id;
        record.goal = task.goal;
        record.workspace_root = display_path(task.workspace_root);
        record.connection_id = task.connection_id;
        record.model = task.model;
        record.allow_commands = task.allow_commands;
        record.read_only = task.read_only;
        record.task_permissions = task.task_permissions;
        record.submit_key = task.submit_key;
        record.created_unix_ms = now;
        record.updated_unix_ms = now;
        if (auto put = put_task(txn, record); !put) {
          return fail(put);
        }
        ExecutionRecord first = new_execution_record(task.task_id, 1, execution, now);
        if (auto put = put_execution(txn, first, true); !put) {
          return fail(put);
        }
        return Created{std::move(record), std::move(first)};
      });
}

std::expected<InsertedExecution, StoreError> TaskStore::insert_execution(
    std::string_view task_id, const NewExecution& execution) {
  return database_->write<InsertedExecution>(
      [&](WriteTxn& txn) -> std::expected<InsertedExecution, StoreError> {
        if (execution.submit_key) {
          auto row = txn.get(Table::ExecutionsTaskSubmitKey,
                             keys::text_text(task_id, *execution.submit_key));
          if (!row) {
            return fail(row);
          }
          if (*row) {
            auto earlier = get_execution(txn, **row);
            if (!earlier) {
              return fail(earlier);
            }
            if (*earlier) {
              return InsertedExecution{std::move(**earlier), true};
            }
          }
        }
        auto task = get_task(txn, task_id);
        if (!task) {
          return fail(task);
        }
        if (!*task) {
          return std::unexpected(kv_error(fmt::format("task {} is not recorded", task_id)));
        }
        // One more than the task's largest index row, even when that row's execution is
        // missing: numbering from an older execution would overwrite a live index row.
        const keys::Range range = keys::all_numbers_of(task_id);
        auto last = txn.last_in(Table::ExecutionsTask, range.low, range.high);
        if (!last) {
          return fail(last);
        }
        const std::int64_t seq = *last ? keys::number_of((*last)->first).value_or(0) + 1 : 1;
        const std::uint64_t now = base::now_ms(*clock_);
        ExecutionRecord added = new_execution_record(task_id, seq, execution, now);
        if (auto put = put_execution(txn, added, true); !put) {
          return fail(put);
        }
        (*task)->updated_unix_ms = now;
        if (auto put = put_task(txn, **task); !put) {
          return fail(put);
        }
        return InsertedExecution{std::move(added), false};
      });
}

std::expected<TaskRecord, StoreError> TaskStore::set_acceptance(std::string_view task_id,
                                                                std::string_view decision,
                                                                std::optional<std::string> note) {
  if (decision != kAccepted && decision != kRejected) {
    return std::unexpected(make_store_error(std::string(kBadDecision)));
  }
  const std::uint64_t now = base::now_ms(*clock_);
  return database_->write<TaskRecord>([&](WriteTxn& txn) -> std::expected<TaskRecord, StoreError> {
    auto task = get_task(txn, task_id);
    if (!task) {
      return fail(task);
    }
    if (!*task) {
      return std::unexpected(make_store_error(fmt::format("task {} is not recorded", task_id)));
    }
    TaskRecord& r = **task;
    r.acceptance = std::string(decision);
    r.acceptance_note = note;
    r.acceptance_unix_ms = now;
    r.updated_unix_ms = now;
    if (auto put = put_task(txn, r); !put) {
      return fail(put);
    }
    return std::move(r);
  });
}

std::expected<bool, StoreError> TaskStore::finish_execution(
    std::string_view execution_id,
    std::string_view state,
    std::optional<std::string> output,
    std::optional<orrery_protocol::wire::JsonValue> error) {
  const std::uint64_t now = base::now_ms(*clock_);
  return update_execution(*database_, execution_id, [&](ExecutionRecord& r) {
    if (r.state != kRunning) {
      return false;
    }
    r.state = std::string(state);
    r.output = output;
    r.error = error;
    r.finished_unix_ms = now;
    r.updated_unix_ms = now;
    r.last_activity.reset();
    return true;
  });
}

std::expected<bool, StoreError> TaskStore::set_running_output(std::string_view execution_id,
                                                              std::string_view output) {
  const std::uint64_t now = base::now_ms(*clock_);
  return update_execution(*database_, execution_id, [&](ExecutionRecord& r) {
    if (r.state != kRunning) {
      return false;
    }
    r.output = std::string(output);
    r.updated_unix_ms = now;
    return true;
  });
}

std::expected<void, StoreError> TaskStore::push_command_id(std::string_view execution_id,
                                                           std::string_view command_id) {
  const std::uint64_t now = base::now_ms(*clock_);
  auto done = update_execution(*database_, execution_id, [&](ExecutionRecord& r) {
    if (std::find(r.command_ids.begin(), r.command_ids.end(), command_id) != r.command_ids.end()) {
      return false;
    }
    r.command_ids.emplace_back(command_id);
    r.updated_unix_ms = now;
    return true;
  });
  if (!done) {
    return fail(done);
  }
  return {};
}

namespace {

// Runs an ungated update that sets one or more fields and the update time.
template <class Set>
std::expected<void, StoreError> set_fields(Database& db,
                                           const base::Clock& clock,
                                           std::string_view execution_id,
                                           Set&& set) {
  const std::uint64_t now = base::now_ms(clock);
  auto done = update_execution(db, execution_id, [&](ExecutionRecord& r) {
    set(r);
    r.updated_unix_ms = now;
    return true;
  });
  if (!done) {
    return fail(done);
  }
  return {};
}

}  // namespace

std::expected<void, StoreError> TaskStore::set_last_activity(std::string_view execution_id,
                                                             std::string_view activity) {
  return set_fields(*database_, *clock_, execution_id,
                    [&](ExecutionRecord& r) { r.last_activity = std::string(activity); });
}

std::expected<void, StoreError> TaskStore::set_native_session(
    std::string_view execution_id,
    std::string_view native_session_id,
    std::optional<std::string> native_version) {
  return set_fields(*database_, *clock_, execution_id, [&](ExecutionRecord& r) {
    r.native_session_id = std::string(native_session_id);
    if (native_version) {
      r.native_version = native_version;
    }
  });
}

std::expected<void, StoreError> TaskStore::set_native_version(std::string_view execution_id,
                                                              std::string_view version) {
  return set_fields(*database_, *clock_, execution_id,
                    [&](ExecutionRecord& r) { r.native_version = std::string(version); });
}

std::expected<void, StoreError> TaskStore::set_rules_injected_fingerprint(
    std::string_view execution_id, std::string_view fingerprint) {
  return set_fields(*database_, *clock_, execution_id, [&](ExecutionRecord& r) {
    r.rules_injected_fingerprint = std::string(fingerprint);
  });
}

std::expected<std::optional<TaskRecord>, StoreError> TaskStore::task(
    std::string_view task_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  return get_task(*txn, task_id);
}

std::expected<std::optional<ExecutionRecord>, StoreError> TaskStore::execution(
    std::string_view execution_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  return get_execution(*txn, execution_id);
}

std::expected<std::optional<TaskRecord>, StoreError> TaskStore::task_by_submit_key(
    std::string_view submit_key) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  auto row = txn->get(Table::TasksSubmitKey, keys::text(submit_key));
  if (!row) {
    return fail(row);
  }
  if (!*row) {
    return std::nullopt;
  }
  return get_task(*txn, **row);
}

std::expected<std::optional<ExecutionRecord>, StoreError> TaskStore::execution_by_submit_key(
    std::string_view task_id, std::string_view submit_key) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  auto row = txn->get(Table::ExecutionsTaskSubmitKey, keys::text_text(task_id, submit_key));
  if (!row) {
    return fail(row);
  }
  if (!*row) {
    return std::nullopt;
  }
  return get_execution(*txn, **row);
}

std::expected<std::optional<ExecutionRecord>, StoreError> TaskStore::latest_execution(
    std::string_view task_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  return latest_execution_in(*txn, task_id);
}

std::expected<std::vector<ExecutionRecord>, StoreError> TaskStore::executions_of(
    std::string_view task_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  std::vector<ExecutionRecord> out;
  const keys::Range range = keys::all_numbers_of(task_id);
  auto walked = txn->walk(Table::ExecutionsTask, range.low, range.high,
                          [&](const Row& row) -> std::expected<void, StoreError> {
                            auto record = get_execution(*txn, row.value);
                            if (!record) {
                              return fail(record);
                            }
                            if (*record) {
                              out.push_back(std::move(**record));
                            }
                            return {};
                          });
  if (!walked) {
    return fail(walked);
  }
  return out;
}

std::expected<std::vector<TaskRecord>, StoreError> TaskStore::list_tasks() const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  std::vector<TaskRecord> out;
  auto rows = txn->count(Table::Tasks);
  if (!rows) {
    return fail(rows);
  }
  out.reserve(*rows);
  if (auto walked = txn->walk_all(Table::Tasks, collect(out, decode_task)); !walked) {
    return fail(walked);
  }
  sort_records(out, [](const TaskRecord& r) {
    return std::pair<std::uint64_t, const std::string&>(r.created_unix_ms, r.task_id);
  });
  return out;
}

std::expected<std::vector<ExecutionRecord>, StoreError> TaskStore::list_executions() const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  std::vector<ExecutionRecord> out;
  auto rows = txn->count(Table::Executions);
  if (!rows) {
    return fail(rows);
  }
  out.reserve(*rows);
  if (auto walked = txn->walk_all(Table::Executions, collect(out, decode_execution)); !walked) {
    return fail(walked);
  }
  sort_records(out, [](const ExecutionRecord& r) {
    return std::pair<std::uint64_t, const std::string&>(r.started_unix_ms, r.execution_id);
  });
  return out;
}

std::expected<void, StoreError> TaskStore::add_tool_event(std::string_view execution_id,
                                                          const NewToolEvent& event) {
  const std::uint64_t now = base::now_ms(*clock_);
  return database_->write<void>([&](WriteTxn& txn) -> std::expected<void, StoreError> {
    auto id = next_id(txn, kNextToolEventId);
    if (!id) {
      return fail(id);
    }
    ToolEventRecord r;
    r.id = *id;
    r.execution_id = std::string(execution_id);
    r.round = event.round;
    r.action = event.action;
    r.ok = event.ok;
    r.summary = event.summary;
    r.error_code = event.error_code;
    r.command_id = event.command_id;
    r.call_id = event.call_id;
    r.lease_id = event.lease_id;
    r.hand_device_id = event.hand_device_id;
    r.outcome = event.outcome;
    r.receipt = event.receipt;
    r.payload = event.payload;
    r.recorded_unix_ms = now;
    auto bytes = encode(r);
    if (!bytes) {
      return fail(bytes);
    }
    if (auto put = txn.put(Table::ToolEvents, keys::text_number(execution_id, r.id), *bytes);
        !put) {
      return put;
    }
    auto execution = get_execution(txn, execution_id);
    if (!execution) {
      return fail(execution);
    }
    if (*execution && (*execution)->state == kRunning) {
      (*execution)->last_activity = event.summary;
      (*execution)->updated_unix_ms = now;
      return put_execution(txn, **execution, false);
    }
    return {};
  });
}

std::expected<std::vector<ToolEventRecord>, StoreError> TaskStore::tool_events(
    std::string_view execution_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  std::vector<ToolEventRecord> out;
  const keys::Range range = keys::all_numbers_of(execution_id);
  if (auto walked =
          txn->walk(Table::ToolEvents, range.low, range.high, collect(out, decode_tool_event));
      !walked) {
    return fail(walked);
  }
  return out;
}

std::expected<void, StoreError> TaskStore::append_transcript(std::string_view task_id,
                                                             const NewTranscriptMessage& message) {
  const std::uint64_t now = base::now_ms(*clock_);
  return database_->write<void>([&](WriteTxn& txn) -> std::expected<void, StoreError> {
    const keys::Range range = keys::all_numbers_of(task_id);
    auto last = txn.last_in(Table::Transcript, range.low, range.high);
    if (!last) {
      return fail(last);
    }
    std::int64_t seq = 1;
    if (*last) {
      seq = keys::number_of((*last)->first).value_or(0) + 1;
    }
    auto id = next_id(txn, kNextTranscriptId);
    if (!id) {
      return fail(id);
    }
    TranscriptMessage r;
    r.id = *id;
    r.task_id = std::string(task_id);
    r.execution_id = message.execution_id;
    r.seq = seq;
    r.role = message.role;
    r.name = message.name;
    r.content = message.content;
    r.recorded_unix_ms = now;
    auto bytes = encode(r);
    if (!bytes) {
      return fail(bytes);
    }
    return txn.put(Table::Transcript, keys::text_number(task_id, seq), *bytes);
  });
}

std::expected<std::vector<TranscriptMessage>, StoreError> TaskStore::transcript_of(
    std::string_view task_id) const {
  auto txn = database_->begin_read();
  if (!txn) {
    return fail(txn);
  }
  std::vector<TranscriptMessage> out;
  const keys::Range range = keys::all_numbers_of(task_id);
  if (auto walked =
          txn->walk(Table::Transcript, range.low, range.high, collect(out, decode_transcript));
      !walked) {
    return fail(walked);
  }
  return out;
}

}  // namespace task_store
