#include "local_gateway/satellite/activity.hpp"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/fake_host_platform.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::activity {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ActivityCalls, WorkingUntilTenSecondsAfterTheLastCallEnds) {
  orrery_testing::FakeClock clock;
  Calls calls(clock);
  EXPECT_EQ(calls.state(), (State{"idle", ""}));
  { auto running = calls.begin("read_file"); }
  clock.advance(3s);
  EXPECT_EQ(calls.state(), (State{"working", "read_file"}));
  clock.advance(6999ms);
  EXPECT_EQ(calls.state(), (State{"working", "read_file"}));
  clock.advance(1ms);
  EXPECT_EQ(calls.state(), (State{"idle", ""}));
  calls.set_needs("approve the upload");
  EXPECT_EQ(calls.state(), (State{"needs", "approve the upload"}));
  calls.set_needs(std::nullopt);
  EXPECT_EQ(calls.state(), (State{"idle", ""}));
}

TEST(ActivityCalls, RunningCallKeepsWorkingWithTheLatestLabel) {
  orrery_testing::FakeClock clock;
  Calls calls(clock);
  calls.set_needs("waiting");
  std::optional<Running> first(calls.begin("first"));
  auto second = calls.begin("second");
  first.reset();
  clock.advance(60s);
  EXPECT_EQ(calls.state(), (State{"working", "second"}));
  Running moved = std::move(second);
  clock.advance(60s);
  EXPECT_EQ(calls.state(), (State{"working", "second"}));
}

TEST(ActivityCalls, ClockThatWentBackCountsAsWorking) {
  orrery_testing::FakeClock clock;
  Calls calls(clock);
  { auto running = calls.begin("x"); }
  clock.advance(-3600s);
  EXPECT_EQ(calls.state().name, "working");
}

TEST(ActivityCalls, LabelAndNeedsAreCutInCodePoints) {
  orrery_testing::FakeClock clock;
  Calls calls(clock);
  std::string label;
  for (int i = 0; i < 50; ++i) {
    label += "é";  // two bytes each
  }
  { auto running = calls.begin(label); }
  EXPECT_EQ(calls.state().text, label.substr(0, 80));
  clock.advance(20s);
  calls.set_needs(std::string(200, 'n'));
  EXPECT_EQ(calls.state().text, std::string(120, 'n'));
}

TEST(ActivityFirmware, RecognisesCloudTexts) {
  struct Case {
    std::string_view name;
    std::vector<std::string> texts;
    bool cloud;
  };
  const Case cases[] = {
      {"empty list", {}, false},
      {"ec2 with spaces", {"  Amazon EC2 \n"}, true},
      {"google compute engine", {"QEMU", "Google Compute Engine"}, true},
      {"googleplex", {"googleplex"}, false},
      {"asset tag", {"7783-7084-3265-9085-8269-3286-77\n"}, true},
      {"laptop", {"LENOVO", "ThinkPad X1"}, false},
      {"hetzner alone", {"Hetzner"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cloud_firmware(c.texts), c.cloud);
  }
}

TEST(ActivitySite, VariableMustBeExactOtherwiseFirmwareDecides) {
  const orrery_testing::FakeHostPlatform cloud_vm("linux", {"Amazon EC2"});
  const orrery_testing::FakeHostPlatform laptop("linux", {"Dell Inc."});
  struct Case {
    std::string_view name;
    std::optional<std::string_view> variable;
    const platform::HostPlatform* platform;
    std::string_view site;
  };
  const Case cases[] = {
      {"cloud", "cloud", &laptop, "cloud"},
      {"local on a cloud vm", "local", &cloud_vm, "local"},
      {"wrong case", "Cloud", &laptop, "local"},
      {"wrong case on a cloud vm", "Cloud", &cloud_vm, "cloud"},
      {"unset", std::nullopt, &cloud_vm, "cloud"},
      {"empty", "", &laptop, "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(site_label(c.variable, *c.platform), c.site);
  }
}

TEST(ActivitySwitch, ReadsOnlyABooleanAllowed) {
  orrery_testing::TempDir dir;
  struct Case {
    std::string_view name;
    std::optional<std::string> content;
    bool allowed;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"true", R"({"allowed":true,"version":1})", true},
      {"false", R"({"allowed":false})", false},
      {"text yes", R"({"allowed":"yes"})", false},
      {"not json", "allowed", false},
      {"array", "[true]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.path() / "remote-desktop.json");
    if (c.content) {
      std::ofstream(dir.path() / "remote-desktop.json") << *c.content;
    }
    EXPECT_EQ(desktop_allowed(dir.path()), c.allowed);
  }
}

TEST(ActivitySwitch, WriteCreatesFoldersAndReadsBack) {
  orrery_testing::TempDir dir;
  const auto state = dir.path() / "a" / "b";
  ASSERT_TRUE(set_desktop_allowed(state, true).has_value());
  EXPECT_EQ(read_all(state / "remote-desktop.json"), R"({"allowed":true,"version":1})");
  EXPECT_TRUE(desktop_allowed(state));
  // A temporary file left by a killed writer does not block the next write.
  std::ofstream(state / "remote-desktop.json.tmp") << "partial";
  ASSERT_TRUE(set_desktop_allowed(state, false).has_value());
  EXPECT_EQ(read_all(state / "remote-desktop.json"), R"({"allowed":false,"version":1})");
  EXPECT_FALSE(desktop_allowed(state));
  EXPECT_FALSE(std::filesystem::exists(state / "remote-desktop.json.tmp"));
}

TEST(ActivitySwitch, WriteFailureIsTheSystemErrorText) {
  orrery_testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  auto written = set_desktop_allowed(dir.path() / "file" / "state", true);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("(os error 20)"), std::string::npos) << written.error();
}

TEST(ActivityReport, CarriesStateSiteOsAndSwitch) {
  orrery_testing::TempDir dir;
  orrery_testing::FakeClock clock;
  Calls calls(clock);
  ASSERT_TRUE(set_desktop_allowed(dir.path(), true).has_value());
  { auto running = calls.begin("grep"); }
  EXPECT_EQ(report(calls, "cloud", "linux", dir.path()),
            (Report{"grep", "working", "linux", "cloud", true}));
}

}  // namespace
}  // namespace local_gateway::satellite::activity
