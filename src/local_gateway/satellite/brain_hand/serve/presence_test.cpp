#include "local_gateway/satellite/brain_hand/serve/presence.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "base/node_path_posix.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::satellite::brain_hand::serve {
namespace {

using base::js::JsValue;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

PresenceFacts facts(const std::filesystem::path& dir, std::int64_t pid) {
  PresenceFacts f;
  f.dir = dir;
  f.state_dir = "relative/state";
  f.pid = pid;
  f.device_id = JsValue(0);
  f.tenant_id = JsValue(42);
  f.cloud = JsValue("https://cloud.example");
  f.worker_home = "";
  return f;
}

TEST(ServePresence, WritesThePrettyDocumentPrivately) {
  orrery_testing::TempHome home;
  orrery_testing::FakeClock clock;
  const auto dir = home.path("a/b/hand-serve-presence");
  std::vector<std::string> log;
  auto presence = HandServePresence::publish(facts(dir, 4242), clock,
                                             [&log](std::string_view l) { log.emplace_back(l); });
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(presence->path().has_value());
  EXPECT_EQ(*presence->path(), dir / "4242.json");
  const std::string_view state[] = {"relative/state"};
  EXPECT_EQ(read_text(dir / "4242.json"),
            "{\n"
            "  \"schema\": \"orrery.hand-serve-presence.v1\",\n"
            "  \"pid\": 4242,\n"
            "  \"stateDir\": \"" +
                base::node_path_posix::resolve(state) +
                "\",\n"
                "  \"deviceId\": null,\n"
                "  \"tenantId\": \"42\",\n"
                "  \"cloud\": \"https://cloud.example\",\n"
                "  \"workerHome\": null,\n"
                "  \"heartbeatAt\": \"2023-11-14T22:13:20.000Z\"\n"
                "}");
  EXPECT_EQ(mode_of(dir / "4242.json"), 0600U);
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_EQ(mode_of(home.path("a")), 0700U);
  ASSERT_TRUE(presence->last_document().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "4242.json.tmp-4242"));
}

TEST(ServePresence, RefreshRecreatesTheFolderAndRetireRemovesTheFile) {
  orrery_testing::TempHome home;
  orrery_testing::FakeClock clock;
  const auto dir = home.path("presence");
  auto first = HandServePresence::publish(facts(dir, 1), clock, {});
  auto second = HandServePresence::publish(facts(dir, 2), clock, {});
  EXPECT_TRUE(std::filesystem::exists(dir / "1.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "2.json"));

  std::filesystem::remove_all(dir);
  clock.advance(std::chrono::seconds(30));
  // A leftover sibling from a killed writer does not block the write.
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  std::ofstream(dir / "1.json.tmp-1") << "partial";
  first->refresh();
  EXPECT_EQ(mode_of(dir), 0700U);
  EXPECT_NE(read_text(dir / "1.json").find("2023-11-14T22:13:50.000Z"), std::string::npos);
  EXPECT_EQ(base::js::stringify(
                *first->last_document()->get_if<base::js::JsObject>()->get("heartbeatAt")),
            "\"2023-11-14T22:13:50.000Z\"");

  second->refresh();
  first->retire();
  first->retire();
  EXPECT_FALSE(std::filesystem::exists(dir / "1.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "2.json"));
}

TEST(ServePresence, WithoutAFolderPublishingLogsOnceAndGoesOn) {
  orrery_testing::FakeClock clock;
  PresenceFacts f;
  f.pid = 7;
  std::vector<std::string> log;
  auto presence =
      HandServePresence::publish(f, clock, [&log](std::string_view l) { log.emplace_back(l); });
  ASSERT_NE(presence, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"[hand] serve presence could not be published: no home "
                                          "directory for the presence registry"});
  presence->refresh();
  presence->retire();
  EXPECT_EQ(log.size(), 1U);
  EXPECT_FALSE(presence->last_document().has_value());
}

TEST(ServePresence, AFailedRefreshKeepsThePreviousFile) {
  orrery_testing::TempHome home;
  orrery_testing::FakeClock clock;
  const auto dir = home.path("presence");
  auto presence = HandServePresence::publish(facts(dir, 3), clock, {});
  const std::string before = read_text(dir / "3.json");
  // A folder where the sibling would go makes the write fail before the rename.
  std::filesystem::create_directory(dir / "3.json.tmp-3");
  clock.advance(std::chrono::seconds(30));
  EXPECT_FALSE(presence->write().has_value());
  EXPECT_EQ(read_text(dir / "3.json"), before);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve
