#include "base/node_path_posix.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/node_oracle.hpp"

namespace base::node_path_posix {
namespace {

std::string joined(std::vector<std::string_view> parts) {
  return join(parts);
}

std::string resolved(std::vector<std::string_view> parts) {
  return resolve(parts);
}

TEST(NodePathPosix, EdgeCases) {
  struct Case {
    std::string_view name;
    std::string got;
    std::string want;
  };
  const std::string cwd = current_directory();
  const Case cases[] = {
      {"dirname of //a", dirname("//a"), "//"},
      {"dirname of /a", dirname("/a"), "/"},
      {"dirname of a", dirname("a"), "."},
      {"dirname of a/b/", dirname("a/b/"), "a"},
      {"dirname of empty", dirname(""), "."},
      {"basename of /a/b/", basename("/a/b/"), "b"},
      {"basename of /", basename("/"), ""},
      {"basename of empty", basename(""), ""},
      {"normalize climbs relative", normalize("../a/../b"), "../b"},
      {"normalize stops at the root", normalize("/../a"), "/a"},
      {"normalize keeps a trailing slash", normalize("a/b/"), "a/b/"},
      {"normalize of ./", normalize("./"), "./"},
      {"normalize keeps ... as a name", normalize("a/.../b"), "a/.../b"},
      {"join of nothing", joined({}), "."},
      {"join of empty parts", joined({"", ""}), "."},
      {"join climbs", joined({"a", "../b"}), "b"},
      {"resolve of a relative path", resolved({"x/y"}), cwd + "/x/y"},
      {"resolve from the last absolute", resolved({"/a", "/b", "c", "..", "d/"}), "/b/d"},
      {"relative up and down", relative("/a/b/c", "/a/d"), "../../d"},
      {"relative into", relative("/a", "/a/b"), "b"},
      {"relative from the root", relative("/", "/a"), "a"},
      {"relative to the root", relative("/a/b", "/"), "../.."},
      {"relative same", relative("/a/./b", "/a/b"), ""},
      {"relative shared prefix is not a parent", relative("/ab", "/a"), "../a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/"));
}

// Generated paths through every function, against Node's path.posix in the same directory.
TEST(NodePathPosix, MatchesNode) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> pieces = {"",    "/",        "//", ".",  "..", "...", "a",   "b",
                                           "a.b", "\xC3\xA9", " ",  ".a", "a/", "/b",  "../", "./"};
  std::vector<std::string> paths;
  std::uint32_t state = 12345;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  for (int i = 0; i < 1500; ++i) {
    std::string path;
    const std::uint32_t count = next(6);
    for (std::uint32_t k = 0; k < count; ++k) {
      path += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
    }
    paths.push_back(path);
  }
  nlohmann::json input = {{"cwd", current_directory()}, {"paths", paths}};
  const auto output = orrery_testing::run_node_stdout(R"(
const input = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
process.chdir(input.cwd);
const p = require('path').posix;
const ps = input.paths;
const out = ps.map((x, i) => {
  const y = ps[(i * 7 + 3) % ps.length];
  return [p.normalize(x), p.join(x, y), p.resolve(x, y), p.dirname(x), p.basename(x),
          p.relative(x, y), p.isAbsolute(x)];
});
process.stdout.write(JSON.stringify(out));
)",
                                                      input.dump());
  ASSERT_TRUE(output.has_value());
  const nlohmann::json expected = nlohmann::json::parse(*output);
  ASSERT_EQ(expected.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& x = paths[i];
    const std::string& y = paths[(i * 7 + 3) % paths.size()];
    SCOPED_TRACE("'" + x + "' '" + y + "'");
    const std::vector<std::string_view> both = {x, y};
    const nlohmann::json ours = {normalize(x), join(both),     resolve(both), dirname(x),
                                 basename(x),  relative(x, y), is_absolute(x)};
    EXPECT_EQ(ours, expected[i]);
  }
}

}  // namespace
}  // namespace base::node_path_posix
