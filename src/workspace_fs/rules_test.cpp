#include "workspace_fs/rules.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

TEST(RulePaths, ArithmeticTable) {
  EXPECT_EQ(normalize_rel(""), ".");
  EXPECT_EQ(normalize_rel("./"), ".");
  EXPECT_EQ(normalize_rel(" ././a\\b/ "), "a/b");
  EXPECT_EQ(normalize_rel("///"), "");
  EXPECT_EQ(join_rel(".", "./CLAUDE.md"), "CLAUDE.md");
  EXPECT_EQ(join_rel("src", ""), "src");
  EXPECT_EQ(join_rel("", ""), ".");
  EXPECT_EQ(join_rel("src", "/x"), "src//x");
  EXPECT_EQ(parent_rel("name"), ".");
  EXPECT_EQ(parent_rel("."), ".");
  EXPECT_EQ(parent_rel("a/b/c.md"), "a/b");
  EXPECT_TRUE(path_in_dir("api/x.ts", "api"));
  EXPECT_FALSE(path_in_dir("apix/x.ts", "api"));
  EXPECT_TRUE(path_in_dir("anything", "."));
  EXPECT_EQ(parse_cli_family("  Claude-Code "), CliFamily::Claude);
  EXPECT_EQ(parse_cli_family("GEMINI_CLI"), CliFamily::Gemini);
  EXPECT_FALSE(parse_cli_family("claude code").has_value());
  EXPECT_FALSE(parse_cli_family("").has_value());
  EXPECT_EQ(cli_family_name(CliFamily::Kimi), "kimi");
  EXPECT_EQ((RuleScope{RuleScope::Kind::Directory, "."}).as_label(), "directory:.");
  EXPECT_EQ(target_dir(".", std::string("src/v1.2")), "src");
  EXPECT_EQ(target_dir(".", std::string("src/lib")), "src/lib");
  EXPECT_EQ(target_dir(".", std::string("src/.hidden")), "src/.hidden");
  EXPECT_EQ(dir_chain(".", "a/b"), (std::vector<std::string>{".", "a", "a/b"}));
  EXPECT_EQ(dir_chain("a", "a/b"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(dir_chain("x", "a/b"), (std::vector<std::string>{"a/b"}));
}

TEST(RuleBudget, CutsOnCharacterBoundaries) {
  auto [taken, cut] = take_budget("a\xC3\xA9z", 2);
  EXPECT_EQ(taken, "a");
  EXPECT_TRUE(cut);
  auto [none, none_cut] = take_budget("", 0);
  EXPECT_EQ(none, "");
  EXPECT_FALSE(none_cut);
  EXPECT_TRUE(take_budget("x", 0).second);
  std::string buffer = "abcd";
  EXPECT_EQ(append_utf8_budget(buffer, "", 4), (std::pair<std::size_t, bool>{0, false}));
  EXPECT_EQ(append_utf8_budget(buffer, "x", 4), (std::pair<std::size_t, bool>{0, true}));
  EXPECT_EQ(append_utf8_budget(buffer, "\xC3\xA9\xC3\xA9", 7),
            (std::pair<std::size_t, bool>{2, true}));
  EXPECT_EQ(buffer, "abcd\xC3\xA9");
  std::string t = "\xE2\x82\xAC\xE2\x82\xAC";
  truncate_utf8_by_bytes(t, 4);
  EXPECT_EQ(t, "\xE2\x82\xAC");
}

class Rules : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(tmp_.path() / "ws");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  void put(const std::string& rel, const std::string& content) { tmp_.write("ws/" + rel, content); }
  RuleSet query(CliFamily family,
                const std::string& cwd,
                std::optional<std::string> path = {},
                std::uint64_t budget = 0) {
    RuleQuery q;
    q.family = family;
    q.cwd = cwd;
    q.path = std::move(path);
    q.max_bytes = budget;
    return *read_project_rules(WorkspaceFs(root_), q);
  }
  static std::string sources(const RuleSet& set) {
    std::string s;
    for (const auto& r : set.rules) {
      s += r.source + "@" + std::to_string(r.depth) + " ";
    }
    return s;
  }
  static std::string skips(const RuleSet& set) {
    std::string s;
    for (const auto& k : set.skipped) {
      s += k.path + ":" + k.reason + " ";
    }
    return s;
  }

  orrery_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(Rules, ImportsAreFollowedOnceAndBounded) {
  put("CLAUDE.md",
      "See @docs/a.md. Also (@b.md) and mail me@example.com and @word and @... and `@code.md`\n"
      "```\n@fenced.md\n```\n@CLAUDE.md @folder/ @../out.md @docs/a.md`\n");
  put("docs/a.md", "A imports @../b.md\n");
  put("b.md", "B imports @docs/a.md\n");
  fs::create_directory(root_ / "folder");
  const auto set = query(CliFamily::Claude, ".");
  EXPECT_EQ(sources(set), "CLAUDE.md@0 docs/a.md@0 b.md@0 ");
  EXPECT_EQ(skips(set),
            "example.com:not_found :empty code.md`:not_found folder/:not_found "
            "../out.md:path_escape ");
  EXPECT_EQ(set.rules[1].scope.as_label(), "directory:.");

  for (int i = 1; i <= 6; ++i) {
    put("chain" + std::to_string(i) + ".md", "@chain" + std::to_string(i + 1) + ".md\n");
  }
  RulePass pass;
  pass.budget = 1000;
  const auto rules = load_with_imports(WorkspaceFs(root_), CliFamily::Claude, "chain1.md",
                                       "@chain2.md\n", RuleScope{}, 0, 0, pass);
  EXPECT_EQ(rules.size(), 5u);
  EXPECT_EQ(pass.visited.count("chain6.md"), 0u);
}

TEST_F(Rules, CodexAndKimiStartAtTheGitRoot) {
  put("AGENTS.md", "root agents\n");
  put("sub/.git", "gitdir: elsewhere\n");
  put("sub/AGENTS.override.md", "  \n");
  put("sub/AGENTS.md", "sub agents\n");
  put("sub/.kimi/AGENTS.md", "kimi sub\n");
  const auto codex = query(CliFamily::Codex, "sub");
  EXPECT_EQ(sources(codex), "sub/AGENTS.md@0 ");
  EXPECT_EQ(codex.project_root, "sub");
  const auto kimi = query(CliFamily::Kimi, "sub");
  EXPECT_EQ(sources(kimi), "sub/AGENTS.md@0 sub/.kimi/AGENTS.md@0 ");
  const auto grok = query(CliFamily::Grok, "sub");
  EXPECT_EQ(sources(grok), "AGENTS.md@0 sub/AGENTS.md@1 ");
  fs::remove(root_ / "sub/.git");
  const auto no_git = query(CliFamily::Codex, ".");
  EXPECT_FALSE(no_git.project_root.has_value());
  EXPECT_EQ(query(CliFamily::Kimi, ".").project_root, ".");
  // A cut stops Kimi before the same folder's second file.
  const auto cut = query(CliFamily::Kimi, "sub", {}, 4);
  EXPECT_TRUE(cut.truncated);
  ASSERT_EQ(cut.rules.size(), 1u);
  EXPECT_EQ(cut.rules[0].content, "root");
}

TEST_F(Rules, GrokEmptyAgentsHidesLaterNames) {
  put("AGENTS.md", "");
  put("Agents.md", "hidden\n");
  EXPECT_TRUE(query(CliFamily::Grok, ".").rules.empty());
}

TEST_F(Rules, PathScopedRuleFiles) {
  put(".claude/rules/api.md", "---\npaths:\n  - \"src/api/**\"\n  - lib/**\n---\n\nAPI rules\n");
  put(".claude/rules/none.md", "---\npaths: \"\"\n---\nnever\n");
  put(".claude/rules/ext.md", "---\npaths: [\"*.ts\"]\n---\nliteral star\n");
  put(".claude/rules/plain.md", "---\ntitle: x\n---\nplain body\n");
  put(".claude/rules/web/ui.md", "web only\n");
  fs::create_symlink(root_ / ".claude/rules/api.md", root_ / ".claude/rules/link.md");
  const auto api = query(CliFamily::Claude, ".", std::string("src/api/x.ts"));
  EXPECT_EQ(sources(api), ".claude/rules/api.md@0 .claude/rules/plain.md@0 ");
  EXPECT_EQ(api.rules[0].scope.as_label(), "paths:src/api/**,lib/**");
  EXPECT_EQ(api.rules[0].content, "API rules\n");
  EXPECT_EQ(api.rules[1].scope.as_label(), "directory:.");
  EXPECT_EQ(api.rules[1].content, "plain body\n");
  const auto web = query(CliFamily::Claude, ".", std::string("web/page.html"));
  EXPECT_EQ(sources(web), ".claude/rules/plain.md@0 .claude/rules/web/ui.md@0 ");
  EXPECT_EQ(web.rules[1].scope.as_label(), "directory:web");
  EXPECT_EQ(web.target, "web/page.html");
  // Grok runs the Claude part after its own chain, even with the budget spent.
  put("AGENTS.md", "0123456789");
  const auto grok = query(CliFamily::Grok, ".", std::string("web/page.html"), 10);
  EXPECT_EQ(sources(grok), "AGENTS.md@0 ");
  EXPECT_TRUE(grok.truncated);
  const auto cut = query(CliFamily::Grok, ".", std::string("web/page.html"), 5);
  ASSERT_EQ(cut.rules.size(), 1u);
  EXPECT_EQ(cut.rules[0].content, "01234");
}

}  // namespace
}  // namespace workspace_fs
