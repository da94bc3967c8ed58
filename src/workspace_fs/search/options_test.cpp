#include "workspace_fs/search/options.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace workspace_fs::search {
namespace {

using nlohmann::json;

TEST(SearchOptions, DefaultsForEmptyAndNonObjectArguments) {
  for (const auto& args : {json::object(), json(42), json::array()}) {
    auto o = SearchOptions::from_json(args);
    ASSERT_TRUE(o.has_value()) << o.error().message;
    EXPECT_EQ(o->path, ".");
    EXPECT_FALSE(o->pattern || o->glob || o->path_glob);
    EXPECT_EQ(o->output_mode, OutputMode::Content);
    EXPECT_EQ(o->max_depth, 8U);
    EXPECT_EQ(o->limit, 100U);
    EXPECT_EQ(o->max_files, 5000U);
    EXPECT_EQ(o->max_file_bytes, 1048576U);
    EXPECT_EQ(o->max_output_bytes, 1048576U);
    EXPECT_EQ(o->max_directory_entries, 500U);
    EXPECT_EQ(o->before_context + o->after_context, 0U);
    EXPECT_TRUE(o->include_hidden);
    EXPECT_FALSE(o->include_vcs || o->respect_ignore || o->multiline || o->extended_report);
  }
}

TEST(SearchOptions, RefusesBadArgumentsWithFixedTexts) {
  struct Case {
    std::string_view name;
    json args;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"limit 0", {{"limit", 0}}, "args_invalid", "limit must be 1..500"},
      {"limit 501", {{"limit", 501}}, "args_invalid", "limit must be 1..500"},
      {"limit 2.5", {{"limit", 2.5}}, "args_invalid", "limit must be an integer"},
      {"limit -1", {{"limit", -1}}, "args_invalid", "limit must be an integer"},
      {"limit text", {{"limit", "10"}}, "args_invalid", "limit must be an integer"},
      {"maxFiles 5001", {{"maxFiles", 5001}}, "args_invalid", "maxFiles must be 1..5000"},
      {"maxDepth 21", {{"maxDepth", 21}}, "args_invalid", "maxDepth must be 1..20"},
      {"ignoreCase null", {{"ignoreCase", nullptr}}, "args_invalid", "ignoreCase must be boolean"},
      {"path null", {{"path", nullptr}}, "args_invalid", "path must be a string"},
      {"mode Literal", {{"mode", "Literal"}}, "args_invalid", "mode must be literal or regex"},
      {"mode number", {{"mode", 1}}, "args_invalid", "mode must be a string"},
      {"mode before limit",
       {{"mode", "x"}, {"limit", 0}},
       "args_invalid",
       "mode must be literal or regex"},
      {"outputMode",
       {{"outputMode", "lines"}},
       "args_invalid",
       "outputMode must be content, files or count"},
      {"count without pattern",
       {{"outputMode", "count"}},
       "args_invalid",
       "outputMode count needs a pattern"},
      {"regex (",
       {{"pattern", "("}},
       "search_pattern_invalid",
       "search_files pattern is not a valid regular expression: Invalid regular expression: "
       "/(/: Unterminated group"},
      {"regex ( ignoring case",
       {{"pattern", "("}, {"ignoreCase", true}},
       "search_pattern_invalid",
       "search_files pattern is not a valid regular expression: Invalid regular expression: "
       "/(/i: Unterminated group"},
      {"back-reference",
       {{"pattern", "(a)\\1"}},
       "hand_runtime_unsupported",
       "a search pattern with a back-reference"},
      {"pathGlob brace",
       {{"pathGlob", "src/{a,b"}},
       "search_glob_invalid",
       "error parsing glob 'src/{a,b': unclosed alternate group; missing '}' (maybe escape '{' "
       "with '[{]'?)"},
      {"pathGlob class",
       {{"pathGlob", "[ab"}},
       "search_glob_invalid",
       "error parsing glob '[ab': unclosed character class; missing ']'"},
      {"pathGlob range",
       {{"pathGlob", "[z-a]"}},
       "search_glob_invalid",
       "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"pathGlob close",
       {{"pathGlob", "a}"}},
       "search_glob_invalid",
       "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with "
       "'[}]'?)"},
      {"pathGlob escape",
       {{"pathGlob", "a\\"}},
       "search_glob_invalid",
       "error parsing glob 'a\\': dangling '\\'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = SearchOptions::from_json(c.args);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().code, c.code);
    EXPECT_EQ(o.error().message, c.message);
  }
}

TEST(SearchOptions, LiteralModeAndExtendedReport) {
  struct Case {
    json args;
    std::u16string_view text;
    bool found;
  };
  const Case cases[] = {
      {{{"mode", "literal"}, {"pattern", "a.b"}}, u"a.b", true},
      {{{"mode", "literal"}, {"pattern", "a.b"}}, u"axb", false},
      {{{"mode", "literal"}, {"pattern", "(x)"}}, u"(x)", true},
      {{{"mode", "literal"}, {"pattern", "("}}, u"(", true},
      {{{"mode", "literal"}, {"pattern", "README"}, {"ignoreCase", true}}, u"readme", true},
      {{{"pattern", ""}}, u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto o = SearchOptions::from_json(c.args);
    ASSERT_TRUE(o.has_value()) << o.error().message;
    EXPECT_EQ(o->pattern->find(c.text).found, c.found);
  }
  EXPECT_FALSE(SearchOptions::from_json({{"pattern", "x"}, {"limit", 3}})->extended_report);
  EXPECT_TRUE(
      SearchOptions::from_json({{"pattern", "x"}, {"includeHidden", true}})->extended_report);
  EXPECT_FALSE(SearchOptions::from_json({{"glob", ""}})->glob.has_value());
  EXPECT_TRUE(SearchOptions::from_json({{"pathGlob", ""}})->path_glob.has_value());
  EXPECT_TRUE(SearchOptions::from_json({{"maxFiles", 5000}, {"beforeContext", 0}}).has_value());
}

TEST(SearchOptions, ExcerptKeepsWholeCharacters) {
  const std::string s400(400, 'x');
  EXPECT_EQ(excerpt(s400), s400);
  EXPECT_EQ(excerpt(s400 + "y"), s400);
  const std::string s399(399, 'x');
  EXPECT_EQ(excerpt(s399 + "\xF0\x9F\x98\x80"), s399);
  EXPECT_EQ(excerpt(s399 + "\xC3\xA9z"), s399 + "\xC3\xA9");
}

TEST(PathGlob, SeparatorsStarsSetsAndGroups) {
  struct Case {
    std::string_view glob;
    std::string_view path;
    bool match;
    bool ci = false;
  };
  const Case cases[] = {
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/sub/a.md", false},
      {"*.md", "a/b.md", false},
      {"**/*.md", "b.md", true},
      {"**/*.md", "a/b/c.md", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a**b", "axxb", true},
      {"a**b", "ax/b", false},
      {"**", "a/b/c", true},
      {"?", "/", false},
      {"[!a]", "/", true},
      {"[]a]", "]", true},
      {"[a-]", "-", true},
      {"x{a,}", "xa", true},
      {"x{a,}", "x", false},
      {"{a,{b,c}}", "c", true},
      {"a,b", "a,b", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"README", "readme", false},
      {"README", "readme", true, true},
      {"*.{md,txt}", "a.txt", true},
      {"*.{md,txt}", "a.rs", false},
      {"src/**/*.rs", "src/a.rs", true},
      {"src/**/*.rs", "src/x/y/a.rs", true},
      {"{src,lib}/**/*.rs", "lib/a/b.rs", true},
      {"{src,lib}/**/*.rs", "bin/a.rs", false},
      {"[a-c]?", "bz", true},
      {"[a-c]?", "dz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.glob) + " ~ " + std::string(c.path));
    auto g = PathGlob::compile(c.glob, GlobSettings{c.ci, false});
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->matches(c.path), c.match);
  }
  auto open = PathGlob::compile("[abc", GlobSettings{false, true});
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->matches("[abc"));
}

TEST(PathGlob, DeeplyNestedGroupsAreRefusedNotOverflowed) {
  // A glob comes from the caller or from an ignore file; nesting must not exhaust the stack.
  const std::string shallow = std::string(50, '{') + "a" + std::string(50, '}');
  auto ok = PathGlob::compile(shallow, GlobSettings{});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_TRUE(ok->matches("a"));
  const std::size_t deep = 200000;
  for (const std::string& glob :
       {std::string(deep, '{'), std::string(deep, '{') + "a" + std::string(deep, '}')}) {
    auto refused = PathGlob::compile(glob, GlobSettings{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a pattern too large to run here");
  }
}

}  // namespace
}  // namespace workspace_fs::search
