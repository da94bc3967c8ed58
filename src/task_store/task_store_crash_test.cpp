// Crash tests: a driver process (this test binary run again as a child) writes and prints each
// id after its commit; it is killed with SIGKILL and the store is opened again.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "task_store/keys.hpp"
#include "task_store/lmdb_database.hpp"
#include "task_store/task_store.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace task_store {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(STDOUT_FILENO, text.data(), text.size());
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

NewExecution execution_for(std::string id) {
  NewExecution e;
  e.execution_id = std::move(id);
  e.prompt = std::string(300, 'p');
  e.wire = "api";
  e.workspace_root = "/w";
  return e;
}

// The driver: tasks with two executions, tool events and transcript messages, printing each
// after its commit ("task T", "execution E", "tool E", "message T").
TEST(TaskStoreKillLoop, Child) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  auto opened = TaskStore::open(*target, base::system_clock());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  TaskStore& store = opened->store;
  const std::size_t start = store.list_tasks()->size();
  orrery_testing::kill_loop_ready();
  for (std::size_t n = start;; ++n) {
    const std::string task = fmt::format("t{}", n);
    NewTask t;
    t.task_id = task;
    t.goal = std::string(500, 'g');
    t.submit_key = "k" + task;
    ASSERT_TRUE(store.create_task(t, execution_for(task + "-1")).has_value());
    say("task " + task);
    ASSERT_TRUE(store.insert_execution(task, execution_for(task + "-2")).has_value());
    say("execution " + task + "-2");
    for (int i = 0; i < 3; ++i) {
      NewToolEvent event;
      event.action = "act";
      event.summary = std::string(200, 's');
      ASSERT_TRUE(store.add_tool_event(task + "-2", event).has_value());
      say("tool " + task + "-2");
      ASSERT_TRUE(store.append_transcript(task, {task + "-2", "user", "m", std::nullopt}));
      say("message " + task);
    }
    ASSERT_TRUE(store.finish_execution(task + "-1", "completed", std::nullopt, std::nullopt));
  }
}

// Checks what a killed driver left: every printed row whole, no gaps in ids or seqs, no
// execution left running, every task with its first execution.
void check_after_kill(const fs::path& root, const std::string& printed) {
  auto opened = TaskStore::open(root, base::system_clock());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  TaskStore& store = opened->store;
  std::map<std::string, int> tools_printed;
  std::map<std::string, int> messages_printed;
  std::istringstream lines(printed);
  std::string kind;
  std::string id;
  while (lines >> kind >> id) {
    if (kind == "task") {
      auto task = store.task(id);
      ASSERT_TRUE(task.has_value() && task->has_value()) << id;
      EXPECT_EQ((*task)->goal.size(), 500u);
    } else if (kind == "execution") {
      auto e = store.execution(id);
      ASSERT_TRUE(e.has_value() && e->has_value()) << id;
      EXPECT_EQ((*e)->seq, 2);
    } else if (kind == "tool") {
      ++tools_printed[id];
    } else if (kind == "message") {
      ++messages_printed[id];
    }
  }
  auto tasks = store.list_tasks();
  ASSERT_TRUE(tasks.has_value()) << tasks.error().message;
  std::set<std::int64_t> tool_ids;
  for (const TaskRecord& t : *tasks) {
    auto executions = store.executions_of(t.task_id);
    ASSERT_TRUE(executions.has_value());
    ASSERT_FALSE(executions->empty()) << t.task_id << " has no execution";
    for (std::size_t i = 0; i < executions->size(); ++i) {
      const ExecutionRecord& e = (*executions)[i];
      EXPECT_EQ(e.seq, static_cast<std::int64_t>(i + 1));
      EXPECT_NE(e.state, "running");
      auto events = store.tool_events(e.execution_id);
      ASSERT_TRUE(events.has_value());
      EXPECT_GE(static_cast<int>(events->size()), tools_printed[e.execution_id]);
      for (const ToolEventRecord& event : *events) {
        EXPECT_EQ(event.summary.size(), 200u);
        tool_ids.insert(event.id);
      }
    }
    auto transcript = store.transcript_of(t.task_id);
    ASSERT_TRUE(transcript.has_value());
    EXPECT_GE(static_cast<int>(transcript->size()), messages_printed[t.task_id]);
    for (std::size_t i = 0; i < transcript->size(); ++i) {
      EXPECT_EQ((*transcript)[i].seq, static_cast<std::int64_t>(i + 1));
    }
  }
  if (!tool_ids.empty()) {
    EXPECT_EQ(*tool_ids.begin(), 1);
    EXPECT_EQ(*tool_ids.rbegin(), static_cast<std::int64_t>(tool_ids.size()));
  }
}

TEST(TaskStoreKillLoop, KilledDriverLeavesWholeCommits) {
  orrery_testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  int rounds_with_rows = 0;
  orrery_testing::kill_loop("TaskStoreKillLoop.Child", root,
                            {.rounds = 25, .max_delay = std::chrono::milliseconds(60)}, [&](int) {
                              const std::string printed =
                                  slurp(orrery_testing::kill_loop_output(root));
                              rounds_with_rows += printed.find("task ") != std::string::npos;
                              check_after_kill(root, printed);
                            });
  RecordProperty("rounds_with_rows", rounds_with_rows);
}

// The driver that is killed inside an open write transaction: it writes a task, an execution
// and a counter without committing, starts a long-lived child of its own, reports and waits.
TEST(TaskStoreKillLoop, OpenTransactionChild) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  auto db = Database::open(*target / "var" / "tasks.mdb");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  auto txn = (*db)->begin_write();
  ASSERT_TRUE(txn.has_value());
  TaskRecord task;
  task.task_id = "half";
  ASSERT_TRUE(put_task(*txn, task).has_value());
  ExecutionRecord running = new_execution_record("half", 1, execution_for("half-1"), 1);
  ASSERT_TRUE(put_execution(*txn, running, true).has_value());
  ASSERT_EQ(next_id(*txn, kNextToolEventId), 1);
  say(fmt::format("grandchild {}", orrery_testing::start_lingering("/bin/sleep", {"30"})));
  orrery_testing::kill_loop_ready();
  for (;;) {
    ::pause();
  }
}

TEST(TaskStoreKillLoop, KilledInsideWriteTransactionStoresNothing) {
  orrery_testing::TempDir dir;
  const fs::path root = dir.path() / "root";
  {
    auto opened = TaskStore::open(root, base::system_clock());
    ASSERT_TRUE(opened.has_value());
  }
  const fs::path database = root / "var" / "tasks.mdb";
  orrery_testing::KillLoopOptions options{.rounds = 1, .max_delay = std::chrono::microseconds(0)};
  options.while_alive = [&](int) {
    auto refused = TaskStore::open(root, base::system_clock());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("open " + database.string() + ": "))
        << refused.error().message;
  };
  std::string printed;
  orrery_testing::kill_loop("TaskStoreKillLoop.OpenTransactionChild", root, options,
                            [&](int) { printed = slurp(orrery_testing::kill_loop_output(root)); });
  const auto at = printed.find("grandchild ");
  ASSERT_NE(at, std::string::npos) << printed;
  const pid_t grandchild = std::atoi(printed.c_str() + at + 11);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the driver's child should still run";

  auto opened = TaskStore::open(root, base::system_clock());
  ::kill(grandchild, SIGKILL);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(opened->interrupted, 0u);
  EXPECT_EQ(*opened->store.task("half"), std::nullopt);
  EXPECT_EQ(*opened->store.execution("half-1"), std::nullopt);
  EXPECT_TRUE(opened->store.executions_of("half")->empty());
  NewToolEvent event;
  ASSERT_TRUE(opened->store.add_tool_event("x", event).has_value());
  EXPECT_EQ(opened->store.tool_events("x")->at(0).id, 1);
}

}  // namespace
}  // namespace task_store
