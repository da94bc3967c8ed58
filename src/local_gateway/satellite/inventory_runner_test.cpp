#include "local_gateway/satellite/inventory_runner.hpp"

#include <atomic>
#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/held_gate.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::satellite::inventory {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the io_context until every result is in (or a generous limit passes).
void run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(5ms);
  }
}

class InventoryRunnerTest : public ::testing::Test {
protected:
  InventoryRunnerTest() {
    env_.home = home_.home().string();
    env_.tmp_dir = home_.path("tmp").string();
    env_.cwd = env_.home;
    env_.repo_roots = "";
  }
  EnvSource gated_source() {
    return [this, hold = gate_.hook()]() -> std::optional<inventory_env::InventoryEnv> {
      ++calls_;
      hold();
      return env_;
    };
  }
  void start(InventoryRunner& runner, std::optional<InventoryRows>& out) {
    asio::co_spawn(io_, runner.run(), [&out](std::exception_ptr, InventoryRows r) {
      out = std::move(r);
    });
  }

  orrery_testing::TempHome home_;
  inventory_env::InventoryEnv env_;
  orrery_testing::HeldGate gate_;
  std::atomic<int> calls_ = 0;
  asio::io_context io_;
};

TEST_F(InventoryRunnerTest, ConcurrentCallersShareOneScan) {
  InventoryRunner runner(10s, gated_source());
  std::optional<InventoryRows> a, b;
  start(runner, a);
  start(runner, b);
  io_.restart();
  io_.run_for(20ms);
  ASSERT_TRUE(gate_.wait_arrived(1, 5s));
  gate_.open();
  run_until(io_, [&] { return a && b; });
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->has_value()) << a->error();
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(calls_.load(), 1);
  // An idle runner scans afresh.
  std::optional<InventoryRows> c;
  start(runner, c);
  run_until(io_, [&] { return c.has_value(); });
  EXPECT_TRUE(c && c->has_value());
  EXPECT_EQ(calls_.load(), 2);
}

TEST_F(InventoryRunnerTest, TimeoutThenUnreapedUntilTheJobEnds) {
  InventoryRunner runner(50ms, gated_source());
  std::optional<InventoryRows> first;
  start(runner, first);
  run_until(io_, [&] { return first.has_value(); });
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, InventoryRows(std::unexpected("directory-inventory-timeout")));
  std::optional<InventoryRows> second;
  start(runner, second);
  run_until(io_, [&] { return second.has_value(); });
  EXPECT_EQ(*second, InventoryRows(std::unexpected("directory-inventory-unreaped")));
  gate_.open();
  std::optional<InventoryRows> third;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    third.reset();
    start(runner, third);
    run_until(io_, [&] { return third.has_value(); });
  } while (third && !third->has_value() && third->error() == "directory-inventory-unreaped" &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->has_value());
}

TEST_F(InventoryRunnerTest, FailuresOfTheSourceAnswerInvalidHeader) {
  struct Case {
    std::string_view name;
    EnvSource source;
  };
  const std::vector<Case> cases = {
      {"no environment", [] { return std::optional<inventory_env::InventoryEnv>(); }},
      {"exception", []() -> std::optional<inventory_env::InventoryEnv> {
         throw std::runtime_error("boom");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryRunner runner(5s, c.source);
    std::optional<InventoryRows> out;
    start(runner, out);
    run_until(io_, [&] { return out.has_value(); });
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, InventoryRows(std::unexpected("directory-inventory-invalid-header")));
  }
}

}  // namespace
}  // namespace local_gateway::satellite::inventory
