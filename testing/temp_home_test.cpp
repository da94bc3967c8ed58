#include "testing/temp_home.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

namespace orrery_testing {
namespace {

namespace fs = std::filesystem;

TEST(TempHome, RemovesEverythingButNotLinkTargets) {
  TempHome outside;
  fs::path kept = outside.write_file("kept/file.txt", "keep me");
  fs::path root;
  {
    TempHome home;
    root = home.root();
    EXPECT_TRUE(fs::is_directory(home.home()));
    home.write_file("a/b/c.txt", "x");
    fs::create_directory_symlink(kept.parent_path(), home.path("a/link"));
    fs::create_directory(home.path("locked"));
    home.write_file("locked/inner", "y");
    ::chmod(home.path("locked").c_str(), 0);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(kept));
}

TEST(TempHome, EnvironmentPointsInside) {
  TempHome home;
  auto env = home.env({{"EXTRA", "1"}, {"LANG", "C"}});
  auto has = [&](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("HOME=" + home.home().string()));
  EXPECT_TRUE(has("TMPDIR=" + (home.root() / "tmp").string()));
  EXPECT_TRUE(has("EXTRA=1"));
  EXPECT_TRUE(has("LANG=C"));
  EXPECT_FALSE(has("LANG=C.UTF-8"));
  EXPECT_EQ(make_env({{"A", "b=c"}}), std::vector<std::string>{"A=b=c"});
}

}  // namespace
}  // namespace orrery_testing
