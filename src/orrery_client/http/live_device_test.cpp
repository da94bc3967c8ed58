#include "orrery_client/http/live_device.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::http {
namespace {

namespace fs = std::filesystem;
using client_access::device::DeviceIdentity;

DeviceIdentity identity(std::string id) {
  DeviceIdentity out;
  out.local_device_id = std::move(id);
  return out;
}

// Rewrites the file in place (same inode), as an editor saving over it would.
void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string device_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The wall time of the fake clock set relative to the file's change time, so a version is
// either long settled or just written.
void set_clock_after_change(orrery_testing::FakeClock& clock,
                            const fs::path& path,
                            std::chrono::seconds after) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  clock.set_wall(changed + after);
}

TEST(LiveDeviceFile, SeesEveryChangeWhetherOrNotTheVersionWasKept) {
  enum class Change { Replace, InPlaceSameSize, Remove, Damage };
  struct Case {
    std::string_view name;
    std::chrono::seconds clock_after_change;  // settled versions are kept, young ones are not
    Change change;
    std::string expected_id;  // empty: the load fails
  };
  const Case cases[] = {
      {"settled, replaced whole", std::chrono::seconds(60), Change::Replace, "second-id"},
      {"young, replaced whole", std::chrono::seconds(0), Change::Replace, "second-id"},
      {"settled, edited in place", std::chrono::seconds(60), Change::InPlaceSameSize, "second-id"},
      {"young, edited in place", std::chrono::seconds(0), Change::InPlaceSameSize, "second-id"},
      {"settled, removed", std::chrono::seconds(60), Change::Remove, ""},
      {"settled, damaged", std::chrono::seconds(60), Change::Damage, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir home;
    const fs::path path = home.path() / "device.json";
    ASSERT_TRUE(identity("first-id-").write(home.path()).has_value());
    orrery_testing::FakeClock clock;
    set_clock_after_change(clock, path, c.clock_after_change);
    LiveDeviceFile file(path, clock);

    auto first = file.load();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->local_device_id, "first-id-");
    auto again = file.load();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->local_device_id, "first-id-");

    switch (c.change) {
      case Change::Replace:
        ASSERT_TRUE(identity("second-id").write(home.path()).has_value());
        break;
      case Change::InPlaceSameSize: {
        std::string text = device_file_text(path);
        const auto at = text.find("first-id-");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 9, "second-id");
        write_in_place(path, text);
        break;
      }
      case Change::Remove:
        fs::remove(path);
        break;
      case Change::Damage:
        write_in_place(path, "{not json");
        break;
    }
    auto now = file.load();
    if (c.expected_id.empty()) {
      EXPECT_FALSE(now.has_value());
    } else {
      ASSERT_TRUE(now.has_value()) << now.error();
      EXPECT_EQ(now->local_device_id, c.expected_id);
    }
  }
}

}  // namespace
}  // namespace orrery_client::http
