#include "base/node_fs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/node_oracle.hpp"

namespace base::node_fs {
namespace {

namespace fs = std::filesystem;

// A folder with links: a link to a folder, a relative link through "..", a chain, a loop and
// a dangling link.
class NodeFs : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "node_fs_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern).string();
    fs::create_directories(root_ + "/real/sub");
    std::ofstream(root_ + "/real/sub/file.txt") << "x";
    fs::create_directory_symlink(root_ + "/real", root_ + "/to_real");
    fs::create_directory_symlink("../real/sub", root_ + "/real/up_and_down");
    fs::create_symlink("to_real", root_ + "/chain");
    fs::create_symlink("loop_b", root_ + "/loop_a");
    fs::create_symlink("loop_a", root_ + "/loop_b");
    fs::create_symlink("missing", root_ + "/dangling");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string root_;
};

std::string outcome(const std::expected<std::string, NodeErr>& r) {
  return r ? *r : std::string(r.error().code);
}

TEST_F(NodeFs, RealPathInNodesSteps) {
  struct Case {
    std::string_view name;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"through a link to a folder", root_ + "/to_real/sub/file.txt", root_ + "/real/sub/file.txt"},
      {"relative link with ..", root_ + "/real/up_and_down/file.txt", root_ + "/real/sub/file.txt"},
      {"chain of links", root_ + "/chain/sub", root_ + "/real/sub"},
      {"dots resolved first", root_ + "/real/../to_real/./sub", root_ + "/real/sub"},
      {"loop", root_ + "/loop_a/x", "ELOOP"},
      {"dangling", root_ + "/dangling", "ENOENT"},
      {"missing", root_ + "/nothing/here", "ENOENT"},
      {"through a file", root_ + "/real/sub/file.txt/x", "ENOTDIR"},
      {"root", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(realpath_js(c.path)), c.want);
  }
  EXPECT_EQ(outcome(realpath_native(root_ + "/chain/sub")), root_ + "/real/sub");
}

TEST_F(NodeFs, StatusFailuresAreCodeNames) {
  EXPECT_EQ(stat(root_ + "/dangling").error().code, "ENOENT");
  ASSERT_TRUE(lstat(root_ + "/dangling").has_value());
  EXPECT_TRUE(S_ISLNK(lstat(root_ + "/dangling")->st_mode));
  EXPECT_EQ(readlink(root_ + "/dangling").value_or(""), "missing");
  EXPECT_EQ(readlink(root_ + "/real").error().code, "EINVAL");
  EXPECT_EQ(fstat(-1).error(), (NodeErr{EBADF, "EBADF"}));
  EXPECT_EQ(NodeErr::of(200).code, "UNKNOWN");
}

// The same paths through Node's own fs.realpathSync (its JavaScript implementation).
TEST_F(NodeFs, RealPathMatchesNode) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> paths = {root_ + "/to_real/sub/file.txt",
                                          root_ + "/real/up_and_down/../sub",
                                          root_ + "/chain",
                                          root_ + "/loop_b",
                                          root_ + "/dangling",
                                          root_ + "/chain/nope",
                                          root_ + "/real/sub/file.txt/x",
                                          root_ + "//to_real///sub/"};
  const auto output = orrery_testing::run_node_stdout(R"(
const paths = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(paths.map((p) => {
  try { return require('fs').realpathSync(p); } catch (e) { return e.code; }
})));
)",
                                                      nlohmann::json(paths).dump());
  ASSERT_TRUE(output.has_value());
  const nlohmann::json expected = nlohmann::json::parse(*output);
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(outcome(realpath_js(paths[i])), expected[i].get<std::string>());
  }
}

}  // namespace
}  // namespace base::node_fs
