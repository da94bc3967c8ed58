#include "task_store/lmdb_database.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>
#include <lmdb.h>

#include "base/unique_fd.hpp"

namespace task_store {
namespace {

using Dbis = std::array<MDB_dbi, kTableNames.size()>;

std::string_view mdb_text(int rc) {
  return mdb_strerror(rc);
}

MDB_val as_val(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}

std::string_view as_view(const MDB_val& val) {
  return std::string_view(static_cast<const char*>(val.mv_data), val.mv_size);
}

struct CursorCloser {
  void operator()(MDB_cursor* cursor) const { mdb_cursor_close(cursor); }
};
using Cursor = std::unique_ptr<MDB_cursor, CursorCloser>;

struct EnvCloser {
  void operator()(MDB_env* env) const { mdb_env_close(env); }
};
using Env = std::unique_ptr<MDB_env, EnvCloser>;

// LMDB opens the data and lock files without O_CLOEXEC; a child started later must not inherit
// them (nor keep the database's locks alive), so the flag is set on every descriptor of this
// process that names one of the two files. The window between LMDB's open and this call is
// the only one in which a concurrent exec could inherit them.
void mark_close_on_exec(const std::filesystem::path& given) {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::weakly_canonical(given, ec);
  const std::filesystem::path lock_file = file.string() + "-lock";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (link_ec || (target != file && target != lock_file)) {
      continue;
    }
    const int fd = std::atoi(entry.path().filename().c_str());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
      (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
}

}  // namespace

struct Database::Impl {
  base::UniqueFd lock_fd;  // holds the flock until LMDB has closed (declared first)
  Env env;
  Dbis dbis{};
  // Shared by every open transaction, taken alone to change the map size, which LMDB allows
  // only while this process has no transaction open.
  mutable std::shared_mutex resize_mutex;
};

struct ReadTxn::Impl {
  std::shared_lock<std::shared_mutex> hold;
  MDB_txn* txn = nullptr;
  const Dbis* dbis = nullptr;
  bool map_full = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (txn != nullptr) {
      mdb_txn_abort(txn);
    }
  }

  std::expected<Cursor, StoreError> cursor(Table table) const {
    MDB_cursor* raw = nullptr;
    const int rc = mdb_cursor_open(txn, (*dbis)[static_cast<std::size_t>(table)], &raw);
    if (rc != MDB_SUCCESS) {
      return std::unexpected(kv_error(mdb_text(rc)));
    }
    return Cursor(raw);
  }
};

ReadTxn::ReadTxn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadTxn::ReadTxn(ReadTxn&&) noexcept = default;
ReadTxn::~ReadTxn() = default;

std::expected<std::optional<std::string>, StoreError> ReadTxn::get(Table table,
                                                                   std::string_view key) const {
  MDB_val k = as_val(key);
  MDB_val v{};
  const int rc = mdb_get(impl_->txn, (*impl_->dbis)[static_cast<std::size_t>(table)], &k, &v);
  if (rc == MDB_NOTFOUND) {
    return std::nullopt;
  }
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return std::string(as_view(v));
}

std::expected<void, StoreError> ReadTxn::walk(
    Table table,
    std::string_view low,
    std::string_view high,
    const std::function<std::expected<void, StoreError>(const Row&)>& visit) const {
  auto cursor = impl_->cursor(table);
  if (!cursor) {
    return std::unexpected(std::move(cursor.error()));
  }
  MDB_val k = as_val(low);
  MDB_val v{};
  int rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_SET_RANGE);
  while (rc == MDB_SUCCESS && as_view(k) <= high) {
    if (auto visited = visit(Row{as_view(k), as_view(v)}); !visited) {
      return visited;
    }
    rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_NEXT);
  }
  if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return {};
}

std::expected<std::size_t, StoreError> ReadTxn::count(Table table) const {
  MDB_stat stat{};
  const int rc = mdb_stat(impl_->txn, (*impl_->dbis)[static_cast<std::size_t>(table)], &stat);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return stat.ms_entries;
}

std::expected<void, StoreError> ReadTxn::walk_all(
    Table table, const std::function<std::expected<void, StoreError>(const Row&)>& visit) const {
  auto cursor = impl_->cursor(table);
  if (!cursor) {
    return std::unexpected(std::move(cursor.error()));
  }
  MDB_val k{};
  MDB_val v{};
  int rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_FIRST);
  while (rc == MDB_SUCCESS) {
    if (auto visited = visit(Row{as_view(k), as_view(v)}); !visited) {
      return visited;
    }
    rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_NEXT);
  }
  if (rc != MDB_NOTFOUND) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return {};
}

std::expected<std::optional<std::pair<std::string, std::string>>, StoreError> ReadTxn::last_in(
    Table table, std::string_view low, std::string_view high) const {
  auto cursor = impl_->cursor(table);
  if (!cursor) {
    return std::unexpected(std::move(cursor.error()));
  }
  MDB_val k = as_val(high);
  MDB_val v{};
  int rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) {
    rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_LAST);
  } else if (rc == MDB_SUCCESS && as_view(k) > high) {
    rc = mdb_cursor_get(cursor->get(), &k, &v, MDB_PREV);
  }
  if (rc == MDB_NOTFOUND) {
    return std::nullopt;
  }
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  if (as_view(k) < low) {
    return std::nullopt;
  }
  return std::pair{std::string(as_view(k)), std::string(as_view(v))};
}

WriteTxn::WriteTxn(std::unique_ptr<Impl> impl) : ReadTxn(std::move(impl)) {}
WriteTxn::WriteTxn(WriteTxn&&) noexcept = default;

std::expected<void, StoreError> WriteTxn::put(Table table,
                                              std::string_view key,
                                              std::string_view value) {
  MDB_val k = as_val(key);
  MDB_val v = as_val(value);
  const int rc = mdb_put(impl_->txn, (*impl_->dbis)[static_cast<std::size_t>(table)], &k, &v, 0);
  if (rc != MDB_SUCCESS) {
    impl_->map_full = impl_->map_full || rc == MDB_MAP_FULL;
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return {};
}

std::expected<void, StoreError> WriteTxn::commit() {
  // LMDB frees the transaction whether or not the commit succeeds.
  const int rc = mdb_txn_commit(std::exchange(impl_->txn, nullptr));
  if (rc != MDB_SUCCESS) {
    impl_->map_full = impl_->map_full || rc == MDB_MAP_FULL;
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return {};
}

bool WriteTxn::map_full() const {
  return impl_->map_full;
}

void WriteTxn::abandon() {
  if (impl_->txn != nullptr) {
    mdb_txn_abort(std::exchange(impl_->txn, nullptr));
  }
  if (impl_->hold.owns_lock()) {
    impl_->hold.unlock();
  }
}

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

std::expected<std::unique_ptr<Database>, StoreError> Database::open(
    const std::filesystem::path& file, std::size_t map_bytes) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(make_store_error(fmt::format("open {}: {}", file.string(), why)));
  };
  auto impl = std::make_unique<Impl>();
  impl->lock_fd.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock_fd) {
    return refuse(std::strerror(errno));
  }
  if (::flock(impl->lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return refuse("the database is held by another process");
    }
    return refuse(std::strerror(errno));
  }
  MDB_env* raw = nullptr;
  int rc = mdb_env_create(&raw);
  if (rc != MDB_SUCCESS) {
    return refuse(mdb_text(rc));
  }
  impl->env.reset(raw);
  rc = mdb_env_set_maxdbs(raw, kTableNames.size());
  if (rc == MDB_SUCCESS) {
    rc = mdb_env_set_mapsize(raw, map_bytes);
  }
  if (rc == MDB_SUCCESS) {
    // No sync flags: every commit is flushed to disk before it returns.
    rc = mdb_env_open(raw, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
  }
  if (rc != MDB_SUCCESS) {
    return refuse(mdb_text(rc));
  }
  mark_close_on_exec(file);
  // Reader slots left by a killed process would pin old pages; the flock proves they are stale.
  int dead = 0;
  (void)mdb_reader_check(raw, &dead);

  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(raw, nullptr, 0, &txn);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  for (std::size_t i = 0; i < kTableNames.size(); ++i) {
    const std::string name(kTableNames[i]);
    rc = mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &impl->dbis[i]);
    if (rc != MDB_SUCCESS) {
      mdb_txn_abort(txn);
      return std::unexpected(kv_error(mdb_text(rc)));
    }
  }
  rc = mdb_txn_commit(txn);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return std::unique_ptr<Database>(new Database(std::move(impl)));
}

std::expected<ReadTxn, StoreError> Database::begin_read() const {
  auto impl = std::make_unique<ReadTxn::Impl>();
  impl->hold = std::shared_lock(impl_->resize_mutex);
  impl->dbis = &impl_->dbis;
  const int rc = mdb_txn_begin(impl_->env.get(), nullptr, MDB_RDONLY, &impl->txn);
  if (rc != MDB_SUCCESS) {
    impl->txn = nullptr;
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return ReadTxn(std::move(impl));
}

std::expected<WriteTxn, StoreError> Database::begin_write() {
  auto impl = std::make_unique<ReadTxn::Impl>();
  impl->hold = std::shared_lock(impl_->resize_mutex);
  impl->dbis = &impl_->dbis;
  const int rc = mdb_txn_begin(impl_->env.get(), nullptr, 0, &impl->txn);
  if (rc != MDB_SUCCESS) {
    impl->txn = nullptr;
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return WriteTxn(std::move(impl));
}

std::size_t Database::map_bytes() const {
  MDB_envinfo info{};
  mdb_env_info(impl_->env.get(), &info);
  return info.me_mapsize;
}

std::expected<void, StoreError> Database::grow() {
  std::unique_lock lock(impl_->resize_mutex);
  MDB_envinfo info{};
  mdb_env_info(impl_->env.get(), &info);
  const int rc = mdb_env_set_mapsize(impl_->env.get(), info.me_mapsize * 2);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(kv_error(mdb_text(rc)));
  }
  return {};
}

}  // namespace task_store
