#include <chrono>

#include <gtest/gtest.h>

#include "process_exec/command_session.hpp"
#include "process_exec/test_support_test.hpp"

namespace process_exec {
namespace {

using namespace std::chrono_literals;
using orrery_testing::run_awaitable;
using test::shell;

TEST(Cancel, KillsAGroupThatIgnoresTerm) {
  boost::asio::io_context io;
  CommandSession session =
      test::start(io, shell("trap '' TERM; sleep 30 & echo started; while :; do sleep 1; done"));
  ASSERT_TRUE(test::wait_for_output(io, session, "started"));
  auto asked = std::chrono::steady_clock::now();
  CommandSnapshot done = run_awaitable(io, session.cancel(), 10s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
  EXPECT_EQ(done.status, CommandStatus::canceled());
  EXPECT_TRUE(session.process_group_released());
  EXPECT_FALSE(session.process_group_alive());
  EXPECT_TRUE(test::group_ends(session.pgid()));
}

TEST(Cancel, LeavesAFinishedCommandAsItWas) {
  boost::asio::io_context io;
  CommandSession session = test::start(io, shell("exit 2"));
  run_awaitable(io, session.wait());
  orrery_testing::run_for(io, 50ms);
  ASSERT_TRUE(session.process_group_released());
  auto asked = std::chrono::steady_clock::now();
  CommandSnapshot done = run_awaitable(io, session.cancel());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
  EXPECT_EQ(done.status, CommandStatus::exited(2));
}

TEST(Cancel, KillsTheMemberLeftBehindAndReportsCanceled) {
  boost::asio::io_context io;
  CommandSession session = test::start(io, shell("sleep 30 >/dev/null 2>&1 & exit 0"));
  EXPECT_EQ(run_awaitable(io, session.wait()).status, CommandStatus::exited(0));
  orrery_testing::run_for(io, 50ms);
  ASSERT_TRUE(session.process_group_alive());
  CommandSnapshot done = run_awaitable(io, session.cancel(), 10s);
  EXPECT_EQ(done.status, CommandStatus::canceled());
  EXPECT_TRUE(test::group_ends(session.pgid()));
  EXPECT_TRUE(session.process_group_released());
}

TEST(Cancel, ConcurrentCancelsAndRequestsAgree) {
  boost::asio::io_context io;
  CommandSession session = test::start(io, shell("sleep 30 & sleep 30"));
  session.request_cancel();
  auto first = session.cancel();
  auto second = session.cancel();
  CommandSnapshot a = run_awaitable(io, std::move(first), 10s);
  CommandSnapshot b = run_awaitable(io, std::move(second), 10s);
  EXPECT_EQ(a.status, CommandStatus::canceled());
  EXPECT_EQ(b.status, CommandStatus::canceled());
  EXPECT_TRUE(test::group_ends(session.pgid()));
}

}  // namespace
}  // namespace process_exec
