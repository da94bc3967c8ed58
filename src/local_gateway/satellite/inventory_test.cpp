#include "local_gateway/satellite/inventory.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::satellite::inventory {
namespace {

namespace fs = std::filesystem;
using inventory_env::InventoryEnv;
using inventory_env::Platform;

TEST(NoiseDirectory, SystemAndProfileFolders) {
  struct Case {
    std::string_view path;
    std::string_view root;
    bool noise;
  };
  const std::vector<Case> cases = {
      {"", "/Users/ann", true},
      {"/Users/ann", "/Users/ann", false},
      {"/Users/ann/x/node_modules", "/Users/ann", true},
      {"/Users/ann/x/__pycache__", "/Users/ann", true},
      {"/Users/ann/Library", "/Users/ann", true},
      {"/Users/ann/Library/Caches", "/Users/ann", true},
      {"/Users/ann/Projects/Library", "/Users/ann", false},
      {"/proc", "/Users/ann", true},
      {"/usr/lib/x", "/Users/ann", true},
      {"/System/Library", "/Users/ann", true},
      {"/var", "/Users/ann", true},
      {"/private/var/folders/x", "/Users/ann", true},
      {"/variety", "/Users/ann", false},
      {"/usr/local/x", "/Users/ann", false},
      {"/Volumes/x", "/Users/ann", false},
      {"C:\\Windows", "C:\\Users\\ann", true},
      {"c:\\program files (x86)\\x", "C:\\Users\\ann", true},
      {"C:\\Games", "C:\\Users\\ann", false},
      {"C:\\Users\\ann\\AppData", "C:\\Users\\ann", true},
      {"C:\\Users\\ann\\Templates", "C:\\Users\\ann", true},
      {"C:\\Users\\ann\\x\\Templates", "C:\\Users\\ann", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_noise_directory(c.path, c.root), c.noise);
  }
}

class Inventory : public ::testing::Test {
protected:
  Inventory() {
    env_.home = home_.home().string();
    env_.tmp_dir = home_.path("tmp").string();
    env_.cwd = env_.home;
    env_.repo_roots = "";
    env_.platform = Platform::Linux;
  }
  std::string dir(std::string_view relative) {
    fs::create_directories(home_.path(relative));
    return home_.path(relative).string();
  }
  // The rows as "source:name:root" texts.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& r : list_device_directory_inventory(env_)) {
      out.push_back(r.prop("source")->to_js_string() + ":" + r.prop("name")->to_js_string() +
                    ":" + r.prop("root")->to_js_string());
    }
    return out;
  }

  orrery_testing::TempHome home_;
  InventoryEnv env_;
};

TEST_F(Inventory, SourcesInOrderFirstOneNamesTheFolder) {
  const std::string h = env_.home;
  dir("home/.config");
  dir("home/node_modules");
  dir("home/Library");
  dir("home/b");
  dir("home/Documents/proj/.git");
  dir("home/Documents/A");
  dir("home/Documents/a");
  dir("target");
  fs::create_directory_symlink(home_.path("target"), home_.path("home/work"));
  home_.write_file("home/file.txt", "x");
  env_.repo_roots = h + "/Documents";
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "home:home:" + h,
                        "home-child:b:" + h + "/b",
                        "home-child:Documents:" + h + "/Documents",
                        "home-child:work:" + h + "/work",
                        "documents:a:" + h + "/Documents/a",
                        "documents:proj:" + h + "/Documents/proj",
                    }));
  const auto first = list_device_directory_inventory(env_).front();
  EXPECT_EQ(base::js::stringify(first),
            "{\"root\":\"" + h + "\",\"name\":\"home\",\"source\":\"home\"}");
}

TEST_F(Inventory, RootHomeIsNamedHome) {
  env_.home = "/";
  env_.cwd = "/";
  const auto all = list_device_directory_inventory(env_);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(base::js::stringify(all.front()), R"({"root":"/","name":"Home","source":"home"})");
}

TEST_F(Inventory, FolderEntriesCappedInByteOrderThenCollated) {
  for (int i = 0; i < 450; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "d%03d", i);
    dir(std::string("home/") + name);
  }
  dir("home/B");
  dir("home/a");
  const auto entries = list_folder_entries(env_, env_.home);
  ASSERT_EQ(entries.size(), 400U);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[1].name, "B");
  EXPECT_EQ(entries[2].name, "d000");
  EXPECT_EQ(entries.back().name, "d397");
  EXPECT_EQ(entries[0].path, env_.home + "/a");
  // 1 home row + 200 cap: workspaces and later children are the ones dropped.
  EXPECT_EQ(list_device_directory_inventory(env_).size(), kMaxRows);
}

TEST_F(Inventory, OversizedJsonFailsTheScan) {
  // A home near the path length limit and names of control characters (six JSON bytes each)
  // push 200 rows past 1 MiB.
  fs::path deep = home_.home();
  for (int i = 0; i < 17; ++i) {
    deep /= std::string(200, 'd');
  }
  fs::create_directories(deep);
  env_.home = deep.string();
  env_.cwd = env_.home;
  for (int i = 0; i < 210; ++i) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03d", i);
    fs::create_directory(deep / (std::string(prefix) + std::string(240, '\x01')));
  }
  ASSERT_EQ(list_device_directory_inventory(env_).size(), kMaxRows);
  const auto scanned = scan_once(env_);
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error(), "directory-inventory-invalid-header");
}

}  // namespace
}  // namespace local_gateway::satellite::inventory
