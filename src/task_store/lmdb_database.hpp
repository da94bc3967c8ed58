#pragma once
// The LMDB wrapper of the task store: one database file held by one process (an flock beside
// LMDB's own locks), its eight tables, and RAII transactions. Every LMDB handle lives in this
// module's files. Commits are durable (fsync); a write that finds the map full is retried on a
// map twice as large.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "task_store/store_error.hpp"

namespace task_store {

// The tables, in the order in which a new database creates them.
enum class Table {
  Tasks,
  Executions,
  TasksSubmitKey,
  ExecutionsTask,
  ExecutionsTaskSubmitKey,
  ToolEvents,
  Transcript,
  Meta,
};
inline constexpr std::array<std::string_view, 8> kTableNames = {"tasks",
                                                                "executions",
                                                                "tasks_submit_key",
                                                                "executions_task",
                                                                "executions_task_submit_key",
                                                                "tool_events",
                                                                "transcript",
                                                                "meta"};

// One row handed to a range visitor; the views live until the visitor returns.
struct Row {
  std::string_view key;
  std::string_view value;
};

class Database;

// A read transaction: one committed state of the database, released when destroyed. Move-only;
// used by one thread at a time.
class ReadTxn {
public:
  ReadTxn(ReadTxn&&) noexcept;
  ReadTxn& operator=(ReadTxn&&) = delete;
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  virtual ~ReadTxn();

  // The value stored under `key`; nothing when there is no row. Errors: "task store: …".
  [[nodiscard]] std::expected<std::optional<std::string>, StoreError> get(
      Table table, std::string_view key) const;
  // Calls `visit` for each row with low <= key <= high, in ascending key order; stops at the
  // first error `visit` returns and returns it.
  [[nodiscard]] std::expected<void, StoreError> walk(
      Table table,
      std::string_view low,
      std::string_view high,
      const std::function<std::expected<void, StoreError>(const Row&)>& visit) const;
  // The row with the largest key in [low, high], as owned copies; nothing for an empty range.
  [[nodiscard]] std::expected<std::optional<std::pair<std::string, std::string>>, StoreError>
  last_in(Table table, std::string_view low, std::string_view high) const;
  // How many rows `table` holds.
  [[nodiscard]] std::expected<std::size_t, StoreError> count(Table table) const;
  // Calls `visit` for every row of `table` in key order.
  [[nodiscard]] std::expected<void, StoreError> walk_all(
      Table table, const std::function<std::expected<void, StoreError>(const Row&)>& visit) const;

protected:
  friend class Database;
  struct Impl;
  explicit ReadTxn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A write transaction: aborted when destroyed unless `commit` succeeded. LMDB runs one at a
// time; beginning a second waits for the first to end.
class WriteTxn final : public ReadTxn {
public:
  WriteTxn(WriteTxn&&) noexcept;

  // Stores `value` under `key`, replacing any row. Errors: "task store: …" (a key longer than
  // LMDB allows included).
  [[nodiscard]] std::expected<void, StoreError> put(Table table,
                                                    std::string_view key,
                                                    std::string_view value);
  // Commits durably. After a failure the transaction is gone as if aborted.
  [[nodiscard]] std::expected<void, StoreError> commit();
  // Whether a put or the commit failed because the map was full.
  [[nodiscard]] bool map_full() const;

private:
  friend class Database;
  explicit WriteTxn(std::unique_ptr<Impl> impl);
  // Aborts now, releasing the transaction before the map may grow.
  void abandon();
};

// The open database. Internally locked: transactions may be begun from any thread.
class Database {
public:
  // Size of the map of a new database; it doubles whenever a write finds it full.
  static constexpr std::size_t kInitialMapBytes = std::size_t{64} << 20;

  // Opens (creating when missing) the database file `file` (its folder must exist), takes the
  // exclusive flock, and creates any missing table. Every descriptor is close-on-exec. Errors:
  // "open {file}: {error}" (another process holding it included); "task store: …" for the
  // tables.
  [[nodiscard]] static std::expected<std::unique_ptr<Database>, StoreError> open(
      const std::filesystem::path& file, std::size_t map_bytes = kInitialMapBytes);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Begins a read transaction. Errors: "task store: …".
  [[nodiscard]] std::expected<ReadTxn, StoreError> begin_read() const;
  // Begins a write transaction (waits while another runs). Errors: "task store: …".
  [[nodiscard]] std::expected<WriteTxn, StoreError> begin_write();

  // Runs `work(txn)` in a write transaction and commits when it succeeds; when the map was full
  // the transaction is abandoned, the map doubled and `work` run again. `work` must have no
  // effect outside the transaction. Returns work's value, or its error or the commit's.
  template <class T, class Work>
  [[nodiscard]] std::expected<T, StoreError> write(Work&& work) {
    for (;;) {
      auto txn = begin_write();
      if (!txn) {
        return std::unexpected(std::move(txn.error()));
      }
      std::expected<T, StoreError> result = work(*txn);
      if (result) {
        auto committed = txn->commit();
        if (committed) {
          return result;
        }
        result = std::unexpected(std::move(committed.error()));
      }
      if (!txn->map_full()) {
        return result;
      }
      txn->abandon();
      if (auto grown = grow(); !grown) {
        return std::unexpected(std::move(grown.error()));
      }
    }
  }

  // The current map size in bytes.
  [[nodiscard]] std::size_t map_bytes() const;

private:
  struct Impl;
  explicit Database(std::unique_ptr<Impl> impl);
  // Doubles the map; waits until no transaction of this process is open.
  [[nodiscard]] std::expected<void, StoreError> grow();
  std::unique_ptr<Impl> impl_;
};

}  // namespace task_store
