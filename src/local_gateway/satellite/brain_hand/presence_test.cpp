#include "local_gateway/satellite/brain_hand/presence.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/date.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::presence {
namespace {

namespace fs = std::filesystem;

constexpr double kNow = 1'800'000'000'000.0;  // 2027-01-15T08:00:00.000Z

std::string iso(double ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03}Z", buf, static_cast<int>(static_cast<long long>(ms) % 1000));
}

// A pid that names no process: the kernel hands out pids below pid_max only.
double dead_pid() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  double pid_max = 0;
  in >> pid_max;
  EXPECT_GT(pid_max, 0);
  return pid_max;
}

class ServePresenceTest : public ::testing::Test {
protected:
  ServePresenceTest() {
    env.default_state_dir = dir.path() / "own-state";
    env.presence_dir_override = (dir.path() / "presence").string();
    env.own_pid = 1;  // never one of the records' pids below
    fs::create_directories(dir.path() / "presence");
  }

  // Writes a presence record for the live parent process (pid of this test's parent) unless
  // another pid is given.
  void record(std::string_view name,
              std::string_view state_dir,
              double heartbeat_ms,
              std::string extra = "",
              std::optional<double> pid = std::nullopt) {
    dir.write(fmt::format("presence/{}", name),
              fmt::format(R"({{"schema":"orrery.hand-serve-presence.v1","pid":{},"stateDir":"{}",)"
                          R"("heartbeatAt":"{}"{}}})",
                          pid.value_or(static_cast<double>(::getpid())), state_dir,
                          iso(heartbeat_ms), extra));
  }

  std::expected<StateDirChoice, js::PairFail> resolve(std::optional<std::string> device = {},
                                                      std::optional<std::string> setup = {}) {
    return resolve_hand_pairing_state_dir(env, device, std::nullopt, std::nullopt, setup, kNow);
  }

  orrery_testing::TempDir dir;
  PairingEnv env;
};

TEST_F(ServePresenceTest, NoPresenceDirectoryFallsBackToOwnStateDir) {
  env.presence_dir_override.reset();
  env.home.reset();
  EXPECT_FALSE(env.presence_dir().has_value());
  auto choice = resolve();
  ASSERT_TRUE(choice.has_value());
  auto* unserved = std::get_if<Unserved>(&*choice);
  ASSERT_NE(unserved, nullptr);
  EXPECT_EQ(unserved->dir, (dir.path() / "own-state").string());
  EXPECT_EQ(unserved->reason, kReasonSelfDefault);

  env.home = dir.path();
  EXPECT_EQ(env.presence_dir(), dir.path() / ".orrery" / "hand-serve-presence");
  env.presence_dir_override = "  \t";
  EXPECT_EQ(env.presence_dir(), dir.path() / ".orrery" / "hand-serve-presence");
}

TEST_F(ServePresenceTest, HeartbeatWindowIsInclusiveAndNeverInTheFuture) {
  record("a.json", "/s/edge", kNow - 120000);
  record("b.json", "/s/stale", kNow - 120001);
  record("c.json", "/s/future", kNow + 1);
  record("d.txt", "/s/not-json-name", kNow);
  auto live = list_hand_serve_presences(env, kNow);
  ASSERT_TRUE(live.has_value());
  ASSERT_EQ(live->size(), 1U);
  EXPECT_EQ(live->front().state_dir, "/s/edge");
}

TEST_F(ServePresenceTest, DeadProcessRecordIsDeletedEvenWithFreshHeartbeat) {
  record("dead.json", "/s/dead", kNow, "", dead_pid());
  auto live = list_hand_serve_presences(env, kNow);
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "presence" / "dead.json"));
}

TEST_F(ServePresenceTest, MalformedRecordsAreSkippedButUnrepresentableOnesFail) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> failure;  // none: skipped
  };
  const std::string beat = iso(kNow);
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"{not json", {}},
      {R"({"schema":"other","pid":PID,"stateDir":"/x","heartbeatAt":"BEAT"})", {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":1.5,"stateDir":"/x","heartbeatAt":"BEAT"})",
       {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":"PID","stateDir":"/x","heartbeatAt":"BEAT"})",
       {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"","heartbeatAt":"BEAT"})",
       {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"/x","heartbeatAt":""})",
       {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"/x","heartbeatAt":"nope"})",
       {}},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":42,"heartbeatAt":"BEAT"})",
       kStateDirNotString},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"/x","heartbeatAt":7})",
       kHeartbeatNotString},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"/x","heartbeatAt":"2026-01-01T00:00:00"})",
       "timestamp"},
      {R"({"schema":"orrery.hand-serve-presence.v1","pid":PID,"stateDir":"\ud800","heartbeatAt":"BEAT"})",
       "lone surrogate"},
  };
  for (const Case& c : cases) {
    std::string text(c.text);
    for (auto [from, to] :
         {std::pair{std::string("PID"), pid}, std::pair{std::string("BEAT"), beat}}) {
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) {
        text.replace(at, from.size(), to);
      }
    }
    fs::remove_all(dir.path() / "presence");
    dir.write("presence/r.json", text);
    auto live = list_hand_serve_presences(env, kNow);
    if (!c.failure) {
      ASSERT_TRUE(live.has_value()) << text;
      EXPECT_TRUE(live->empty()) << text;
      continue;
    }
    ASSERT_FALSE(live.has_value()) << text;
    EXPECT_EQ(live.error().kind, js::PairFail::Kind::Unsupported) << text;
    EXPECT_NE(live.error().text().find(*c.failure), std::string::npos) << live.error().text();
  }
}

TEST_F(ServePresenceTest, ChoosesBetweenDaemons) {
  record("a.json", "/s/one", kNow, R"(,"deviceId":"dev_a")");
  record("b.json", "/s/two", kNow - 5);
  // Two directories, no setup key: ambiguous.
  auto choice = resolve(std::string("dev_a"));
  ASSERT_TRUE(choice.has_value());
  auto* refused = std::get_if<Refused>(&*choice);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->code, kCodeAmbiguous);
  EXPECT_EQ(refused->message,
            "2 live Dezi daemons serve device dev_a out of different state dirs (/s/one, /s/two); "
            "set ORRERY_HAND_PAIRING_STATE_DIR on the pairing consumer to name the one that "
            "should own this pairing");

  // Another device: the record naming dev_a drops out, the one naming no device stays.
  choice = resolve(std::string("dev_b"));
  ASSERT_TRUE(choice.has_value());
  auto* served = std::get_if<Served>(&*choice);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->dir, "/s/two");
  EXPECT_EQ(served->reason, kReasonSoleDaemon);

  // Same directory twice: sole daemon.
  record("a.json", "/s/two/", kNow);
  choice = resolve();
  ASSERT_TRUE(choice.has_value());
  served = std::get_if<Served>(&*choice);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->reason, kReasonSoleDaemon);
}

TEST_F(ServePresenceTest, SetupKeyThenOwnDaemonDecide) {
  const fs::path one = dir.path() / "one";
  const fs::path two = dir.path() / "two";
  record("a.json", one.string(), kNow);
  record("b.json", two.string(), kNow);
  dir.write("two/vuzed-avov/bhs_abc.consume-fence.json", "{}");
  auto choice = resolve({}, std::string(" bhs_abc "));
  ASSERT_TRUE(choice.has_value());
  auto* served = std::get_if<Served>(&*choice);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->dir, two.string());
  EXPECT_EQ(served->reason, kReasonSetupKey);

  // Both hold it: the key decides nothing; this process's own daemon does.
  dir.write("one/vuzed-avov/bhs_abc.hand-key.json", "{}");
  env.own_pid = static_cast<std::uint32_t>(::getpid());
  choice = resolve({}, std::string("bhs_abc"));
  ASSERT_TRUE(choice.has_value());
  served = std::get_if<Served>(&*choice);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->reason, kReasonOwnDaemon);
}

TEST_F(ServePresenceTest, ExplicitStateDirMustBeServedUnlessAllowed) {
  record("a.json", "/s/one", kNow);
  env.pairing_state_dir = " /s/one/ ";
  auto choice = resolve();
  ASSERT_TRUE(choice.has_value());
  ASSERT_NE(std::get_if<Served>(&*choice), nullptr);
  EXPECT_EQ(std::get<Served>(*choice).reason, kReasonExplicitEnv);

  env.pairing_state_dir = "/s/other";
  for (std::string_view allow : {"true", " 1", ""}) {
    env.allow_unserved = std::string(allow);
    choice = resolve();
    ASSERT_TRUE(choice.has_value());
    auto* refused = std::get_if<Refused>(&*choice);
    ASSERT_NE(refused, nullptr) << allow;
    EXPECT_EQ(refused->code, kCodeNoServingDaemon);
    EXPECT_TRUE(
        refused->message.starts_with("ORRERY_HAND_PAIRING_STATE_DIR=/s/other is not served"));
  }
  env.allow_unserved = "1";
  choice = resolve();
  ASSERT_TRUE(choice.has_value());
  ASSERT_NE(std::get_if<Unserved>(&*choice), nullptr);
  EXPECT_EQ(std::get<Unserved>(*choice).dir, "/s/other");
}

TEST(ServePresenceSetupId, KeyFilesCountOnlyForWellFormedIds) {
  orrery_testing::TempDir dir;
  const std::string long_id = "bhs_" + std::string(161, 'x');
  ASSERT_EQ(long_id.size(), 165U);
  for (std::string_view id : {std::string_view("bhs_"), std::string_view(long_id)}) {
    dir.write(fmt::format("vuzed-avov/{}.hand-key.json", id), "{}");
    EXPECT_FALSE(state_dir_holds_pairing(dir.path(), id)) << id;
  }
  dir.write("vuzed-avov/bhs_x.hand-key.json", "{}");
  EXPECT_TRUE(state_dir_holds_pairing(dir.path(), "bhs_x"));
  EXPECT_FALSE(state_dir_holds_pairing(dir.path(), "bhs_y"));
  EXPECT_FALSE(process_alive(2147483648.0));
  EXPECT_TRUE(process_alive(static_cast<double>(::getpid())));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::presence

namespace local_gateway::satellite::brain_hand::presence {
namespace {

TEST(ServePresenceEnv, VariablesCountOnlyWhenValidUtf8AndHomeWhenNotEmpty) {
  ::setenv("ORRERY_HAND_SERVE_PRESENCE_DIR", "/p", 1);
  ::setenv("ORRERY_HAND_PAIRING_STATE_DIR", "/bad\xff", 1);
  ::unsetenv("ORRERY_HAND_PAIRING_ALLOW_UNSERVED_STATE_DIR");
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("HOME", "", 1);
  const PairingEnv env = PairingEnv::live("/default");
  EXPECT_EQ(env.presence_dir_override, "/p");
  EXPECT_EQ(env.pairing_state_dir, std::nullopt);
  EXPECT_EQ(env.allow_unserved, std::nullopt);
  EXPECT_EQ(env.home, std::nullopt);
  EXPECT_EQ(env.own_pid, static_cast<std::uint32_t>(::getpid()));
  ::unsetenv("ORRERY_HAND_SERVE_PRESENCE_DIR");
  ::unsetenv("ORRERY_HAND_PAIRING_STATE_DIR");
  if (home != nullptr) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::presence
