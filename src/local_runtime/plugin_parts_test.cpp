#include "local_runtime/plugin_parts.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"

namespace local_runtime::plugin_parts {
namespace {

using Json = nlohmann::json;

TEST(PluginParts, SkillOnlyFolder) {
  orrery_testing::TempDir dir;
  dir.write("my-plugin/skills/x/SKILL.md", "---\ndescription: does x\n---\nbody\n");
  dir.write("my-plugin/skills/y/notes.md", "no skill here");
  const auto doc = read(dir.path() / "my-plugin");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const std::string root = (dir.path() / "my-plugin").string();
  EXPECT_EQ((*doc)["plugin"],
            (Json{{"name", "my-plugin"}, {"ref", "my-plugin"}, {"folder", root}}));
  ASSERT_EQ((*doc)["parts"].size(), 1u);
  const auto& part = (*doc)["parts"][0];
  EXPECT_EQ(part["name"], "my-plugin.x");
  EXPECT_EQ(part["part"], "skill");
  EXPECT_EQ(part["summary"], "does x");
  EXPECT_EQ((*doc)["skipped"], Json::array());
  EXPECT_EQ((*doc)["notImported"], Json::array());
  EXPECT_EQ((*doc)["mcpServers"], Json::array());
}

TEST(PluginParts, NameAndVersion) {
  struct Case {
    std::string_view name;
    std::string manifest;  // empty: none
    std::string folder;
    std::string expected_ref;  // or the refusal message
    std::string refusal_code;
  };
  const std::vector<Case> cases = {
      {"version folder", "{}", "acme-tools/1.4.2", "acme-tools@1.4.2", ""},
      {"manifest version", "{\"version\":\"2.0\"}", "acme-tools/1.4.2", "acme-tools@2.0", ""},
      {"trimmed name", "{\"name\":\"  neat \"}", "p1", "neat", ""},
      {"41 characters", "{\"name\":\"" + std::string(41, 'a') + "\"}", "p2",
       "the plugin name `" + std::string(41, 'a') + "` is not 1-40 ASCII letters, digits, - _ .",
       "PLUGIN_NAME_INVALID"},
      {"space in name", "{\"name\":\"a b\"}", "p3",
       "the plugin name `a b` is not 1-40 ASCII letters, digits, - _ .", "PLUGIN_NAME_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    dir.write(c.folder + "/.claude-plugin/plugin.json", c.manifest);
    const auto doc = read(dir.path() / c.folder);
    if (c.refusal_code.empty()) {
      ASSERT_TRUE(doc.has_value()) << doc.error().message;
      EXPECT_EQ((*doc)["plugin"]["ref"], c.expected_ref);
    } else {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error(), (PluginRefusal{c.refusal_code, c.expected_ref}));
    }
  }
}

TEST(PluginParts, RefusesWhatIsNoPlugin) {
  orrery_testing::TempDir dir;
  dir.write("junk/.claude-plugin/plugin.json", "{not json");
  const auto root = dir.path() / "junk";
  EXPECT_EQ(read(root).error(),
            (PluginRefusal{"PLUGIN_NOT_FOUND",
                           root.string() +
                               " has no .claude-plugin/plugin.json, skills, commands, agents or "
                               ".mcp.json"}));
  EXPECT_EQ(
      read(dir.path() / "nope").error(),
      (PluginRefusal{"PLUGIN_NOT_FOUND", "no plugin folder at " + (dir.path() / "nope").string()}));
}

TEST(PluginParts, PromptsAndSkips) {
  orrery_testing::TempDir dir;
  dir.write("p/commands/review.md", "---\nname: Review\ndescription: reviews\n---\nbody");
  dir.write("p/commands/git/commit.md", "commit it");
  dir.write("p/commands/a/b/c.md", "deep");
  dir.write("p/commands/a/b/d/e.md", "too deep");
  dir.write("p/commands/beta.2/x.md", "x");
  dir.write("p/commands/notes.txt", "ignored");
  dir.write("p/commands/blank.md", "\n  \n");
  dir.write("p/commands/exact.md", std::string(262144, 'a'));
  dir.write("p/commands/over.md", std::string(262145, 'a'));
  dir.write("p/agents/review.md", "agent body");
  dir.write("p/skills/has space/SKILL.md", "s");
  dir.write("p/hooks/hooks.json", "{}");
  const auto doc = read(dir.path() / "p");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  std::vector<std::string> names;
  for (const auto& part : (*doc)["parts"]) {
    names.push_back(part["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"p.command.a.b.c", "p.command.beta.x",
                                             "p.command.exact", "p.command.git.commit",
                                             "p.command.review", "p.agent.review"}));
  const auto& review = (*doc)["parts"][4];
  EXPECT_EQ(review["title"], "Review");
  EXPECT_EQ(review["summary"], "reviews");
  EXPECT_EQ((*doc)["parts"][3]["summary"], "The command `git.commit` of the plugin p");
  const std::string base = (dir.path() / "p").string();
  EXPECT_EQ(
      (*doc)["skipped"],
      (Json{{{"what", base + "/skills/has space/SKILL.md"},
             {"why", "its library name `p.has space` is not 1-64 ASCII letters, digits, - _ ."}},
            {{"what", base + "/commands/blank.md"}, {"why", "empty"}},
            {{"what", base + "/commands/over.md"},
             {"why", "262145 bytes; a Skill is at most 262144"}}}));
  EXPECT_EQ((*doc)["notImported"], Json{"hooks"});
}

TEST(PluginParts, McpServers) {
  orrery_testing::TempDir dir;
  dir.write("p/.mcp.json", R"({
    "same": {"command": "from-mcp-json"},
    "tool": {"command": "${CLAUDE_PLUGIN_ROOT}/bin/t", "args": ["--k", "${API_KEY}"],
             "env": {"B": "${OTHER}", "A": "${API_KEY}"}, "type": "sse"},
    "web": {"url": "https://x.test/mcp", "type": "streamable-http", "headers": {"h": "v"}},
    "sse": {"url": "https://x.test/sse", "type": "sse"},
    "argtext": {"command": "c", "args": "--one"},
    "envnum": {"command": "c", "env": {"A": 1}},
    "empty": {"command": ""},
    "both": {"command": "c", "url": "https://x"},
    "notobj": 3
  })");
  dir.write("p/.claude-plugin/plugin.json",
            R"({"mcpServers": "./conf/servers.json", "hooks": {}})");
  dir.write("p/conf/servers.json",
            R"({"mcpServers": {"same": {"command": "m"}, "extra": {"url": "http://e"}}})");
  const auto doc = read(dir.path() / "p");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const std::string root = (dir.path() / "p").string();
  EXPECT_EQ((*doc)["mcpServers"], (Json{{{"name", "same"},
                                         {"command", "from-mcp-json"},
                                         {"args", Json::array()},
                                         {"env", Json::object()}},
                                        {{"name", "tool"},
                                         {"command", root + "/bin/t"},
                                         {"args", {"--k", "${API_KEY}"}},
                                         {"env", {{"A", "${API_KEY}"}, {"B", "${OTHER}"}}},
                                         {"needs", {"${API_KEY}", "${OTHER}"}}},
                                        {{"name", "web"}, {"url", "https://x.test/mcp"}},
                                        {{"name", "extra"}, {"url", "http://e"}}}));
  EXPECT_EQ((*doc)["skipped"],
            (Json{{{"what", "MCP server argtext"}, {"why", "args is not a list of text"}},
                  {{"what", "MCP server both"}, {"why", "it names both a command and a url"}},
                  {{"what", "MCP server empty"}, {"why", "it names neither a command nor a url"}},
                  {{"what", "MCP server envnum"}, {"why", "env is not an object of text"}},
                  {{"what", "MCP server sse"},
                   {"why",
                    "transport `sse` is not one a Dezi capability runs (stdio or "
                    "streamable HTTP)"}}}));
  EXPECT_EQ((*doc)["notImported"], Json{"hooks"});
}

TEST(PluginParts, SpecialFilesAreNotRead) {
  orrery_testing::TempDir dir;
  dir.write("p/skills/x/SKILL.md", "s");
  std::filesystem::create_directories(dir.path() / "p/.claude-plugin");
  ASSERT_EQ(::mkfifo((dir.path() / "p/.claude-plugin/plugin.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path() / "p/.mcp.json").c_str(), 0600), 0);
  const auto doc = read(dir.path() / "p");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ((*doc)["plugin"]["name"], "p");
  EXPECT_EQ((*doc)["mcpServers"], Json::array());
}

TEST(PluginParts, ManifestTableOutsideRootIsSkipped) {
  orrery_testing::TempDir dir;
  dir.write("outside.json", R"({"x": {"command": "c"}})");
  dir.write("p/.claude-plugin/plugin.json", R"({"mcpServers": "../outside.json"})");
  const auto doc = read(dir.path() / "p");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["mcpServers"], Json::array());
  EXPECT_EQ(
      (*doc)["skipped"],
      (Json{{{"what", "../outside.json"},
             {"why", "mcpServers names a file that is not a JSON object inside the plugin"}}}));
}

TEST(PluginParts, ExecutableAndNames) {
  orrery_testing::TempDir dir;
  dir.write("bin/tool", "");
  std::filesystem::permissions(dir.path() / "bin/tool", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(executable((dir.path() / "bin/tool").string(), std::nullopt), dir.path() / "bin/tool");
  EXPECT_EQ(executable("tool", (dir.path() / "bin").string()), dir.path() / "bin/tool");
  EXPECT_EQ(executable("tool", std::nullopt), std::nullopt);
  EXPECT_EQ(executable((dir.path() / "bin").string(), std::nullopt), std::nullopt);
  EXPECT_TRUE(valid_name(std::string(64, 'a')));
  EXPECT_FALSE(valid_name(std::string(65, 'a')));
  EXPECT_FALSE(valid_name(""));
  EXPECT_FALSE(valid_name("é"));
}

}  // namespace
}  // namespace local_runtime::plugin_parts
