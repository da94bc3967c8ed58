#include "local_runtime/native_grant.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "local_runtime/share_files.hpp"
#include "testing/temp_home.hpp"

namespace local_runtime::native_grant {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

const Clock::time_point kLeftAt = Clock::time_point(milliseconds(1'700'000'000'000));

class NativeGrantTest : public ::testing::Test {
protected:
  std::filesystem::path dir() const { return home_.path("state/native-grants"); }
  std::filesystem::path workspace() const { return home_.home(); }
  std::string file_text(std::string_view id) const {
    return share_files::read_file(dir() / (std::string(id) + ".json")).value_or("<missing>");
  }
  orrery_testing::TempHome home_;
};

TEST_F(NativeGrantTest, LeavesMinimalAndFullFilesPrivately) {
  ASSERT_TRUE(
      leave(dir(), "call_a", workspace(), true, std::nullopt, std::nullopt, std::nullopt, kLeftAt));
  EXPECT_EQ(file_text("call_a"), "{\"workspace\":\"" + workspace().string() +
                                     "\",\"write\":true,\"expiresAtMs\":1700000120000}");
  ASSERT_TRUE(leave(dir(), "call_b", workspace(), false, std::vector<std::string>{"read", "grep"},
                    7u, std::filesystem::path("/etc/hand.json"), kLeftAt));
  EXPECT_EQ(file_text("call_b"), "{\"workspace\":\"" + workspace().string() +
                                     "\",\"write\":false,\"tools\":[\"read\",\"grep\"],"
                                     "\"maxTurns\":7,\"handConfig\":\"/etc/hand.json\","
                                     "\"expiresAtMs\":1700000120000}");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir() / "call_b.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto taken = take(dir(), "call_b", kLeftAt + seconds(1));
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->tools, (std::vector<std::string>{"read", "grep"}));
  EXPECT_EQ(taken->max_turns, 7u);
  EXPECT_EQ(taken->hand_config, std::filesystem::path("/etc/hand.json"));
  EXPECT_FALSE(taken->write);
}

TEST_F(NativeGrantTest, CallIdMustBePlain) {
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("a.b"),
                                std::string("a/b"), std::string("..")}) {
    SCOPED_TRACE(id);
    const auto left =
        leave(dir(), id, workspace(), true, std::nullopt, std::nullopt, std::nullopt, kLeftAt);
    ASSERT_FALSE(left.has_value());
    EXPECT_EQ(left.error().code, share_files::IoErrorCode::InvalidInput);
    EXPECT_EQ(left.error().message, "callId is not a plain name");
    EXPECT_FALSE(take(dir(), id, kLeftAt).has_value());
    withdraw(dir(), id);
  }
  EXPECT_FALSE(std::filesystem::exists(dir()));
  EXPECT_TRUE(leave(dir(), std::string(128, 'a'), workspace(), true, std::nullopt, std::nullopt,
                    std::nullopt, kLeftAt));
}

TEST_F(NativeGrantTest, TakenOnceWithinLifeAndOnlyForAFolder) {
  struct Case {
    std::string_view name;
    Clock::duration after;
    bool remove_workspace;
    bool given;
  };
  const Case cases[] = {
      {"119 s", seconds(119), false, true},
      {"just before expiry", milliseconds(119999), false, true},
      {"at expiry", seconds(120), false, false},
      {"121 s", seconds(121), false, false},
      {"workspace gone", seconds(1), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ws = home_.path("ws");
    std::filesystem::create_directories(ws);
    ASSERT_TRUE(
        leave(dir(), "call_x", ws, true, std::nullopt, std::nullopt, std::nullopt, kLeftAt));
    if (c.remove_workspace) {
      std::filesystem::remove(ws);
    }
    EXPECT_EQ(take(dir(), "call_x", kLeftAt + c.after).has_value(), c.given);
    EXPECT_FALSE(std::filesystem::exists(dir() / "call_x.json"));
    EXPECT_FALSE(take(dir(), "call_x", kLeftAt + c.after).has_value());
  }
}

TEST_F(NativeGrantTest, SecondLeaveFailsAndWithdrawRemoves) {
  ASSERT_TRUE(
      leave(dir(), "call_d", workspace(), true, std::nullopt, std::nullopt, std::nullopt, kLeftAt));
  const auto before = file_text("call_d");
  const auto again = leave(dir(), "call_d", home_.root(), false, std::nullopt, std::nullopt,
                           std::nullopt, kLeftAt + seconds(5));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_error, EEXIST);
  EXPECT_EQ(file_text("call_d"), before);
  withdraw(dir(), "call_d");
  withdraw(dir(), "call_d");
  EXPECT_FALSE(take(dir(), "call_d", kLeftAt).has_value());
}

TEST_F(NativeGrantTest, UnparsableGrantIsSpent) {
  std::filesystem::create_directories(dir());
  home_.write_file("state/native-grants/call_e.json", "{\"workspace\":\"/\",\"write\":1}");
  EXPECT_FALSE(take(dir(), "call_e", kLeftAt).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir() / "call_e.json"));
}

TEST_F(NativeGrantTest, GrantDirFromEnvironment) {
  orrery_testing::ScopedEnv env;
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", "/var/state");
  env.set("HOME", "/home/u");
  EXPECT_EQ(grant_dir(), std::filesystem::path("/var/state/native-grants"));
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", "");
  EXPECT_EQ(grant_dir(), std::filesystem::path("/home/u/.orrery/native-grants"));
  env.unset("ORRERY_LOCAL_SHARE_STATE_DIR");
  env.unset("HOME");
  EXPECT_EQ(grant_dir(), std::nullopt);
}

}  // namespace
}  // namespace local_runtime::native_grant
