#include <sys/wait.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "process_exec/command_session.hpp"
#include "process_exec/platform/proc_process_table.hpp"
#include "process_exec/process_table.hpp"
#include "process_exec/test_support_test.hpp"

namespace process_exec {
namespace {

using namespace std::chrono_literals;
using orrery_testing::run_awaitable;
using test::shell;

// A process table that cannot be read.
class UnreadableTable final : public ProcessTable {
public:
  GroupObservation live_members(std::int32_t) const override {
    return std::unexpected(std::string(kPsStatusError));
  }
};

// Whether `pid` is still a child of this process that nobody reaped.
bool unreaped_child(std::uint32_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(ProcessTable, PicksLiveMembersOfTheGroup) {
  struct Case {
    std::string_view name;
    std::string_view table;
    std::vector<std::int32_t> live;
  };
  const Case cases[] = {
      {"zombie", "123 123 Z\n", {}},
      {"sleeping", "123 123 S\n", {123}},
      {"zombie with flags", "  124   123 Z+\n", {}},
      {"two fields", "123 123\n", {}},
      {"pid not a number", "abc 123 S\n", {}},
      {"signs and carriage return", "+125 +123 R\r\n", {125}},
      {"other group", "126 124 S\n", {}},
      {"out of range", "99999999999 123 S\n", {}},
      {"mixed", "1 1 S\n130 123 Ss\n131 123 Z\n\n132 123 D", {130, 132}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(live_group_members(c.table, 123), c.live);
  }
}

TEST(ProcessTable, SystemTableListsThisProcess) {
  auto table = PsProcessTable().list();
  ASSERT_TRUE(table.has_value()) << table.error();
  auto live = live_group_members(*table, static_cast<std::int32_t>(::getpgrp()));
  EXPECT_NE(std::find(live.begin(), live.end(), ::getpid()), live.end());
}

// Both tables agree on a group with a live member, on one whose only member is an unreaped
// zombie, and on one that no longer exists.
TEST(ProcessTable, ProcAndPsAgreeOnLiveZombieAndGoneGroups) {
  ASSERT_TRUE(platform::proc_process_table_available());
  const platform::ProcProcessTable proc;
  const PsProcessTable ps;
  boost::asio::io_context io;
  CommandSession running = test::start(io, shell("exec sleep 30"));
  CommandSpec exits = shell("exit 0");
  CommandSession zombie = test::start(io, exits);
  const auto zombie_pid = static_cast<pid_t>(zombie.pid());
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie_pid), &info, WEXITED | WNOWAIT), 0);
  struct Case {
    std::string_view name;
    std::int32_t pgid;
    std::vector<std::int32_t> live;
  };
  const Case cases[] = {
      {"live", running.pgid(), {running.pgid()}},
      {"zombie only", zombie.pgid(), {}},
      {"gone", 0x7ffffff0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_proc = proc.live_members(c.pgid);
    auto from_ps = ps.live_members(c.pgid);
    ASSERT_TRUE(from_proc.has_value()) << from_proc.error();
    ASSERT_TRUE(from_ps.has_value()) << from_ps.error();
    EXPECT_EQ(*from_proc, c.live);
    EXPECT_EQ(*from_ps, c.live);
  }
  auto self = proc.live_members(static_cast<std::int32_t>(::getpgrp()));
  ASSERT_TRUE(self.has_value());
  EXPECT_NE(std::find(self->begin(), self->end(), ::getpid()), self->end());
  run_awaitable(io, running.cancel(), 15s);
}

TEST(ProcessGroup, UnreadableTableKeepsTheLeaderUnreaped) {
  boost::asio::io_context io;
  std::uint32_t pid = 0;
  {
    auto session = CommandSession::spawn(io.get_executor(), shell("exec sleep 30"),
                                         std::make_shared<UnreadableTable>());
    ASSERT_TRUE(session.has_value());
    pid = session->pid();
    EXPECT_TRUE(session->process_group_alive());
    CommandSnapshot done = run_awaitable(io, session->cancel(), 15s);
    EXPECT_EQ(done.status, CommandStatus::canceled());
    EXPECT_TRUE(unreaped_child(pid));  // a group it cannot see is never given up
    EXPECT_FALSE(session->process_group_released());
    EXPECT_FALSE(session->fully_finished());
  }
  // The last handle and the background tasks are gone: the end of the session reaps.
  io.restart();
  io.run();
  EXPECT_FALSE(unreaped_child(pid));
}

TEST(ProcessGroup, EndOfSessionKillsWhatTheLoopLeftBehind) {
  boost::asio::io_context io;
  std::int32_t pgid = 0;
  std::uint32_t pid = 0;
  {
    CommandSession session = test::start(io, shell("sleep 30 >/dev/null 2>&1 & echo $!"));
    CommandSnapshot done = run_awaitable(io, session.wait());
    EXPECT_EQ(done.status, CommandStatus::exited(0));
    pgid = session.pgid();
    pid = session.pid();
    orrery_testing::run_for(io, 100ms);  // the wait loop finishes and leaves the live group
    EXPECT_FALSE(session.process_group_released());
    EXPECT_TRUE(session.process_group_alive());
    EXPECT_TRUE(test::group_exists(pgid));
  }
  io.restart();
  io.run();
  EXPECT_TRUE(test::group_ends(pgid));
  EXPECT_FALSE(unreaped_child(pid));
}

TEST(ProcessGroup, ReleasedGroupIsNeverSignalled) {
  boost::asio::io_context io;
  CommandSession session = test::start(io, shell("exit 0"));
  run_awaitable(io, session.wait());
  orrery_testing::run_for(io, 50ms);
  EXPECT_TRUE(session.process_group_released());
  EXPECT_FALSE(session.ensure_signal_capability());
  EXPECT_FALSE(session.signal_owned_group(SIGTERM));
  EXPECT_FALSE(session.process_group_alive());

  CommandSession running = test::start(io, shell("exec sleep 30"));
  EXPECT_TRUE(running.ensure_signal_capability());
  running.revoke_signal_capability();
  EXPECT_TRUE(running.process_group_released());
  EXPECT_FALSE(running.signal_owned_group(SIGKILL));
  EXPECT_FALSE(running.process_group_alive());
  EXPECT_TRUE(running.snapshot().status.is_running());
}

}  // namespace
}  // namespace process_exec
