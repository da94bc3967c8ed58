#include "local_gateway/satellite/brain_hand/serve/wscope.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace local_gateway::satellite::brain_hand::serve::wscope {
namespace {

using base::js::JsValue;

JsValue json(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

TEST(WorkspaceScope, Normalize) {
  struct Case {
    std::string in;
    bool allow_dot;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"./src//lib/", false, "src/lib"},
      {"a\\b", false, "a/b"},
      {"a/./b", false, "a/./b"},
      {"  x  ", false, "x"},
      {"...", false, "..."},
      {"..a/b", false, "..a/b"},
      {"a/../b", false, std::nullopt},
      {"..", false, std::nullopt},
      {"/etc", false, std::nullopt},
      {"~/x", false, std::nullopt},
      {"C:/x", false, std::nullopt},
      {"C:\\x", false, std::nullopt},
      {"", false, std::nullopt},
      {"", true, "."},
      {"./", true, "."},
      {".", false, std::nullopt},
      {".", true, "."},
      {std::string("a\0b", 3), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_relative(c.in, c.allow_dot), c.out);
  }
}

TEST(WorkspaceScope, Globs) {
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"src/**", "src", true},        {"src/**", "src/a/b.txt", true},
      {"src/**", "srcx", false},      {"**/*.md", "README.md", true},
      {"**/*.md", "docs/a.md", true}, {"*.md", "docs/a.md", false},
      {"*.md", "a.md", true},         {"**", "any/thing/at/all", true},
      {"**", "line\nbreak", false},   {"**", "sep\u2028x", false},
      {"a?c", "abc", false},          {"a?c", "a?c", true},
      {"src/*/x", "src/a/x", true},   {"src/*/x", "src/a/b/x", false},
      {"a**b", "a/x/b", true},        {"**/", "", true},
      {"src/**", "src/a\nb", false},  {"*", "with\nnewline", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.path);
    EXPECT_EQ(glob_matches(c.path, c.pattern), c.matches);
  }
  // Remembered pairs keep a pathological pattern linear enough.
  const std::string long_path(4000, 'a');
  EXPECT_FALSE(glob_matches(long_path, "*a*a*a*a*a*a*a*a*b"));
}

TEST(WorkspaceScope, AccessDecisions) {
  const JsValue scope = json(
      R"({"read":["src/lib/**","README.md"],"write":["src/lib/out/**"],"deny":["src/lib/secret/**"]})");
  struct Case {
    std::string op;
    std::string path;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {"list", "src", std::nullopt},
      {"list", "src/lib", std::nullopt},
      {"list", ".", std::nullopt},
      {"list", "docs", kScopeOutside},
      {"read", "src/main.rs", kScopeOutside},
      {"read", "src/lib/a.rs", std::nullopt},
      {"read", "src/lib/secret/k", kScopeDenied},
      {"write", "src/lib/a.rs", kScopeOutside},
      {"write", "src/lib/out/a", std::nullopt},
      {"stat", "README.md", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + c.path);
    auto access = workspace_scope_access(scope, c.op, c.path);
    ASSERT_TRUE(access.has_value());
    EXPECT_EQ(access->refusal, c.refusal);
  }
  EXPECT_FALSE(workspace_scope_access(scope, "read", "../x").has_value());
  EXPECT_FALSE(workspace_scope_access(scope, "read", ".").has_value());

  const JsValue empty = json(R"({"read":[],"write":[],"deny":["**"]})");
  EXPECT_EQ(workspace_scope_access(empty, "list", ".")->refusal, std::optional(kScopeOutside));
  EXPECT_EQ(workspace_scope_access(JsValue(5), "read", "a")->refusal, std::optional(kScopeOutside));

  EXPECT_EQ(entry_visible(scope, ".", "src", true), 1);
  EXPECT_EQ(entry_visible(scope, ".", "docs", true), 0);
  EXPECT_EQ(entry_visible(scope, "src/lib", "a.rs", false), 1);
  EXPECT_EQ(entry_visible(scope, "src/lib/secret", "k", false), 0);
  EXPECT_EQ(entry_visible(scope, "../up", "k", false), 2);
  EXPECT_EQ(entry_visible(scope, ".", "..", false), 2);
}

TEST(WorkspaceScope, ShapeGate) {
  struct Case {
    std::string scope;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {R"({"read":[],"write":[],"deny":[],"limits":{"maxListEntries":1}})", std::nullopt},
      {R"([])", "it is not an object"},
      {R"({"read":["a",1],"write":[],"deny":[],"limits":{"maxListEntries":1}})",
       "its read patterns are not a list of strings"},
      {R"({"read":[],"write":[],"limits":{"maxListEntries":1}})",
       "its deny patterns are not a list of strings"},
      {R"({"read":[],"write":"x","deny":[],"limits":{"maxListEntries":1}})",
       "its write patterns are not a list of strings"},
      {R"({"read":[],"write":[],"deny":[],"limits":{"maxListEntries":0}})",
       "its maxListEntries limit is not a number of at least 1"},
      {R"({"read":[],"write":[],"deny":[]})",
       "its maxListEntries limit is not a number of at least 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    EXPECT_EQ(narrowed_scope_gate(json(c.scope)), c.reason);
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::wscope
