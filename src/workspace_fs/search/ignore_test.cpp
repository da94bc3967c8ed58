#include "workspace_fs/search/ignore.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/search/run.hpp"

namespace workspace_fs::search {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Tree {
  orrery_testing::TempDir tmp;
  fs::path root;

  explicit Tree(const std::map<std::string, std::string>& files) {
    fs::create_directories(tmp.path() / "ws");
    root = *canonicalize_existing_dir(tmp.path() / "ws");
    for (const auto& [p, content] : files) {
      if (p.ends_with('/')) {
        fs::create_directories(root / p);
      } else {
        tmp.write("ws/" + p, content);
      }
    }
  }

  json search_with(json args, const AuthorityCheck& check) const {
    args["respectIgnore"] = true;
    if (!args.contains("includeHidden")) {
      args["includeHidden"] = false;
    }
    auto o = SearchOptions::from_json(args);
    EXPECT_TRUE(o.has_value());
    WorkspaceFs wfs(root);
    auto r = search(wfs, *o, check, {});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : json();
  }
};

AuthorityCheck allow_all() {
  return [](AccessKind, std::string_view) -> std::expected<bool, SearchError> { return true; };
}

std::vector<std::string> paths(const json& doc) {
  std::vector<std::string> out;
  for (const auto& m : doc["matches"]) {
    out.push_back(m["path"].get<std::string>());
  }
  return out;
}

TEST(IgnoreFiles, RulesDecideWhatIsListed) {
  struct Case {
    std::string_view name;
    std::map<std::string, std::string> files;
    json args;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"any depth",
       {{".gitignore", "*.log\n"},
        {"x.log", ""},
        {"a/b/x.log", ""},
        {"logs.log/f", ""},
        {"x.log.txt", ""}},
       json::object(),
       {"x.log.txt"}},
      {"directory only",
       {{".gitignore", "build/\n"}, {"build/f", ""}, {"src/build", ""}, {"src/build2/f", ""}},
       json::object(),
       {"src/build", "src/build2/f"}},
      {"anchored",
       {{".gitignore", "/build\n"}, {"build", ""}, {"src/build", ""}},
       json::object(),
       {"src/build"}},
      {"with a slash",
       {{".gitignore", "docs/*.md\n"},
        {"docs/a.md", ""},
        {"x/docs/a.md", ""},
        {"docs/sub/a.md", ""}},
       json::object(),
       {"docs/sub/a.md", "x/docs/a.md"}},
      {"negation last wins",
       {{".gitignore", "*.log\n!keep.log\n"}, {"keep.log", ""}, {"x.log", ""}},
       json::object(),
       {"keep.log"}},
      {"negation first loses",
       {{".gitignore", "!keep.log\n*.log\n"}, {"keep.log", ""}},
       json::object(),
       {}},
      {"deeper file re-includes",
       {{".gitignore", "secret.txt\n"},
        {"sub/.gitignore", "!secret.txt\n"},
        {"secret.txt", ""},
        {"sub/secret.txt", ""}},
       json::object(),
       {"sub/secret.txt"}},
      {".ignore beats .gitignore",
       {{".gitignore", "secret.txt\n"},
        {".ignore", "!secret.txt\n"},
        {"secret.txt", ""},
        {"sub/secret.txt", ""}},
       json::object(),
       {"secret.txt", "sub/secret.txt"}},
      {"ignored folder hides re-included file",
       {{".gitignore", "out/\n!out/keep.txt\n"}, {"out/keep.txt", ""}, {"out/other", ""}},
       json::object(),
       {}},
      {"search started inside an ignored folder",
       {{".gitignore", "out/\n!out/keep.txt\n"}, {"out/keep.txt", ""}, {"out/other", ""}},
       {{"path", "out"}},
       {"out/keep.txt", "out/other"}},
      {"escapes and trailing blanks",
       {{".gitignore", "\\#note\n\\!x\na\\ \nb   \n  \n"},
        {"#note", ""},
        {"!x", ""},
        {"a ", ""},
        {"b", ""},
        {"keep", ""}},
       json::object(),
       {"keep"}},
      {"CRLF lines",
       {{".gitignore", "*.log\r\n*.tmp\r\n"}, {"a.log", ""}, {"a.tmp", ""}, {"c", ""}},
       json::object(),
       {"c"}},
      {"double stars",
       {{".gitignore", "logs/**\n**/tmp\na**b\n[abc\n"},
        {"logs/x", ""},
        {"q/tmp", ""},
        {"axyb", ""},
        {"[abc", ""},
        {"keep", ""}},
       json::object(),
       {"keep"}},
      {"case sensitive",
       {{".gitignore", "README\n"}, {"readme", ""}},
       {{"ignoreCase", true}},
       {"readme"}},
      {"ancestors above the root",
       {{".gitignore", "*.gen\n"}, {"src/app/a.gen", ""}, {"src/app/b", ""}},
       {{"path", "src/app"}},
       {"src/app/b"}},
      {"off", {{".gitignore", "*\n"}, {"a", ""}}, {{"respectIgnore", false}}, {".gitignore", "a"}},
      {"ignore files listed when hidden shown",
       {{".gitignore", "a\n"}, {"a", ""}, {"b", ""}},
       {{"includeHidden", true}},
       {".gitignore", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(c.files);
    json args = c.args;
    const bool off = args.value("respectIgnore", true) == false;
    args.erase("respectIgnore");
    json doc;
    if (off) {
      auto o = SearchOptions::from_json(args);
      WorkspaceFs wfs(t.root);
      doc = *search(wfs, *o, allow_all(), {});
    } else {
      doc = t.search_with(args, allow_all());
    }
    EXPECT_EQ(paths(doc), c.listed);
  }
}

TEST(IgnoreFiles, ProblemsAreReportedAndTheSearchGoesOn) {
  Tree t({{".gitignore", "a\nb\nsrc/{a,b\n*.tmp\n"},
          {"x.tmp", ""},
          {"keep", ""},
          {"sub/.ignore", std::string(20, 'x')},
          {"bin/.gitignore", std::string("\0", 1)},
          {"dir/.gitignore/", ""},
          {"dir/f", ""}});
  auto doc = t.search_with({{"maxFileBytes", 19}}, allow_all());
  EXPECT_EQ(paths(doc), (std::vector<std::string>{"dir/f", "keep"}));
  std::map<std::string, std::string> skips;
  for (const auto& s : doc["skipped"]) {
    skips[s["path"].get<std::string>()] =
        s["code"].get<std::string>() + " " + s["message"].get<std::string>();
  }
  EXPECT_EQ(skips[".gitignore"],
            "ignore_invalid line 3: error parsing glob 'src/{a,b': unclosed alternate group; "
            "missing '}' (maybe escape '{' with '[{]'?)");
  EXPECT_EQ(skips["sub/.ignore"], "read_too_large sub/.ignore is 20 bytes (limit 19)");
  EXPECT_EQ(skips["bin/.gitignore"], "binary_file NUL bytes; not searched as text");
  EXPECT_EQ(skips["dir/.gitignore"].substr(0, 14), "path_not_file ");
  EXPECT_FALSE(doc["complete"].get<bool>());
}

TEST(IgnoreFiles, RefusedIgnoreFilesAreOnlyCounted) {
  Tree t({{".gitignore", "a\n"}, {"a", ""}});
  const AuthorityCheck no_ignore = [](AccessKind,
                                      std::string_view p) -> std::expected<bool, SearchError> {
    return p != ".gitignore";
  };
  auto doc = t.search_with(json::object(), no_ignore);
  EXPECT_EQ(paths(doc), (std::vector<std::string>{"a"}));
  EXPECT_EQ(doc["filteredByReason"]["unauthorized_ignore"], 1);
  EXPECT_TRUE(doc["complete"].get<bool>());
  const AuthorityCheck failing = [](AccessKind,
                                    std::string_view p) -> std::expected<bool, SearchError> {
    if (p == ".ignore") {
      return std::unexpected(SearchError::make("scope_broken", "no answer"));
    }
    return true;
  };
  auto failed = t.search_with(json::object(), failing);
  EXPECT_EQ(failed["skipped"].dump(),
            R"([{"code":"scope_broken","message":"no answer","path":"."}])");
  EXPECT_EQ(failed["filteredByReason"]["unauthorized_ignore"], 1);
}

}  // namespace
}  // namespace workspace_fs::search
