#include "task_store/task_store.hpp"

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "task_store/keys.hpp"
#include "task_store/lmdb_database.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace task_store {
namespace {

namespace fs = std::filesystem;
using orrery_testing::FakeClock;

constexpr std::uint64_t kStartMs = 1'700'000'000'000;

NewTask new_task(std::string id, std::optional<std::string> submit_key = std::nullopt) {
  NewTask t;
  t.task_id = std::move(id);
  t.goal = "goal";
  t.workspace_root = "/work/space";
  t.connection_id = "conn";
  t.model = "m";
  t.submit_key = std::move(submit_key);
  return t;
}

NewExecution new_execution(std::string id, std::optional<std::string> submit_key = std::nullopt) {
  NewExecution e;
  e.execution_id = std::move(id);
  e.prompt = "p";
  e.wire = "api";
  e.workspace_root = "/work/space";
  e.tool_target = "local";
  e.submit_key = std::move(submit_key);
  return e;
}

// Writes raw rows straight into the database file of a closed store.
void put_raw(const fs::path& root, Table table, const std::string& key, const std::string& value) {
  auto db = Database::open(root / "var" / "tasks.mdb");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto put = (*db)->write<void>([&](WriteTxn& txn) { return txn.put(table, key, value); });
  ASSERT_TRUE(put.has_value()) << put.error().message;
}

class TaskStoreTest : public ::testing::Test {
protected:
  void SetUp() override { reopen(); }
  void reopen() {
    store_.reset();
    auto opened = TaskStore::open(dir_.path(), clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    interrupted_ = opened->interrupted;
    store_.emplace(std::move(opened->store));
  }
  TaskStore& store() { return *store_; }
  ExecutionRecord execution(std::string_view id) {
    auto e = store_->execution(id);
    EXPECT_TRUE(e.has_value() && e->has_value());
    return e.has_value() && e->has_value() ? **e : ExecutionRecord{};
  }
  void create(std::string id, std::string exec) {
    auto made = store_->create_task(new_task(std::move(id)), new_execution(std::move(exec)));
    ASSERT_TRUE(made.has_value()) << made.error().message;
  }

  orrery_testing::TempDir dir_;
  FakeClock clock_;
  std::optional<TaskStore> store_;
  std::uint64_t interrupted_ = 0;
};

TEST_F(TaskStoreTest, NewRootCreatesEmptyStore) {
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "var" / "tasks.mdb"));
  EXPECT_EQ(interrupted_, 0u);
  EXPECT_TRUE(store().list_tasks()->empty());
  EXPECT_TRUE(store().list_executions()->empty());
  EXPECT_EQ(*store().task("none"), std::nullopt);
  EXPECT_EQ(*store().latest_execution("none"), std::nullopt);
  EXPECT_TRUE(store().executions_of("none")->empty());
}

TEST_F(TaskStoreTest, CreateTaskIsIdempotentBySubmitKey) {
  auto made = store().create_task(new_task("t1", "key"), new_execution("e1", "ek"));
  ASSERT_TRUE(made.has_value()) << made.error().message;
  ASSERT_TRUE(std::holds_alternative<Created>(*made));
  const auto& created = std::get<Created>(*made);
  EXPECT_EQ(created.task.created_unix_ms, kStartMs);
  EXPECT_EQ(created.execution.started_unix_ms, kStartMs);
  EXPECT_EQ(created.execution.seq, 1);
  EXPECT_EQ(created.execution.state, "running");
  EXPECT_EQ(store().execution_by_submit_key("t1", "ek")->value().execution_id, "e1");
  EXPECT_EQ(*store().execution_by_submit_key("other", "ek"), std::nullopt);
  EXPECT_EQ(store().task_by_submit_key("key")->value().task_id, "t1");
  EXPECT_EQ(*store().task_by_submit_key("Key"), std::nullopt);

  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(store().insert_execution("t1", new_execution("e2")).has_value());
  auto again = store().create_task(new_task("other", "key"), new_execution("x"));
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(std::holds_alternative<Existing>(*again));
  EXPECT_EQ(std::get<Existing>(*again).task.task_id, "t1");
  EXPECT_EQ(std::get<Existing>(*again).execution.execution_id, "e2");
  EXPECT_EQ(*store().task("other"), std::nullopt);

  auto clash = store().create_task(new_task("t1"), new_execution("y"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().message, "task store: task t1 already exists");
  EXPECT_EQ(*store().execution("y"), std::nullopt);
}

TEST_F(TaskStoreTest, InsertExecutionNumbersAndDeduplicates) {
  create("t", "e1");
  clock_.advance(std::chrono::milliseconds(5));
  auto second = store().insert_execution("t", new_execution("e2", "k"));
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->existing);
  EXPECT_EQ(second->execution.seq, 2);
  EXPECT_EQ(store().task("t")->value().updated_unix_ms, kStartMs + 5);

  clock_.advance(std::chrono::milliseconds(5));
  auto repeat = store().insert_execution("t", new_execution("e3", "k"));
  ASSERT_TRUE(repeat.has_value());
  EXPECT_TRUE(repeat->existing);
  EXPECT_EQ(repeat->execution.execution_id, "e2");
  EXPECT_EQ(store().task("t")->value().updated_unix_ms, kStartMs + 5);

  auto missing = store().insert_execution("nope", new_execution("e4"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "task store: task nope is not recorded");

  NewExecution bad_path = new_execution("e5");
  bad_path.workspace_root = std::string("/w/\xff");
  auto stored = store().insert_execution("t", bad_path);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->execution.workspace_root, "/w/\xEF\xBF\xBD");
  EXPECT_EQ(stored->execution.seq, 3);
  EXPECT_EQ(store().latest_execution("t")->value().execution_id, "e5");
}

TEST_F(TaskStoreTest, UpdatesHonourTheirGates) {
  create("t", "e");
  ASSERT_TRUE(store().set_running_output("e", "partial").value());
  ASSERT_TRUE(store().set_last_activity("e", "reading").has_value());
  ASSERT_TRUE(store().push_command_id("e", "c1").has_value());
  ASSERT_TRUE(store().push_command_id("e", "c2").has_value());
  clock_.advance(std::chrono::milliseconds(7));
  ASSERT_TRUE(store().push_command_id("e", "c1").has_value());
  EXPECT_EQ(execution("e").command_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(execution("e").updated_unix_ms, kStartMs);
  ASSERT_TRUE(store().set_native_session("e", "s1", "v1").has_value());
  ASSERT_TRUE(store().set_native_session("e", "s2", std::nullopt).has_value());
  EXPECT_EQ(execution("e").native_version, "v1");

  auto finished = store().finish_execution("e", "completed", std::nullopt, std::nullopt);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(*finished);
  const ExecutionRecord done = execution("e");
  EXPECT_EQ(done.state, "completed");
  EXPECT_EQ(done.output, std::nullopt);
  EXPECT_EQ(done.last_activity, std::nullopt);
  EXPECT_EQ(done.finished_unix_ms, kStartMs + 7);
  EXPECT_FALSE(store().finish_execution("e", "failed", "x", std::nullopt).value());
  EXPECT_FALSE(store().set_running_output("e", "late").value());
  EXPECT_EQ(execution("e").state, "completed");
  ASSERT_TRUE(store().set_last_activity("e", "after").has_value());
  EXPECT_EQ(execution("e").last_activity, "after");
  EXPECT_FALSE(store().finish_execution("ghost", "completed", std::nullopt, std::nullopt).value());
  EXPECT_TRUE(store().set_native_version("ghost", "v").has_value());
  EXPECT_EQ(*store().execution("ghost"), std::nullopt);
  // Updates never move index rows.
  EXPECT_EQ(store().executions_of("t")->size(), 1u);
}

TEST_F(TaskStoreTest, AcceptanceDecision) {
  create("t", "e");
  for (const std::string_view bad : {"Accepted", "ACCEPTED", "", "accepted "}) {
    SCOPED_TRACE(bad);
    auto refused = store().set_acceptance("t", bad, "n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "acceptance decision must be accepted or rejected");
  }
  EXPECT_EQ(store().task("t")->value().acceptance, std::nullopt);
  ASSERT_TRUE(store().set_acceptance("t", "accepted", "good").has_value());
  auto again = store().set_acceptance("t", "rejected", std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->acceptance, "rejected");
  EXPECT_EQ(again->acceptance_note, std::nullopt);
  auto missing = store().set_acceptance("x", "accepted", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "task x is not recorded");
}

TEST_F(TaskStoreTest, ListingsOrderByTimeThenIdBytes) {
  create("b", "eb");
  create("B", "eB");
  create("bb", "ebb");
  clock_.set_wall(std::chrono::system_clock::time_point{} - std::chrono::seconds(5));
  create("z", "ez");
  auto tasks = store().list_tasks();
  ASSERT_TRUE(tasks.has_value());
  std::vector<std::string> ids;
  for (const auto& t : *tasks) {
    ids.push_back(t.task_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "B", "b", "bb"}));
  EXPECT_EQ(tasks->front().created_unix_ms, 0u);
  EXPECT_EQ(store().list_executions()->front().execution_id, "ez");
}

TEST_F(TaskStoreTest, ToolEventsAndTranscript) {
  create("t", "e");
  NewToolEvent event;
  event.action = "read";
  event.summary = "read a.txt";
  ASSERT_TRUE(store().add_tool_event("e", event).has_value());
  ASSERT_TRUE(store().add_tool_event("elsewhere", event).has_value());
  EXPECT_EQ(execution("e").last_activity, "read a.txt");
  ASSERT_TRUE(store().finish_execution("e", "completed", std::nullopt, std::nullopt).value());
  event.summary = "late";
  ASSERT_TRUE(store().add_tool_event("e", event).has_value());
  EXPECT_EQ(execution("e").last_activity, std::nullopt);
  auto events = store().tool_events("e");
  ASSERT_TRUE(events.has_value());
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, 1);
  EXPECT_EQ((*events)[1].id, 3);
  EXPECT_EQ(store().tool_events("elsewhere")->at(0).id, 2);
  EXPECT_EQ(*store().execution("elsewhere"), std::nullopt);

  for (const auto& [task, exec] :
       {std::pair{"t", "e"}, std::pair{"u", "f"}, std::pair{"t", "e2"}}) {
    ASSERT_TRUE(store().append_transcript(task, {exec, "user", "hi", std::nullopt}).has_value());
  }
  auto transcript = store().transcript_of("t");
  ASSERT_TRUE(transcript.has_value());
  ASSERT_EQ(transcript->size(), 2u);
  EXPECT_EQ((*transcript)[1].seq, 2);
  EXPECT_EQ((*transcript)[1].id, 3);
  EXPECT_EQ((*transcript)[1].execution_id, "e2");
  EXPECT_EQ(store().transcript_of("u")->at(0).seq, 1);
}

TEST_F(TaskStoreTest, OpeningMarksRunningExecutionsInterrupted) {
  create("t", "run1");
  ASSERT_TRUE(store().insert_execution("t", new_execution("run2")).has_value());
  ASSERT_TRUE(store().set_last_activity("run2", "busy").has_value());
  ASSERT_TRUE(store().insert_execution("t", new_execution("done")).has_value());
  ASSERT_TRUE(store().finish_execution("done", "completed", "out", std::nullopt).value());
  store_.reset();
  put_raw(dir_.path(), Table::Executions, keys::text("odd"),
          R"({"execution_id":"odd","task_id":"t","seq":9,"prompt":"","state":"Running",)"
          R"("connection_id":"","wire":"","model":"","endpoint":"","workspace_root":"",)"
          R"("device_id":"","allow_commands":false,"tool_target":"","command_ids":[],)"
          R"("started_unix_ms":1,"updated_unix_ms":1})");
  clock_.advance(std::chrono::seconds(3));
  reopen();
  EXPECT_EQ(interrupted_, 2u);
  const ExecutionRecord run2 = execution("run2");
  EXPECT_EQ(run2.state, "interrupted");
  EXPECT_EQ(run2.last_activity, std::nullopt);
  EXPECT_EQ(run2.finished_unix_ms, kStartMs + 3000);
  EXPECT_EQ(run2.started_unix_ms, kStartMs);
  ASSERT_TRUE(run2.error.has_value());
  EXPECT_EQ(run2.error->get().dump(),
            R"({"code":"interrupted","message":"backend process ended while this execution was )"
            R"(running; owned process and file effects after the last recorded activity are )"
            R"(unconfirmed and were not replayed"})");
  EXPECT_EQ(execution("done").output, "out");
  EXPECT_EQ(execution("odd").state, "Running");
  reopen();
  EXPECT_EQ(interrupted_, 0u);
}

// Each row: a bad stored row, the operation that meets it and the refusal it gives; nothing
// else changes and unrelated lookups still work.
TEST_F(TaskStoreTest, BadStoredRowsAreRefused) {
  create("good", "running");
  store_.reset();
  put_raw(dir_.path(), Table::Tasks, keys::text("bad"), "[1]");
  put_raw(dir_.path(), Table::ToolEvents, keys::text_number("e", 1), "5");
  put_raw(dir_.path(), Table::Transcript, keys::text_number("t", 1),
          R"({"id":1,"id":2,"task_id":"t"})");
  reopen();
  struct Case {
    std::string_view name;
    std::function<std::optional<StoreError>()> run;
    std::string_view message;
  };
  const auto error_of = [](auto result) -> std::optional<StoreError> {
    if (result.has_value()) {
      return std::nullopt;
    }
    return result.error();
  };
  const Case cases[] = {
      {"list_tasks", [&] { return error_of(store().list_tasks()); },
       "task store record: invalid length 1, expected struct TaskRecord with 14 elements"},
      {"task", [&] { return error_of(store().task("bad")); },
       "task store record: invalid length 1, expected struct TaskRecord with 14 elements"},
      {"tool_events", [&] { return error_of(store().tool_events("e")); },
       "task store record: invalid type: number, expected struct ToolEventRecord"},
      {"transcript_of", [&] { return error_of(store().transcript_of("t")); },
       "task store record: duplicate field `id`"},
      {"append after bad row",
       [&] { return error_of(store().set_acceptance("bad", "accepted", std::nullopt)); },
       "task store record: invalid length 1, expected struct TaskRecord with 14 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = c.run();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "store");
    EXPECT_EQ(error->message, c.message);
  }
  EXPECT_EQ(store().task("good")->value().task_id, "good");

  // A running execution without its start time stops every opening and changes nothing.
  ASSERT_TRUE(store().insert_execution("good", new_execution("second")).has_value());
  store_.reset();
  put_raw(dir_.path(), Table::Executions, keys::text("broken"),
          R"({"execution_id":"broken","task_id":"t","seq":1,"prompt":"","state":"running",)"
          R"("connection_id":"","wire":"","model":"","endpoint":"","workspace_root":"",)"
          R"("device_id":"","allow_commands":false,"tool_target":"","command_ids":[],)"
          R"("updated_unix_ms":1})");
  auto opened = TaskStore::open(dir_.path(), clock_);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "task store record: missing field `started_unix_ms`");
  auto db = Database::open(dir_.path() / "var" / "tasks.mdb");
  ASSERT_TRUE(db.has_value());
  auto txn = (*db)->begin_read();
  ASSERT_TRUE(txn.has_value());
  EXPECT_EQ(get_execution(*txn, "second")->value().state, "running");
}

// Keys longer than LMDB allows are refused whole: nothing of the operation is stored.
TEST_F(TaskStoreTest, OversizedSubmitKeyChangesNothing) {
  const std::string key(600, 'k');
  auto made = store().create_task(new_task("t", key), new_execution("e"));
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().message.starts_with("task store: ")) << made.error().message;
  EXPECT_EQ(*store().task("t"), std::nullopt);
  EXPECT_EQ(*store().execution("e"), std::nullopt);

  create("t", "e");
  auto inserted = store().insert_execution("t", new_execution("e2", key));
  ASSERT_FALSE(inserted.has_value());
  EXPECT_TRUE(inserted.error().message.starts_with("task store: "));
  EXPECT_EQ(*store().execution("e2"), std::nullopt);
  EXPECT_EQ(store().task("t")->value().updated_unix_ms, kStartMs);
}

TEST_F(TaskStoreTest, SecondOpenIsRefusedWhileHeld) {
  auto second = TaskStore::open(dir_.path(), clock_);
  ASSERT_FALSE(second.has_value());
  const std::string prefix = "open " + (dir_.path() / "var" / "tasks.mdb").string() + ": ";
  EXPECT_TRUE(second.error().message.starts_with(prefix)) << second.error().message;
  store_.reset();
  EXPECT_TRUE(TaskStore::open(dir_.path(), clock_).has_value());
}

TEST_F(TaskStoreTest, EveryDescriptorIsCloseOnExec) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const fs::path target = fs::read_symlink(entry.path(), *std::make_unique<std::error_code>());
    if (target.string().find("tasks.mdb") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(target.string());
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++seen;
  }
  EXPECT_GE(seen, 3);  // the flock's, LMDB's data and lock files
}

TEST_F(TaskStoreTest, ConcurrentSubmissionsOfOneKey) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string key = "k" + std::to_string(round);
    std::vector<std::expected<CreateTaskOutcome, StoreError>> results(2);
    {
      std::jthread a([&] {
        results[0] = store().create_task(new_task("a" + key, key), new_execution("ea" + key));
      });
      std::jthread b([&] {
        results[1] = store().create_task(new_task("b" + key, key), new_execution("eb" + key));
      });
    }
    ASSERT_TRUE(results[0].has_value() && results[1].has_value());
    EXPECT_NE(std::holds_alternative<Created>(*results[0]),
              std::holds_alternative<Created>(*results[1]));
  }
}

TEST_F(TaskStoreTest, ReadersNeverSeeHalfAWrite) {
  std::atomic<bool> done = false;
  std::jthread writer([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string id = std::to_string(i);
      (void)store().create_task(new_task("t" + id), new_execution("e" + id));
      (void)store().append_transcript("log", {"e", "user", id, std::nullopt});
    }
    done = true;
  });
  while (!done) {
    auto tasks = store().list_tasks();
    auto executions = store().list_executions();
    ASSERT_TRUE(tasks.has_value() && executions.has_value());
    // Tasks read first, so every task seen has its execution in the later read.
    EXPECT_GE(executions->size(), tasks->size());
    auto log = store().transcript_of("log");
    ASSERT_TRUE(log.has_value());
    for (std::size_t i = 0; i < log->size(); ++i) {
      ASSERT_EQ((*log)[i].seq, static_cast<std::int64_t>(i + 1));
    }
  }
}

}  // namespace
}  // namespace task_store

namespace task_store {
namespace {

TEST(RecordRoutines, CountersMoveOnlyWithTheirTransaction) {
  orrery_testing::TempDir dir;
  auto db = Database::open(dir.path() / "c.mdb");
  ASSERT_TRUE(db.has_value());
  {
    auto abandoned = (*db)->begin_write();
    ASSERT_TRUE(abandoned.has_value());
    EXPECT_EQ(next_id(*abandoned, kNextToolEventId), 1);
  }
  auto txn = (*db)->begin_write();
  ASSERT_TRUE(txn.has_value());
  EXPECT_EQ(next_id(*txn, kNextToolEventId), 1);
  EXPECT_EQ(next_id(*txn, kNextTranscriptId), 1);
  EXPECT_EQ(txn->get(Table::Meta, keys::text("next_tool_event_id"))->value(), keys::encode_i64(2));
  ASSERT_TRUE(txn->commit());
}

// Index rows whose records are missing: lookups skip them or answer none, and create_task
// refuses a submit key whose task or executions are gone.
TEST_F(TaskStoreTest, DanglingIndexRows) {
  create("t", "e1");
  ASSERT_TRUE(store().insert_execution("t", new_execution("e2")).has_value());
  ASSERT_TRUE(store().insert_execution("t", new_execution("e3")).has_value());
  store_.reset();
  put_raw(dir_.path(), Table::ExecutionsTask, keys::text_number("t", 4), "gone");
  put_raw(dir_.path(), Table::ExecutionsTask, keys::text_number("t", 2), "gone");
  put_raw(dir_.path(), Table::TasksSubmitKey, keys::text("lost"), "nowhere");
  put_raw(dir_.path(), Table::TasksSubmitKey, keys::text("bare"), "u");
  put_raw(dir_.path(), Table::Tasks, keys::text("u"),
          R"({"task_id":"u","goal":"","workspace_root":"","connection_id":"","model":"",)"
          R"("allow_commands":false,"read_only":false,"created_unix_ms":1,"updated_unix_ms":1})");
  reopen();
  std::vector<std::string> ids;
  auto executions = store().executions_of("t");
  ASSERT_TRUE(executions.has_value());
  for (const auto& e : *executions) {
    ids.push_back(e.execution_id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e3"}));
  EXPECT_EQ(*store().latest_execution("t"), std::nullopt);
  EXPECT_EQ(*store().task_by_submit_key("lost"), std::nullopt);
  // The next execution still numbers after the highest index row.
  EXPECT_EQ(store().insert_execution("t", new_execution("e5"))->execution.seq, 5);

  struct Case {
    std::string_view key;
    std::string_view message;
  };
  for (const Case& c :
       {Case{"lost", "task nowhere vanished"}, Case{"bare", "task u has no executions"}}) {
    SCOPED_TRACE(c.key);
    auto made = store().create_task(new_task("fresh", std::string(c.key)), new_execution("f"));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_EQ(*store().task("fresh"), std::nullopt);
  }
}

}  // namespace
}  // namespace task_store
