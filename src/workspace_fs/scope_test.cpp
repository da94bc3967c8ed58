#include "workspace_fs/scope.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace workspace_fs {
namespace {

using json = nlohmann::json;

const LeaseCapabilities kRead{true, false};
const LeaseCapabilities kBoth{true, true};

std::expected<WorkspaceScope, ScopeError> scope_of(const std::string& text,
                                                   LeaseCapabilities caps = kBoth) {
  return WorkspaceScope::normalize(json::parse(text), caps);
}

TEST(WorkspaceScopeNormalize, DocumentTable) {
  struct Case {
    const char* name;
    const char* doc;
    LeaseCapabilities caps;
    const char* code;  // nullptr when accepted
    const char* message;
  };
  const Case cases[] = {
      {"empty read", R"({"schema":"orrery.workspace-scope.v1","read":[]})", kRead, nullptr, ""},
      {"not object", R"([1])", kBoth, "workspace_scope_invalid",
       "workspaceScope must be an object"},
      {"bad schema", R"({"schema":"v2","read":[]})", kBoth, "workspace_scope_schema_invalid",
       "workspaceScope.schema must be orrery.workspace-scope.v1"},
      {"read missing", R"({"schema":"orrery.workspace-scope.v1"})", kBoth,
       "workspace_scope_invalid", "workspaceScope.read must be an array"},
      {"write needs capability",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"write":["**"]})", kRead,
       "workspace_scope_capability_mismatch",
       "workspaceScope.write requires the lease write capability"},
      {"empty write without capability",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"write":[]})", kRead, nullptr, ""},
      {"zero limit",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxReadBytes":0}})", kBoth,
       "workspace_scope_limit_invalid",
       "workspaceScope.limits.maxReadBytes must be an integer in 1..2097152"},
      {"limit at bound",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxReadBytes":2097152}})",
       kBoth, nullptr, ""},
      {"limit above bound",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxWriteBytes":2097153}})",
       kBoth, "workspace_scope_limit_invalid",
       "workspaceScope.limits.maxWriteBytes must be an integer in 1..2097152"},
      {"float limit",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxListEntries":100.0}})",
       kBoth, "workspace_scope_limit_invalid",
       "workspaceScope.limits.maxListEntries must be an integer in 1..500"},
      {"limits not object", R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":"x"})",
       kBoth, nullptr, ""},
      {"expansion null", R"({"schema":"orrery.workspace-scope.v1","read":[],"expansion":null})",
       kBoth, nullptr, ""},
      {"expansion empty", R"({"schema":"orrery.workspace-scope.v1","read":[],"expansion":{}})",
       kBoth, "workspace_scope_expansion_invalid",
       "workspaceScope.expansion.mode must be new-authority-only"},
      {"expansion string",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"expansion":"new-authority-only"})",
       kBoth, "workspace_scope_expansion_invalid",
       "workspaceScope.expansion.mode must be new-authority-only"},
      {"duplicates", R"({"schema":"orrery.workspace-scope.v1","read":["src/**","./src/**"]})",
       kBoth, "workspace_scope_invalid", "workspaceScope.read must contain unique patterns"},
      {"non-string", R"({"schema":"orrery.workspace-scope.v1","read":[],"deny":[1]})", kBoth,
       "workspace_scope_invalid", "workspaceScope.deny must contain strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = scope_of(c.doc, c.caps);
    if (c.code == nullptr) {
      EXPECT_TRUE(s.has_value()) << s.error().display();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().code_text(), c.code);
      EXPECT_EQ(s.error().message, c.message);
    }
  }
  json many = {{"schema", "orrery.workspace-scope.v1"}, {"read", json::array()}};
  for (int i = 0; i < 65; ++i) {
    many["read"].push_back("p" + std::to_string(i));
  }
  auto too_many = WorkspaceScope::normalize(many, kBoth);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().message, "workspaceScope.read exceeds 64 patterns");
  auto nulls = scope_of(
      R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxReadBytes":null,"maxListEntries":7}})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->max_read_bytes, 2097152u);
  EXPECT_EQ(nulls->max_list_entries, 7u);
}

TEST(WorkspaceScopeNormalize, PatternTable) {
  struct Case {
    std::string given;
    const char* stored;  // nullptr when refused
    const char* code;
  };
  const Case cases[] = {
      {"./src//lib/", "src/lib", nullptr},
      {"  docs/**\t", "docs/**", nullptr},
      {"src\\*.c", "src/*.c", nullptr},
      {"a/?", "a/?", nullptr},
      {".", nullptr, "workspace_scope_path_invalid"},
      {"/", nullptr, "workspace_scope_path_invalid"},
      {"/etc/**", nullptr, "workspace_scope_path_invalid"},
      {"~/x", nullptr, "workspace_scope_path_invalid"},
      {"C:/x", nullptr, "workspace_scope_path_invalid"},
      {"a/../b", nullptr, "workspace_scope_path_invalid"},
      {std::string("a\0b", 3), nullptr, "workspace_scope_path_invalid"},
      {"a***", nullptr, "workspace_scope_pattern_invalid"},
      {"!x", nullptr, "workspace_scope_pattern_invalid"},
      {"src/[ab]", nullptr, "workspace_scope_pattern_invalid"},
      {"{a,b}", nullptr, "workspace_scope_pattern_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    json value = json::array({c.given});
    auto got = normalize_patterns(&value, "workspaceScope.read", true);
    if (c.stored != nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(got->at(0), c.stored);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code_text(), c.code);
    }
  }
  json bad = json::array({"C:/x"});
  EXPECT_EQ(normalize_patterns(&bad, "f", true).error().message,
            "unsafe Workspace-relative path: C:/x");
  json braces = json::array({" {a,b}"});
  EXPECT_EQ(normalize_patterns(&braces, "f", true).error().message,
            "unsupported Workspace pattern:  {a,b}");
}

TEST(GlobMatches, Examples) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*.md", "README.md", true},
      {"*.md", "docs/a.md", false},
      {"**/*.md", "README.md", true},
      {"**/*.md", "docs/a.md", true},
      {"src/**/test", "src/test", true},
      {"src/**/test", "src/a/b/test", true},
      {"a**", "a", true},
      {"a**", "abc", true},
      {"a**", "a/b/c", true},
      {"docs", "docs", true},
      {"docs", "docs/a", false},
      {"docs/**", "docs", true},
      {"docs/**", "docs/a/b", true},
      {"docs/**", "docsa", false},
      {"docs/**", "x/docs", false},
      {"**", ".", true},
      {"a/?", "a/?", true},
      {"a/?", "a/b", false},
      {"*/x/**", "k/x/y/z", true},
      {"ü*", "über", true},
      {"docs/**/**", "docs", true},
      {"docs/**/**", "docs/a/b", true},
      {"docs/**/**", "docsa/b", false},
      {"**/**", "a/b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(glob_matches(c.pattern, c.path), c.match);
  }
}

// Each trailing "/**" used to try every "/" of the path again, so a pattern ending in many of
// them took time exponential in their number. The answer must come at once.
TEST(GlobMatches, RepeatedTrailingDoubleStarsAnswerAtOnce) {
  std::string tail;
  for (int i = 0; i < 40; ++i) {
    tail += "/**";
  }
  std::string path = "b";
  for (int i = 0; i < 30; ++i) {
    path += "/c";
  }
  std::atomic<int> answers{0};
  std::atomic<bool> right{true};
  std::thread matcher([&] {
    right = right && !glob_matches("a" + tail, path);
    right = right && glob_matches("b" + tail, path);
    right = right && glob_matches("b/c" + tail, path);
    answers = 1;
  });
  for (int i = 0; i < 500 && answers.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (answers.load() == 0) {
    matcher.detach();  // still searching; it ends with the test program
    FAIL() << "matching did not finish";
  }
  matcher.join();
  EXPECT_TRUE(right.load());
}

// A run of "**/" (or "**" beside "**/") means what one of them means; a long run must not
// recurse once per element, which would overflow the stack.
TEST(GlobMatches, LongRunsOfDoubleStarsMatchLikeOne) {
  std::string run;
  for (int i = 0; i < 300'000; ++i) {
    run += "**/";
  }
  EXPECT_FALSE(glob_matches(run + "x", "y"));
  EXPECT_TRUE(glob_matches(run + "x", "x"));
  EXPECT_TRUE(glob_matches(run + "x", "a/b/x"));
  EXPECT_TRUE(glob_matches("a/**/**/b", "a/b"));
  EXPECT_TRUE(glob_matches("a/**/**/b", "a/x/y/b"));
  EXPECT_FALSE(glob_matches("a/**/**/b", "a/xb"));
  EXPECT_TRUE(glob_matches("a/**/**b", "a/xb"));
  EXPECT_TRUE(glob_matches("a**/**/b", "ax/b"));
  EXPECT_TRUE(glob_matches("a**/**/b", "a/b"));
}

TEST(WorkspaceScopeAccess, DenyReadListAndAncestors) {
  auto s = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":["**"],"deny":["secret/**"]})");
  ASSERT_TRUE(s.has_value());
  struct Case {
    ScopeAccess kind;
    const char* path;
    const char* code;  // nullptr when granted
  };
  const Case cases[] = {
      {ScopeAccess::Read, "secret", "workspace_scope_denied"},
      {ScopeAccess::Read, "secret/k", "workspace_scope_denied"},
      {ScopeAccess::Read, "./secret/k", "workspace_scope_denied"},
      {ScopeAccess::Read, "a/../secret/k", "workspace_scope_path_invalid"},
      {ScopeAccess::Read, "x/./../secret", "workspace_scope_path_invalid"},
      {ScopeAccess::Read, "secrets/k", nullptr},
      {ScopeAccess::Read, ".", "workspace_scope_path_invalid"},
      {ScopeAccess::List, "", nullptr},
      {ScopeAccess::List, "/", nullptr},
      {ScopeAccess::Write, "a.txt", "workspace_scope_outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = s->access(c.kind, c.path);
    if (c.code == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code_text(), c.code);
    }
  }
  EXPECT_EQ(s->access(ScopeAccess::Read, "secret/k").error().display(),
            "workspace_scope_denied: secret/k is denied by the issued Workspace scope");

  auto src = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":["src/**"]})");
  auto root = src->access(ScopeAccess::List, ".");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->ancestor_only);
  auto folder = src->access(ScopeAccess::List, "src");
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->ancestor_only);
  EXPECT_EQ(src->access(ScopeAccess::List, "docs").error().message,
            "docs is outside the issued Workspace scope");

  auto lib = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":["src/lib/*.c"]})");
  EXPECT_TRUE(lib->access(ScopeAccess::List, "src")->ancestor_only);
  EXPECT_TRUE(lib->access(ScopeAccess::List, "src/lib")->ancestor_only);
  EXPECT_FALSE(lib->access(ScopeAccess::List, "src/li").has_value());
  EXPECT_FALSE(lib->visible_entry("src", "main.c", false));
  EXPECT_TRUE(lib->visible_entry("src", "lib", true));
  auto c = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":["src/*.c"]})");
  EXPECT_TRUE(c->visible_entry("src", "main.c", false));

  auto none = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":[]})");
  EXPECT_FALSE(none->access(ScopeAccess::List, ".").has_value());
  auto deny_all = scope_of(R"({"schema":"orrery.workspace-scope.v1","read":["**"],"deny":["**"]})");
  EXPECT_TRUE(deny_all->access(ScopeAccess::List, ".").has_value());
  EXPECT_FALSE(deny_all->access(ScopeAccess::Read, "a").has_value());
}

TEST(WorkspaceScopeWrittenForm, SortedKeysAndRoundTrip) {
  auto s = scope_of(
      R"({"schema":"orrery.workspace-scope.v1","read":["b","a"],"write":["w/**"],"limits":{"maxListEntries":9}})");
  ASSERT_TRUE(s.has_value());
  const auto text = s->to_value().dump();
  EXPECT_EQ(text,
            R"({"deny":[],"expansion":{"mode":"new-authority-only"},"limits":{"maxListEntries":9,)"
            R"("maxReadBytes":2097152,"maxWriteBytes":2097152},"read":["a","b"],)"
            R"("schema":"orrery.workspace-scope.v1","write":["w/**"]})");
  auto again = WorkspaceScope::normalize(s->to_value(), kBoth);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *s);
  EXPECT_TRUE(WorkspaceScope::workspace_root(true).whole_root_writable());
  EXPECT_FALSE(WorkspaceScope::workspace_root(false).whole_root_writable());
}

TEST(LeaseCapabilitiesParse, ListsAndRefusals) {
  EXPECT_EQ(LeaseCapabilities::parse_list("write")->as_list(), "write");
  EXPECT_EQ(LeaseCapabilities::parse_list("read,write,read")->as_list(), "read,write");
  EXPECT_EQ(LeaseCapabilities::parse_list("read , write")->as_list(), "read,write");
  EXPECT_EQ(LeaseCapabilities::parse_list("read,")->as_list(), "read");
  for (const char* t : {"", ","}) {
    EXPECT_EQ(LeaseCapabilities::parse_list(t).error().message,
              "lease capabilities must not be empty");
  }
  json str = "read";
  EXPECT_EQ(LeaseCapabilities::parse(&str).error().message,
            "lease capabilities must be a non-empty subset of read/write");
  json other = json::array({"admin"});
  EXPECT_EQ(LeaseCapabilities::parse(&other).error().message,
            "unsupported lease capability \"admin\"");
  EXPECT_EQ(LeaseCapabilities::parse(&other).error().code_text(), "lease_capabilities_invalid");
}

}  // namespace
}  // namespace workspace_fs
