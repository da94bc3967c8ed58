#include "local_runtime/hand_writes/hub.hpp"

#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/async_run.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::hand_writes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Drains a subscriber; lag counts are skipped.
std::vector<HandWriteEvent> drain(Subscriber& sub) {
  std::vector<HandWriteEvent> out;
  while (auto next = sub.try_recv()) {
    if (auto* event = std::get_if<HandWriteEvent>(&*next)) {
      out.push_back(*event);
    }
  }
  return out;
}

TEST(HandWrites, WrittenPathsOfEachTool) {
  struct Case {
    const char* tool;
    Json args;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"read_file", {{"path", "a"}}, {}},
      {"copy", {{"from", "a"}, {"to", "b"}}, {"b"}},
      {"move_path", {{"from", "a"}, {"to", "b"}}, {"a", "b"}},
      {"write_file", {{"path", ""}}, {""}},
      {"remove", {{"path", 3}}, {}},
      {"apply_patch", {{"patch", "--- a/src/x.rs\n+++ b/src/x.rs\n@@\n"}}, {"src/x.rs"}},
      {"apply_patch", {{"patch", "--- /dev/null\r\n+++ b/new.txt\t2024-01-01\n"}}, {"new.txt"}},
      {"apply_patch", {{"patch", "rename from old\nrename to new\n"}}, {"old", "new"}},
      {"apply_patch", {{"patch", "*** Begin Patch\n*** Update File: x\n"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(written_paths(c.tool, c.args), c.paths);
  }
}

TEST(HandWrites, ResolvesThroughTheDeepestExistingAncestor) {
  orrery_testing::TempDir tmp;
  const fs::path base = fs::canonical(tmp.path());
  fs::create_directories(base / "v" / "a");
  fs::create_directory_symlink(base / "v", base / "w");
  EXPECT_EQ(resolved(base / "w" / "a" / ".." / "b" / "f"), base / "v" / "b" / "f");
  EXPECT_EQ(resolved("/no-such-root-x/a/../b/./f"), "/no-such-root-x/b/f");
  tmp.write("v/a/f", "12345");
  fs::create_symlink(base / "v" / "a" / "f", base / "link");
  const auto stamp = stamp_of(base / "link");
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 5u);
  EXPECT_EQ(stamp, stamp_of(base / "v" / "a" / "f"));
  EXPECT_FALSE(stamp_of(base / "v").has_value());
  EXPECT_FALSE(stamp_of(base / "missing").has_value());
}

TEST(HandWrites, ToolWindowsAnnounceAndRememberWrites) {
  orrery_testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  Subscriber sub = subscribe();
  EXPECT_TRUE(watched());
  EXPECT_FALSE(begin_tool(root, "read_file", Json{{"path", "a"}}, "R1").has_value());
  EXPECT_TRUE(drain(sub).empty());

  auto guard = begin_tool(root, "move_path", Json{{"from", "a"}, {"to", "b"}}, "lease:L1\nrun:R7");
  ASSERT_TRUE(guard.has_value());
  ASSERT_EQ(guard->ids().size(), 2u);
  EXPECT_EQ(guard->ids()[1], guard->ids()[0] + 1);
  auto begun = drain(sub);
  ASSERT_EQ(begun.size(), 2u);
  const auto& first = std::get<BeginEvent>(begun[0]);
  EXPECT_EQ(first.path, root / "a");
  EXPECT_EQ(first.writer.run, "R7");
  EXPECT_EQ(first.writer.tool, "move_path");
  tmp.write("b", "xy");
  std::move(*guard).finish(true);
  guard.reset();  // discarding after finishing sends nothing more
  auto ended = drain(sub);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(std::get<EndEvent>(ended[1]).changed);
  auto last = last_under(root);
  ASSERT_EQ(last.size(), 2u);
  for (const auto& [path, write] : last) {
    EXPECT_EQ(write.stamp.has_value(), path == root / "b");
  }

  auto unchanged = begin_tool(root, "write_file", Json{{"path", "c"}}, "R1");
  ASSERT_TRUE(unchanged.has_value());
  std::move(*unchanged).finish(false);
  auto events = drain(sub);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(std::get<EndEvent>(events[1]).changed);
  EXPECT_EQ(last_under(root).size(), 2u);
}

TEST(HandWrites, WritersAndNodes) {
  name_run("R-node", NodeRef{"wf1", "n1"});
  EXPECT_EQ(writer("R-node", "write_file").node, (NodeRef{"wf1", "n1"}));
  {
    NodeScope scope(NodeRef{"wf2", "n2"});
    EXPECT_EQ(writer("R-node", "write_file").node, (NodeRef{"wf2", "n2"}));
  }
  EXPECT_FALSE(writer("R-other", "x").node.has_value());

  Json long_run = {{"run", std::string(300, 'r')}, {"node", "n"}, {"tool", 5}};
  Writer read = Writer::from_json(long_run);
  EXPECT_EQ(read.run, std::string(200, 'r'));
  EXPECT_EQ(read.tool, "");
  ASSERT_TRUE(read.node.has_value());
  EXPECT_EQ(*read.node, (NodeRef{"", "n"}));
  EXPECT_FALSE(read.worker.has_value());
  Writer full{"r", "t", NodeRef{"wf", "n"}, "w", "task"};
  EXPECT_EQ(full.to_json().dump(),
            R"({"node":"n","orreryRunId":"wf","run":"r","taskId":"task","tool":"t","worker":"w"})");
  EXPECT_EQ(Writer::from_json(full.to_json()), full);
  EXPECT_EQ(Writer::from_json(Json()), Writer{});
}

TEST(HandWrites, RememberKeepsTheLatestAndCommandWindowsContainRoots) {
  orrery_testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  Writer w{"r", "t", std::nullopt, std::nullopt, std::nullopt};
  remember(root / "f", LastWrite{std::nullopt, w, 10});
  Writer later = w;
  later.run = "r2";
  remember(root / "f", LastWrite{std::nullopt, later, 10});
  remember(root / "f", LastWrite{std::nullopt, w, 5});
  auto last = last_under(root);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].second.writer.run, "r2");
  EXPECT_TRUE(last_under(root / "f" / "deeper").empty());

  WriteGuard command = begin_command(root / "a", "R1");
  WriteGuard tool = begin_reported(root / "a" / "c", w);
  auto [tools, commands] = open_under(root / "a" / "b");
  EXPECT_TRUE(tools.empty());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].writer.tool, "run_command");
  command.end(false);
  EXPECT_TRUE(open_under(root / "a" / "b").second.empty());
}

TEST(HandWrites, SlowSubscribersLearnTheyLagged) {
  orrery_testing::TempDir tmp;
  Subscriber sub = subscribe();
  Writer w;
  for (int i = 0; i < 4100; ++i) {
    report_finished(tmp.path() / "x", w, false, 0, std::nullopt);
  }
  auto first = sub.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(*first));
  EXPECT_GE(std::get<std::uint64_t>(*first), 4u);
}

TEST(HandWrites, ReceiversWaitForTheNextEvent) {
  orrery_testing::TempDir tmp;
  boost::asio::io_context io;
  Subscriber sub = subscribe();
  boost::asio::steady_timer later(io, std::chrono::milliseconds(50));
  later.async_wait([&](boost::system::error_code) {
    report_finished(tmp.path() / "x", Writer{}, false, 0, std::nullopt);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto got = orrery_testing::run_awaitable(io, sub.recv(std::chrono::milliseconds(10000)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<EndEvent>(std::get<HandWriteEvent>(*got)));
  auto none = orrery_testing::run_awaitable(io, sub.recv(std::chrono::milliseconds(30)));
  EXPECT_FALSE(none.has_value());
}

TEST(HandWrites, ForgetsTheOldestOfMoreThanTwentyThousandPaths) {
  orrery_testing::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "many";
  Writer w;
  for (int i = 0; i <= 20000; ++i) {
    remember(root / std::to_string(i), LastWrite{std::nullopt, w, 1});
    if (i == 5) {
      remember(root / "0", LastWrite{std::nullopt, w, 2});  // a rewrite keeps its place
    }
  }
  auto last = last_under(root);
  EXPECT_EQ(last.size(), 20000u);
  EXPECT_TRUE(
      std::none_of(last.begin(), last.end(), [&](const auto& e) { return e.first == root / "0"; }));
}

}  // namespace
}  // namespace local_runtime::hand_writes
