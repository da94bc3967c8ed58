#include "local_gateway/satellite/brain_hand/serve/pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace local_gateway::satellite::brain_hand::serve::pool {
namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to five seconds.
template <typename F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Jobs that start, record themselves and wait until the test lets each of them finish.
struct Held {
  explicit Held(std::size_t n) : releases(n) {
    for (auto& r : releases) {
      waits.push_back(r.get_future().share());
    }
  }
  Job job(std::size_t index, std::optional<std::string> message = std::nullopt) {
    return [this, index, message] {
      {
        const std::lock_guard lock(mutex);
        started.push_back(index);
        ++active;
        peak = std::max(peak, active);
      }
      waits[index].wait();
      {
        const std::lock_guard lock(mutex);
        --active;
      }
      return message;
    };
  }
  std::size_t started_count() {
    const std::lock_guard lock(mutex);
    return started.size();
  }
  std::vector<std::promise<void>> releases;
  std::vector<std::shared_future<void>> waits;
  std::mutex mutex;
  std::vector<std::size_t> started;
  std::size_t active = 0;
  std::size_t peak = 0;
};

// Collects report lines.
struct Lines {
  Report report() {
    return log_report([this](std::string_view line) {
      const std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  std::vector<std::string> copy() {
    const std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(ServePool, RunsAtMostCapacityInDispatchOrder) {
  Held held(5);
  Lines lines;
  auto pool = Pool::make(2, lines.report());
  for (std::size_t i = 0; i < 5; ++i) {
    pool->dispatch("bhl_lease", "call-" + std::to_string(i), held.job(i));
  }
  ASSERT_TRUE(eventually([&] { return held.started_count() == 2; }));
  std::this_thread::sleep_for(20ms);  // nothing more may start while both slots are taken
  EXPECT_EQ(held.started_count(), 2U);
  EXPECT_EQ(pool->state(), (PoolState{2, 3}));
  for (std::size_t finished = 0; finished < 5; ++finished) {
    held.releases[finished].set_value();
    const std::size_t expected_started = std::min<std::size_t>(finished + 3, 5);
    ASSERT_TRUE(eventually([&] { return held.started_count() == expected_started; }));
    const std::size_t queued = 5 - expected_started;
    const std::size_t running = std::min<std::size_t>(2, 5 - finished - 1);
    ASSERT_TRUE(eventually([&] {
      return pool->state() == PoolState{running, queued};
    })) << "after job "
        << finished;
  }
  pool->idle();
  EXPECT_EQ(pool->state(), (PoolState{0, 0}));
  // The first two start together, on threads of their own, so they may record in either order;
  // every later one takes the slot the previous release freed, in dispatch order.
  ASSERT_EQ(held.started.size(), 5U);
  std::sort(held.started.begin(), held.started.begin() + 2);
  EXPECT_EQ(held.started, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(held.peak, 2U);
  EXPECT_TRUE(lines.copy().empty());  // no job gave a message
}

TEST(ServePool, CapacityBelowOneIsOne) {
  Held held(2);
  auto pool = Pool::make(0, nullptr);
  EXPECT_EQ(pool->capacity(), 1U);
  pool->dispatch("l", "a", held.job(0));
  pool->dispatch("l", "b", held.job(1));
  ASSERT_TRUE(eventually([&] { return held.started_count() == 1; }));
  EXPECT_EQ(pool->state(), (PoolState{1, 1}));
  held.releases[0].set_value();
  held.releases[1].set_value();
  pool->idle();
  EXPECT_EQ(held.peak, 1U);
}

TEST(ServePool, ManyShortJobsNeverExceedTheBound) {
  auto pool = Pool::make(3, nullptr);
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 60; ++i) {
    pool->dispatch("l", std::to_string(i), [&]() -> std::optional<std::string> {
      const int now = ++active;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(1ms);
      --active;
      ++done;
      return std::nullopt;
    });
  }
  pool->idle();
  EXPECT_EQ(done.load(), 60);
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(pool->state(), (PoolState{0, 0}));
}

TEST(ServePool, IdleWaitsForTheRunningJobsBookkeeping) {
  Lines lines;
  auto pool = Pool::make(4, lines.report());
  pool->idle();  // a fresh pool is idle at once

  Held held(1);
  pool->dispatch("bhl_a", "c1", held.job(0, "done with it"));
  ASSERT_TRUE(eventually([&] { return held.started_count() == 1; }));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    pool->idle();
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned.load());
  held.releases[0].set_value();
  waiter.join();
  EXPECT_TRUE(returned.load());
  // The report is part of the job's bookkeeping: it is written before the pool is idle.
  EXPECT_EQ(lines.copy(),
            (std::vector<std::string>{"[gateway] vuzed-avov execute bhl_a c1: done with it"}));
}

TEST(ServePool, JobsRunOffTheDispatchingThread) {
  auto pool = Pool::make(2, nullptr);
  std::promise<std::thread::id> ran_on;
  pool->dispatch("l", "c", [&]() -> std::optional<std::string> {
    ran_on.set_value(std::this_thread::get_id());
    return std::nullopt;
  });
  auto future = ran_on.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  pool->idle();
}

TEST(ServePool, AJobThatThrowsFreesItsSlot) {
  Lines lines;
  auto pool = Pool::make(1, lines.report());
  pool->dispatch("l", "bad",
                 []() -> std::optional<std::string> { throw std::runtime_error("boom"); });
  pool->dispatch("l", "good", []() -> std::optional<std::string> { return "ok"; });
  pool->idle();
  EXPECT_EQ(pool->state(), (PoolState{0, 0}));
  EXPECT_EQ(lines.copy(), (std::vector<std::string>{"[gateway] vuzed-avov execute l good: ok"}));
}

TEST(ServePool, RunningJobsOutliveTheOwnersHandle) {
  Lines lines;
  Held held(2);
  std::weak_ptr<Pool> watch;
  {
    auto pool = Pool::make(1, lines.report());
    watch = pool;
    pool->dispatch("l", "first", held.job(0, "one"));
    pool->dispatch("l", "second", held.job(1, "two"));
    ASSERT_TRUE(eventually([&] { return held.started_count() == 1; }));
  }
  // The owner let go; the running job and the queued one still finish and report.
  EXPECT_FALSE(watch.expired());
  held.releases[0].set_value();
  held.releases[1].set_value();
  ASSERT_TRUE(eventually([&] { return lines.copy().size() == 2; }));
  EXPECT_EQ(lines.copy(), (std::vector<std::string>{"[gateway] vuzed-avov execute l first: one",
                                                    "[gateway] vuzed-avov execute l second: two"}));
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::pool
