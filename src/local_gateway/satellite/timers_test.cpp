#include "local_gateway/satellite/timers.hpp"

#include <chrono>
#include <stdexcept>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/fake_tick_clock.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::timers {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

class TimersTest : public ::testing::Test {
protected:
  // Runs everything that is ready without moving time.
  void settle() {
    io_.restart();
    io_.poll();
  }
  // Moves time forward in steps, letting ready work run after each.
  void run_for(std::chrono::nanoseconds total, std::chrono::nanoseconds step = 100ms) {
    settle();
    for (std::chrono::nanoseconds done{0}; done < total; done += step) {
      clock_->advance(step);
      settle();
    }
  }
  Ms at() const { return std::chrono::duration_cast<Ms>(clock_->elapsed()); }

  // A tick that takes `length` of clock time and records when it started.
  TickMaker slow_tick(std::vector<Ms>& starts, std::chrono::nanoseconds length) {
    return [this, &starts, length]() -> asio::awaitable<void> {
      starts.push_back(at());
      co_await clock_->sleep_until(clock_->now() + length);
    };
  }

  asio::io_context io_;
  std::shared_ptr<orrery_testing::FakeTickClock> clock_ =
      std::make_shared<orrery_testing::FakeTickClock>();
  asio::any_io_executor ex_ = io_.get_executor();
};

TEST_F(TimersTest, OneShotDeadlineIsTakenWhenArmed) {
  std::vector<Ms> fired;
  Timers timers;
  timers.push(set_timeout(ex_, clock_, 2500ms, [&] { fired.push_back(at()); }));
  clock_->advance(1s);  // before the task first runs: the deadline is still 2.5 s after arming
  run_for(3s);
  EXPECT_EQ(fired, (std::vector<Ms>{2500ms}));
  run_for(10s);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimersTest, RepeatingTicksSkipMissedInstantsWithoutBurst) {
  std::vector<Ms> fired;
  Timers timers;
  timers.push(set_interval(ex_, clock_, 30s, [&] { fired.push_back(at()); }));
  run_for(65s, 1s);
  EXPECT_EQ(fired, (std::vector<Ms>{30s, 60s}));
  // Suspended for 95 s: one late tick at once, then the grid of the first instant (30 s + k·30).
  clock_->advance(95s);
  settle();
  EXPECT_EQ(fired, (std::vector<Ms>{30s, 60s, 160s}));
  run_for(55s, 1s);  // to 215 s
  EXPECT_EQ(fired, (std::vector<Ms>{30s, 60s, 160s, 180s, 210s}));
}

TEST_F(TimersTest, GuardedTicksOfOneLoopNeverOverlap) {
  // Presence: a repeating report every 5 s; the report started at 5 s takes 12 s.
  std::vector<Ms> starts;
  std::vector<bool> started;
  const BusyFlag busy = make_busy_flag();
  Timers timers;
  timers.push(set_interval(ex_, clock_, 5s, [&] {
    started.push_back(spawn_guarded(ex_, busy, slow_tick(starts, starts.empty() ? 12s : 1s)));
  }));
  run_for(21s);
  EXPECT_EQ(starts, (std::vector<Ms>{5s, 20s}));
  EXPECT_EQ(started, (std::vector<bool>{true, false, false, true}));
}

TEST_F(TimersTest, StopBeforeTheEarliestTickRunsNothing) {
  int calls = 0;
  const BusyFlag busy = make_busy_flag();
  {
    Timers timers;
    timers.push(set_interval(ex_, clock_, 500ms, [&] { ++calls; }));
    timers.push(set_timeout(ex_, clock_, 1s, [&] { ++calls; }));
    timers.push(set_interval(ex_, clock_, 5s, [&] {
      (void)spawn_guarded(ex_, busy, [&]() -> asio::awaitable<void> {
        ++calls;
        co_return;
      });
    }));
    run_for(400ms);
    EXPECT_EQ(timers.size(), 3u);
    timers.stop();
    EXPECT_EQ(timers.size(), 0u);
    timers.stop();  // a second stop finds nothing
  }
  run_for(20s, 250ms);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(clock_->pending(), 0u);  // every timer task has ended
}

TEST_F(TimersTest, DroppingTheListBeforeTasksStartCancelsThem) {
  int calls = 0;
  {
    Timers timers;
    timers.push(set_timeout(ex_, clock_, 1s, [&] { ++calls; }));
    timers.push(set_interval(ex_, clock_, 1s, [&] { ++calls; }));
  }
  run_for(5s);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(clock_->pending(), 0u);
}

TEST_F(TimersTest, AStartedTickOutlivesStopAndClearsItsFlag) {
  std::vector<Ms> starts;
  const BusyFlag busy = make_busy_flag();
  Timers timers;
  timers.push(set_interval(ex_, clock_, 5s,
                           [&] { (void)spawn_guarded(ex_, busy, slow_tick(starts, 3s)); }));
  run_for(6s);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(busy->load());
  timers.stop();
  run_for(3s);
  EXPECT_FALSE(busy->load());
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(TimersTest, AFailingTickClearsItsFlagAndTheLoopGoesOn) {
  int runs = 0;
  const BusyFlag busy = make_busy_flag();
  Timers timers;
  timers.push(set_interval(ex_, clock_, 1s, [&] {
    (void)spawn_guarded(ex_, busy, [&]() -> asio::awaitable<void> {
      ++runs;
      throw std::runtime_error("tick failed");
      co_return;
    });
  }));
  run_for(3500ms);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(busy->load());
}

TEST_F(TimersTest, ASkippedGuardedTickDoesNotCallItsMaker) {
  const BusyFlag busy = make_busy_flag();
  busy->store(true);
  bool made = false;
  EXPECT_FALSE(spawn_guarded(ex_, busy, [&]() -> asio::awaitable<void> {
    made = true;
    co_return;
  }));
  settle();
  EXPECT_FALSE(made);
  EXPECT_TRUE(busy->load());
}

TEST(SteadyTickClock, SleepsOnTheRealClock) {
  asio::io_context io;
  auto clock = steady_tick_clock();
  bool fired = false;
  Timers timers;
  const auto begin = std::chrono::steady_clock::now();
  timers.push(set_timeout(io.get_executor(), clock, 20ms, [&] {
    fired = true;
    io.stop();
  }));
  io.run_for(2s);
  EXPECT_TRUE(fired);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
}

}  // namespace
}  // namespace local_gateway::satellite::timers
