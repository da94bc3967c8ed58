#include "local_gateway/satellite/satellite.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::satellite {
namespace {

// Records every call of both ports, in order, with which timer lists were stopped by then.
struct Log {
  timers::TaskHandle loop;
  timers::TaskHandle tray;
  std::vector<std::string> events;

  void add(std::string_view event) {
    std::string line(event);
    if (loop) {
      line += loop->cancelled() ? " after loop" : " before loop";
    }
    if (tray) {
      line += tray->cancelled() ? " after tray" : " before tray";
    }
    events.push_back(std::move(line));
  }
};

class RecordingServe final : public HandServe {
public:
  RecordingServe(Log& log, std::optional<std::filesystem::path> file) : log_(log), file_(std::move(file)) {}
  void release_gate() override { log_.add("release gate"); }
  std::optional<std::filesystem::path> presence_file() const override { return file_; }
  PoolState pool_state() const override { return pool; }
  std::size_t live_commands() const override { return commands; }

  PoolState pool;
  std::size_t commands = 0;

private:
  Log& log_;
  std::optional<std::filesystem::path> file_;
};

class RecordingStop final : public DirectConnectStop {
public:
  RecordingStop(Log& log, std::size_t listeners) : log_(log), listeners_(listeners) {}
  std::size_t listener_count() const override { return listeners_; }
  void send_stop() override { log_.add("stop direct connect"); }

private:
  Log& log_;
  std::size_t listeners_;
};

TEST(SatelliteStop, StopsInOrder) {
  boost::asio::io_context io;
  orrery_testing::TempDir dir;
  const auto presence = dir.path() / "hand.json";
  std::ofstream(presence) << "{}";
  struct Case {
    std::string_view name;
    bool serve;
    std::optional<std::size_t> listeners;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"nothing but timers", false, std::nullopt, {}},
      {"everything",
       true,
       1,
       {"stop direct connect after loop before tray", "release gate after loop before tray"}},
      {"direct connect without listeners", false, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    {
      Satellite satellite;
      log.loop = std::make_shared<timers::TimerTask>(io.get_executor());
      log.tray = std::make_shared<timers::TimerTask>(io.get_executor());
      satellite.loop_timers.push(log.loop);
      satellite.tray_timers.push(log.tray);
      if (c.serve) {
        satellite.hand_serve = std::make_unique<RecordingServe>(log, presence);
      }
      if (c.listeners) {
        satellite.direct_connect = std::make_unique<RecordingStop>(log, *c.listeners);
      }
      satellite.stop();
      EXPECT_EQ(log.events, c.events);
      EXPECT_TRUE(log.loop->cancelled());
      EXPECT_TRUE(log.tray->cancelled());
      EXPECT_EQ(satellite.loop_timers.size(), 0u);
      EXPECT_EQ(satellite.tray_timers.size(), 0u);
    }
    if (c.serve) {
      EXPECT_FALSE(std::filesystem::exists(presence));
    }
  }
}

TEST(SatelliteStop, MissingPresenceFileIsIgnored) {
  Log log;
  Satellite satellite;
  satellite.hand_serve = std::make_unique<RecordingServe>(log, "/nonexistent/hand.json");
  satellite.stop();
  EXPECT_EQ(log.events, std::vector<std::string>{"release gate"});
}

TEST(SatelliteHandBusy, CountsPoolAndCommands) {
  Satellite satellite;
  EXPECT_FALSE(satellite.hand_busy());
  Log log;
  auto serve = std::make_unique<RecordingServe>(log, std::nullopt);
  auto& view = *serve;
  satellite.hand_serve = std::move(serve);
  struct Case {
    std::string_view name;
    HandServe::PoolState pool;
    std::size_t commands;
    bool busy;
  };
  const Case cases[] = {
      {"idle", {0, 0}, 0, false},
      {"first count", {1, 0}, 0, true},
      {"second count", {0, 2}, 0, true},
      {"live command", {0, 0}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.pool = c.pool;
    view.commands = c.commands;
    EXPECT_EQ(satellite.hand_busy(), c.busy);
  }
}

}  // namespace
}  // namespace local_gateway::satellite
