#include "local_runtime/config/client_config.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace local_runtime::config {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LoopbackListen, AcceptsLoopbackAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"127.0.0.1:0", nullptr},
      {"  127.0.0.1:8080 ", nullptr},
      {"127.4.5.6:9", nullptr},
      {"[::1]:0", nullptr},
      {"localhost:80", "listen must be a host:port bind address"},
      {"127.0.0.1", "listen must be a host:port bind address"},
      {"127.0.0.1:70000", "listen must be a host:port bind address"},
      {"0.0.0.0:8080",
       "listen 0.0.0.0:8080 is not a loopback address; the local management API only binds "
       "127.0.0.1 or ::1"},
      {"[::ffff:127.0.0.1]:80",
       "listen [::ffff:127.0.0.1]:80 is not a loopback address; the local management API only "
       "binds 127.0.0.1 or ::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = loopback_listen(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code_text(), "config");
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST(ClientConfig, LoadRefusesWithStableMessages) {
  orrery_testing::TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // exact, or prefix when `prefix`
    bool prefix;
  };
  const Case cases[] = {
      {"empty root", R"({"workspace_root":""})", "workspace_root is required", false},
      {"relative root", R"({"workspace_root":"rel"})", "workspace_root must be an absolute path",
       false},
      {"missing root", R"({"listen":"127.0.0.1:0"})", "invalid config ", true},
      {"bad listen", R"({"workspace_root":"/w","listen":"localhost:1"})",
       "listen must be a host:port bind address", false},
      {"relative workspace", R"({"workspace_root":"/w","workspaces":["/a","rel"]})",
       "workspaces entry rel must be an absolute path", false},
      {"duplicate member", R"({"workspace_root":"/w","workspace_root":"/v"})", "invalid config ",
       true},
      {"not an object", "[]", "invalid config ", true},
      {"bad mcp entry", R"({"workspace_root":"/w","mcp_servers":{"s":{"executable":"/x"}}})",
       "invalid config ", true},
      {"bad json", "{", "invalid config ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("config.json", c.text);
    auto got = ClientConfig::load(dir.path() / "config.json");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code_text(), "config");
    if (c.prefix) {
      EXPECT_EQ(got.error().message.rfind(
                    std::string(c.message) + (dir.path() / "config.json").string() + ": ", 0),
                0u)
          << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, c.message);
    }
  }
  auto bad_entry = ClientConfig::parse(
      R"({"workspace_root":"/w","mcp_servers":{"s":{"transport":"streamable_http"}}})", "c");
  ASSERT_FALSE(bad_entry.has_value());
  EXPECT_EQ(bad_entry.error().message,
            "invalid config c: data did not match any variant of untagged enum McpServerConfig");

  auto missing = ClientConfig::load(dir.path() / "nope.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message.rfind(
                "cannot read config " + (dir.path() / "nope.json").string() + ": ", 0),
            0u);
  dir.write("latin.json", "{\"workspace_root\":\"/w\xff\"}");
  auto latin = ClientConfig::load(dir.path() / "latin.json");
  ASSERT_FALSE(latin.has_value());
  EXPECT_EQ(latin.error().message.rfind("cannot read config ", 0), 0u);
}

// A member the document does not know may be repeated (it is skipped); a known member, a server
// name or a key inside a server entry or an uninterpreted member given twice is refused where the
// repetition stands.
TEST(ClientConfig, RepeatedKeys) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // empty: accepted
  };
  const Case cases[] = {
      {"unknown member repeated", R"({"x":1,"workspace_root":"/w","x":{"y":[1]},"x":null})", ""},
      {"unknown member repeated, repeats inside it too",
       R"({"x":{"a":1,"a":2},"workspace_root":"/w","x":0})", ""},
      {"known member repeated", R"({"workspace_root":"/w","workspace_root":"/v"})",
       "duplicate field `workspace_root` at line 1 column 39"},
      {"server name repeated",
       "{\"workspace_root\":\"/w\",\"mcp_servers\":{\n"
       "\"a\":{\"executable\":\"/x\",\"cwd\":\"/w\"},\n"
       "\"a\":{\"executable\":\"/y\"}}}",
       "duplicate field `a` at line 3 column 3"},
      {"key repeated inside a server entry",
       R"({"workspace_root":"/w","mcp_servers":{"s":{"executable":"/a","executable":"/b"}}})",
       "duplicate field `executable` at line 1 column 73"},
      {"key repeated inside an uninterpreted member",
       R"({"workspace_root":"/w","ai":{"connections":[{"id":"a","id":"b"}]}})",
       "duplicate field `id` at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ClientConfig::parse(c.text, "c");
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->workspace_root, "/w");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, std::string("invalid config c: ") + c.reason);
    }
  }
}

TEST(ClientConfig, RoundTripKeepsOrderDefaultsAndDropsUnknownMembers) {
  orrery_testing::TempDir dir;
  dir.write("config.json",
            R"({"zeta":1,"ai":null,"workspace_root":"/w","cloud":{"b":1,"a":{"d":2,"c":3}},)"
            R"("mcp_servers":{"m":{"executable":"/x","cwd":"/w"}}})");
  auto loaded = ClientConfig::load(dir.path() / "config.json");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->listen, "127.0.0.1:0");
  EXPECT_FALSE(loaded->ai.has_value());
  ASSERT_TRUE(loaded->write(dir.path() / "out.json").has_value());
  EXPECT_EQ(slurp(dir.path() / "out.json"), R"({
  "workspace_root": "/w",
  "listen": "127.0.0.1:0",
  "ai": null,
  "cloud": {
    "a": {
      "c": 3,
      "d": 2
    },
    "b": 1
  },
  "workspaces": [],
  "mcp_servers": {
    "m": {
      "transport": "stdio",
      "executable": "/x",
      "args": [],
      "cwd": "/w",
      "env": {},
      "env_refs": {}
    }
  },
  "lsp_servers": {}
}
)");
  auto again = ClientConfig::load(dir.path() / "out.json");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *loaded);

  dir.write("spaced.json", R"({"workspace_root":"/w","listen":" 127.0.0.1:5 "})");
  auto spaced = ClientConfig::load(dir.path() / "spaced.json");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->listen, " 127.0.0.1:5 ");
}

TEST(ClientConfig, WriteIsAtomicPrivateAndCreatesFolders) {
  orrery_testing::TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "config.json";
  ASSERT_TRUE(ClientConfig::example("/w").write(target).has_value());
  EXPECT_EQ(slurp(target), R"({
  "workspace_root": "/w",
  "listen": "127.0.0.1:0",
  "ai": null,
  "cloud": null,
  "workspaces": [],
  "mcp_servers": {},
  "lsp_servers": {}
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the document is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);

  // A document that cannot be rendered leaves the old file untouched.
  ClientConfig bad = ClientConfig::example(std::string("/w\xff"));
  auto refused = bad.write(target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code_text(), "config");
  EXPECT_EQ(refused.error().message, "serialize config: path contains invalid UTF-8 characters");
  EXPECT_NE(slurp(target).find("\"/w\""), std::string::npos);

  // A rename that fails (the target is a non-empty folder) leaves no temporary file behind.
  fs::create_directories(target.parent_path() / "taken" / "inside");
  auto blocked = ClientConfig::example("/w").write(target.parent_path() / "taken");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code_text(), "io");
  EXPECT_EQ(blocked.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            2);
  EXPECT_NE(slurp(target).find("\"/w\""), std::string::npos);

  // A parent that is a file: io, nothing written.
  dir.write("file", "x");
  auto io = ClientConfig::example("/w").write(dir.path() / "file" / "config.json");
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().code_text(), "io");
}

TEST(ClientConfig, AuthorizedWorkspacesCanonicalisesAndDeduplicates) {
  orrery_testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  fs::create_directory(root / "other");
  fs::create_directory_symlink(root, root / "link");
  ClientConfig config = ClientConfig::example(root);
  config.workspaces = {root / "link", root / "missing", root, root / "other"};
  const std::vector<fs::path> expected = {root, root / "missing", root / "other"};
  EXPECT_EQ(config.authorized_workspaces(), expected);
}

TEST(ConfigPatch, ReadsPresentMembersAndLeavesOthers) {
  auto patch = ConfigPatch::read(nlohmann::json::parse(R"({"listen":"127.0.0.1:9"})"));
  ASSERT_TRUE(patch.has_value());
  ClientConfig config = patch->apply_to(ClientConfig::example("/w"));
  EXPECT_EQ(config.listen, "127.0.0.1:9");
  EXPECT_EQ(config.workspace_root, "/w");
  auto bad = ConfigPatch::read(nlohmann::json::parse(R"({"workspaces":"x"})"));
  ASSERT_FALSE(bad.has_value());
  auto wrong = ConfigPatch::read(nlohmann::json::parse("3"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("struct ConfigPatch"), std::string::npos);
}

TEST(ClientConfig, MemberReadersOfAiConnections) {
  // Trimming follows Unicode white space (no-break, ideographic, line separator), not ASCII only;
  // a zero-width space is not white space and stays.
  const auto object = nlohmann::json::parse(
      R"({"a":"  x ","b":" \u00a0\u3000\u2028 ","c":3,"e":"\u00a0y\u2029","f":"\u200bz"})");
  EXPECT_EQ(optional_string(object, "a"), "x");
  EXPECT_FALSE(optional_string(object, "b").has_value());
  EXPECT_EQ(optional_string(object, "e"), "y");
  EXPECT_EQ(optional_string(object, "f"), "\u200bz");
  EXPECT_FALSE(optional_string(object, "c").has_value());
  EXPECT_FALSE(optional_string(object, "d").has_value());
  auto id = required_string(nlohmann::json::parse(R"({"id":" c1 "})"), 0);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "c1");
  auto missing = required_string(nlohmann::json::parse("{}"), 2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "invalid AI configuration: connections[2].id is required");
}

}  // namespace
}  // namespace local_runtime::config
