#include "task_store/lmdb_database.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "task_store/keys.hpp"
#include "testing/temp_dir.hpp"

namespace task_store {
namespace {

// A write that no longer fits is retried on a larger map, while readers of other threads keep
// reading; nothing is lost or half written.
TEST(LmdbDatabase, MapGrowsWhenFull) {
  orrery_testing::TempDir dir;
  auto db = Database::open(dir.path() / "grow.mdb", std::size_t{1} << 20);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  const std::size_t first = (*db)->map_bytes();
  const std::string value(64 * 1024, 'v');
  std::atomic<bool> done = false;
  std::jthread reader([&] {
    while (!done) {
      auto txn = (*db)->begin_read();
      ASSERT_TRUE(txn.has_value());
      ASSERT_TRUE(
          txn->walk_all(Table::Tasks, [&](const Row& row) -> std::expected<void, StoreError> {
            EXPECT_EQ(row.value.size(), value.size());
            return {};
          }));
    }
  });
  for (int i = 0; i < 64; ++i) {
    auto put = (*db)->write<void>(
        [&](WriteTxn& txn) { return txn.put(Table::Tasks, keys::text(std::to_string(i)), value); });
    ASSERT_TRUE(put.has_value()) << put.error().message;
  }
  done = true;
  EXPECT_GT((*db)->map_bytes(), first);
  auto txn = (*db)->begin_read();
  ASSERT_TRUE(txn.has_value());
  int rows = 0;
  ASSERT_TRUE(txn->walk_all(Table::Tasks, [&](const Row&) -> std::expected<void, StoreError> {
    ++rows;
    return {};
  }));
  EXPECT_EQ(rows, 64);
}

TEST(LmdbDatabase, RangesAndAbortedWrites) {
  orrery_testing::TempDir dir;
  auto db = Database::open(dir.path() / "r.mdb");
  ASSERT_TRUE(db.has_value());
  {
    auto txn = (*db)->begin_write();
    ASSERT_TRUE(txn.has_value());
    for (const auto& [id, n] :
         {std::pair{"a", 1}, std::pair{"ab", 2}, std::pair{"ab", 5}, std::pair{"abc", 9}}) {
      ASSERT_TRUE(txn->put(Table::Transcript, keys::text_number(id, n), id));
    }
    ASSERT_TRUE(txn->commit());
  }
  {
    auto dropped = (*db)->begin_write();
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->put(Table::Transcript, keys::text_number("ab", 7), "x"));
  }
  auto txn = (*db)->begin_read();
  ASSERT_TRUE(txn.has_value());
  struct Case {
    std::string_view id;
    std::optional<std::int64_t> last;
  };
  for (const Case& c : {Case{"a", 1}, Case{"ab", 5}, Case{"abc", 9}, Case{"b", std::nullopt},
                        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.id);
    const keys::Range range = keys::all_numbers_of(c.id);
    auto last = txn->last_in(Table::Transcript, range.low, range.high);
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->has_value(), c.last.has_value());
    if (c.last) {
      EXPECT_EQ(keys::number_of((*last)->first), *c.last);
    }
  }
  const keys::Range ab = keys::all_numbers_of("ab");
  std::vector<std::int64_t> seen;
  ASSERT_TRUE(txn->walk(Table::Transcript, ab.low, ab.high,
                        [&](const Row& row) -> std::expected<void, StoreError> {
                          seen.push_back(*keys::number_of(row.key));
                          return {};
                        }));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 5}));
}

}  // namespace
}  // namespace task_store
