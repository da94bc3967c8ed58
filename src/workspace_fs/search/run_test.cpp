#include "workspace_fs/search/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs::search {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SearchRun : public ::testing::Test {
protected:
  SearchRun() {
    fs::create_directories(tmp_.path() / "ws");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }

  void write(const std::string& rel, std::string_view content) const {
    tmp_.write("ws/" + rel, content);
  }
  void mkdir(const std::string& rel) const { fs::create_directories(root_ / rel); }

  // Runs a search; `tweak` may change the validated options (the caller-lowered limits).
  std::expected<json, SearchError> run(const json& args,
                                       const AuthorityCheck& check = allow_all(),
                                       const CancelHook& cancel = {},
                                       std::uint64_t max_entries = 500) const {
    auto o = SearchOptions::from_json(args);
    EXPECT_TRUE(o.has_value()) << (o ? "" : o.error().message);
    if (!o) {
      return std::unexpected(o.error());
    }
    o->max_directory_entries = max_entries;
    WorkspaceFs wfs(root_);
    return search(wfs, *o, check, cancel);
  }

  json ok(const json& args) const {
    auto r = run(args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : json();
  }

  static AuthorityCheck allow_all() {
    return [](AccessKind, std::string_view) -> std::expected<bool, SearchError> { return true; };
  }

  static std::vector<std::string> paths(const json& doc) {
    std::vector<std::string> out;
    for (const auto& m : doc["matches"]) {
      out.push_back(m["path"].get<std::string>());
    }
    return out;
  }

  orrery_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(SearchRun, EmptyWorkspaceGivesTheShortDocument) {
  for (const auto& args : {json::object(), json{{"path", ""}}, json{{"path", "."}}}) {
    EXPECT_EQ(
        ok(args).dump(),
        R"({"complete":true,"matches":[],"path":".","scannedFiles":0,"tool":"search_files"})");
  }
}

TEST_F(SearchRun, RootFailures) {
  mkdir("docs");
  struct Case {
    std::string_view name;
    json args;
    AuthorityCheck check;
    std::string_view code;
    std::string_view message;
  };
  const AuthorityCheck refuse =
      [](AccessKind, std::string_view) -> std::expected<bool, SearchError> { return false; };
  const AuthorityCheck fail = [](AccessKind, std::string_view) -> std::expected<bool, SearchError> {
    return std::unexpected(SearchError::make("workspace_scope_outside", "nope"));
  };
  const Case cases[] = {
      {"outside",
       {{"path", "/"}},
       allow_all(),
       "path_escape",
       "absolute path is outside the authorized workspace (/)"},
      {"climbs",
       {{"path", "../x"}},
       allow_all(),
       "path_escape",
       "path escapes the authorized workspace (../x)"},
      {"refused",
       {{"path", "../x"}},
       refuse,
       "permission_denied",
       "search root is outside read/list authority"},
      {"check error", {{"path", "docs"}}, fail, "workspace_scope_outside", "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.args, c.check);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST_F(SearchRun, MissingRootIsAnIncompleteSearch) {
  const auto r = ok({{"path", "gone"}});
  EXPECT_EQ(r["complete"], false);
  EXPECT_TRUE(r["matches"].empty());
  ASSERT_EQ(r["skipped"].size(), 1U);
  EXPECT_EQ(r["skipped"][0]["code"], "filesystem_error");
}

TEST_F(SearchRun, ListsInUtf16OrderAndWalksFoldersInPlace) {
  for (const auto* n : {"b", "B", "a.txt", "\xC3\x84", "ab"}) {
    write(n, "x");
  }
  write("a/inner", "x");
  EXPECT_EQ(paths(ok({})),
            (std::vector<std::string>{"B", "a/inner", "a.txt", "ab", "b", "\xC3\x84"}));
  EXPECT_EQ(ok({{"path", "a/"}})["path"], "a");
}

TEST_F(SearchRun, ContentMatchesAndLines) {
  write("t.txt", "a\r\nb\rc\n");
  write("long.txt", std::string(401, 'q') + "\n" + std::string(400, 'q'));
  write("empty.txt", "");
  write("u.txt", "\xF0\x9F\x98\x80x\n");
  auto doc = ok({{"pattern", "^$"}, {"glob", "*.txt"}});
  EXPECT_EQ(doc["matches"].dump(), R"([{"column":1,"line":1,"path":"empty.txt","text":""},)"
                                   R"({"column":1,"line":4,"path":"t.txt","text":""},)"
                                   R"({"column":1,"line":2,"path":"u.txt","text":""}])");
  doc = ok({{"pattern", "q"}});
  ASSERT_EQ(doc["matches"].size(), 2U);
  EXPECT_EQ(doc["matches"][0]["textTruncated"], true);
  EXPECT_EQ(doc["matches"][0]["text"].get<std::string>().size(), 400U);
  EXPECT_FALSE(doc["matches"][1].contains("textTruncated"));
  EXPECT_EQ(ok({{"pattern", "x"}})["matches"][0]["column"], 3);
}

TEST_F(SearchRun, OutputModes) {
  write("a.txt", "hit\nhit\nmiss\nhit\n");
  write("b.txt", "miss\n");
  auto files = ok({{"pattern", "hit"}, {"outputMode", "files"}});
  EXPECT_EQ(files["matches"].dump(), R"([{"path":"a.txt"}])");
  EXPECT_FALSE(files.contains("totalMatches"));
  auto count = ok({{"pattern", "hit"}, {"outputMode", "count"}});
  EXPECT_EQ(count["matches"].dump(), R"([{"count":3,"path":"a.txt"}])");
  EXPECT_EQ(count["totalMatches"], 3);
  EXPECT_EQ(ok({{"pattern", "zzz"}, {"outputMode", "count"}})["totalMatches"], 0);
}

TEST_F(SearchRun, MultilineCreditsTheStartingLine) {
  write("m.txt", "one\ntwo a\nb three\nfour\n");
  auto doc = ok({{"pattern", "a\\nb"}, {"multiline", true}});
  EXPECT_EQ(doc["matches"].dump(), R"([{"column":5,"line":2,"path":"m.txt","text":"two a"}])");
  doc = ok({{"pattern", "^t"}, {"multiline", true}});
  ASSERT_EQ(doc["matches"].size(), 1U);
  EXPECT_EQ(doc["matches"][0]["line"], 2);
  doc = ok({{"pattern", "(?=[\\s\\S]*four)e"}, {"multiline", true}});
  ASSERT_EQ(doc["matches"].size(), 2U);
  EXPECT_EQ(doc["matches"][1]["line"], 3);
}

TEST_F(SearchRun, StopRules) {
  write("two/f.txt", "x\nx\n");
  for (const auto* n : {"1", "2", "3", "4", "5"}) {
    write(std::string("d/") + n, "x");
  }
  write("deep/sub/z", "x");
  struct Case {
    std::string_view name;
    json args;
    std::size_t matches;
    std::string_view stop_path;
    std::string_view code;
  };
  const Case cases[] = {
      {"match limit in a file",
       {{"pattern", "x"}, {"limit", 1}, {"path", "two"}},
       1,
       "two/f.txt",
       "match_limit"},
      {"match limit between files", {{"pattern", "x"}, {"limit", 1}}, 1, "d", "match_limit"},
      {"match limit listing", {{"path", "d"}, {"limit", 2}}, 2, "d", "match_limit"},
      {"file limit", {{"pattern", "x"}, {"path", "d"}, {"maxFiles", 2}}, 2, "d", "file_limit"},
      {"output limit listing", {{"path", "d"}, {"maxOutputBytes", 30}}, 2, "d", "output_limit"},
      {"output limit scan", {{"pattern", "x"}, {"path", "two"}, {"maxOutputBytes", 50}}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = ok(c.args);
    EXPECT_EQ(doc["matches"].size(), c.matches);
    if (c.code.empty()) {
      continue;
    }
    EXPECT_FALSE(doc["complete"].get<bool>());
    ASSERT_TRUE(doc.contains("skipped"));
    const auto& last = doc["skipped"].back();
    EXPECT_EQ(last["path"], c.stop_path);
    EXPECT_EQ(last["code"], c.code);
    EXPECT_EQ(last["message"], "search stopped: " + std::string(c.code));
  }
  // The limit reached with the very last line is no stop.
  auto exact = ok({{"pattern", "x"}, {"path", "d"}, {"limit", 5}});
  EXPECT_TRUE(exact["complete"].get<bool>());
  auto depth = ok({{"path", "deep"}, {"maxDepth", 1}});
  EXPECT_EQ(
      depth["skipped"].dump(),
      R"([{"code":"depth_limit","message":"directory depth limit reached","path":"deep/sub"}])");
}

TEST_F(SearchRun, DirectoryEntryCapKeepsSmallestNames) {
  for (const auto* n : {"e", "a", "d", "b", "c"}) {
    write(n, "x");
  }
  auto r = run(json::object(), allow_all(), {}, 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(paths(*r), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(
      (*r)["skipped"].dump(),
      R"([{"code":"directory_incomplete","message":"more than 3 entries; narrow the search or list this folder directly","path":"."}])");
}

TEST_F(SearchRun, SkipRecordsAreCappedAndCounted) {
  for (int n : {20, 21, 25}) {
    SCOPED_TRACE(n);
    fs::remove_all(root_ / "bin");
    for (int i = 0; i < n; ++i) {
      write("bin/" + std::to_string(100 + i), std::string("a\0b", 3));
    }
    auto doc = ok({{"pattern", "a"}, {"path", "bin"}});
    EXPECT_EQ(doc["skipped"].size(), 20U);
    EXPECT_FALSE(doc["complete"].get<bool>());
    EXPECT_EQ(doc.contains("skippedTotal"), n > 20);
    if (n > 20) {
      EXPECT_EQ(doc["skippedTotal"], n);
      EXPECT_EQ(doc["skippedByCode"]["binary_file"], n);
    }
  }
}

TEST_F(SearchRun, ReadRefusals) {
  write("bin", std::string("x\0", 2));
  write("latin", "caf\xE9 x");
  write("big", std::string(20, 'x'));
  fs::create_directory_symlink(root_ / "sub", root_ / "link");
  write("sub/x", "x");
  auto doc = ok({{"pattern", "x"}, {"maxFileBytes", 10}, {"maxDepth", 1}});
  json by_path;
  for (const auto& s : doc["skipped"]) {
    by_path[s["path"].get<std::string>()] =
        s["code"].get<std::string>() + ": " + s["message"].get<std::string>();
  }
  EXPECT_EQ(by_path["bin"], "binary_file: NUL bytes; not searched as text");
  EXPECT_EQ(by_path["latin"], "invalid_utf8: file is not valid UTF-8; no transcoding performed");
  EXPECT_EQ(by_path["big"], "read_too_large: big is 20 bytes (limit 10)");
  EXPECT_EQ(by_path["link"].get<std::string>().substr(0, 15), "path_not_file: ");
  EXPECT_EQ(doc["scannedFiles"], 4);
  EXPECT_EQ(paths(ok({{"path", "."}, {"maxDepth", 1}, {"glob", "link"}})),
            (std::vector<std::string>{"link"}));
}

TEST_F(SearchRun, HiddenVcsAndFilters) {
  write(".git/config", "x");
  write(".github/w", "x");
  write(".env", "x");
  write("docs/a.md", "x");
  write("docs/b.txt", "x");
  write("docs/sub/c.md", "x");
  auto doc = ok({});
  EXPECT_EQ(doc["excludedDirectories"], 1);
  EXPECT_EQ(paths(doc), (std::vector<std::string>{".env", ".github/w", "docs/a.md", "docs/b.txt",
                                                  "docs/sub/c.md"}));
  doc = ok({{"includeHidden", false}, {"includeVcs", true}});
  EXPECT_EQ(paths(doc),
            (std::vector<std::string>{".git/config", "docs/a.md", "docs/b.txt", "docs/sub/c.md"}));
  EXPECT_EQ(doc["filteredByReason"].dump(), R"({"hidden":2})");
  EXPECT_EQ(
      doc["limits"].dump(),
      R"({"maxDirectoryEntries":500,"maxFileBytes":1048576,"maxFiles":5000,"maxOutputBytes":1048576})");
  EXPECT_EQ(paths(ok({{"pathGlob", "docs/*.md"}})), (std::vector<std::string>{"docs/a.md"}));
  EXPECT_EQ(paths(ok({{"glob", "*.md"}})),
            (std::vector<std::string>{"docs/a.md", "docs/sub/c.md"}));
  EXPECT_EQ(paths(ok({{"path", ".git"}})), (std::vector<std::string>{".git/config"}));
}

TEST_F(SearchRun, ContextGroups) {
  std::string text;
  for (int i = 1; i <= 10; ++i) {
    text += (i == 3 || i == 5 || i == 6) ? "hit\n" : "line\n";
  }
  write("c.txt", text);
  auto doc = ok({{"pattern", "hit"}, {"beforeContext", 1}, {"afterContext", 1}});
  ASSERT_EQ(doc["files"].size(), 1U);
  const auto& groups = doc["files"][0]["groups"];
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0]["startLine"], 2);
  ASSERT_EQ(groups[0]["lines"].size(), 6U);
  EXPECT_EQ(groups[0]["lines"][1].dump(),
            R"({"line":3,"matched":true,"text":"hit","textTruncated":false})");
  EXPECT_EQ(groups[0]["lines"][2]["matched"], false);
  auto tight = ok({{"pattern", "hit"}, {"includeHidden", true}});
  EXPECT_EQ(tight["files"][0]["groups"].size(), 2U);
}

TEST_F(SearchRun, AuthorityAndCancel) {
  write("a/x", "x");
  write("b/secret", "x");
  const AuthorityCheck scoped = [](AccessKind,
                                   std::string_view p) -> std::expected<bool, SearchError> {
    if (p.starts_with("b")) {
      return std::unexpected(SearchError::make("workspace_scope_denied", "denied"));
    }
    return true;
  };
  auto doc = run({{"includeHidden", true}}, scoped);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(paths(*doc), (std::vector<std::string>{"a/x"}));
  EXPECT_EQ((*doc)["filteredByReason"]["unauthorized"], 1);
  const AuthorityCheck broken = [](AccessKind,
                                   std::string_view p) -> std::expected<bool, SearchError> {
    if (p == "a/x") {
      return std::unexpected(SearchError::make("boom", "check failed"));
    }
    return true;
  };
  auto failed = run(json::object(), broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "boom");

  int polls = 0;
  const CancelHook after_two = [&] { return ++polls > 2; };
  auto canceled = run(json::object(), allow_all(), after_two);
  ASSERT_TRUE(canceled.has_value());
  EXPECT_TRUE(paths(*canceled).empty());
  EXPECT_EQ((*canceled)["skipped"].dump(),
            R"([{"code":"canceled","message":"search stopped: canceled","path":"."}])");
}

TEST_F(SearchRun, RefusedMatchStillBuildsContextAndStopsAgain) {
  write("f", "hit\nhit\n");
  auto doc = ok({{"pattern", "hit"}, {"maxOutputBytes", 60}});
  EXPECT_EQ(doc["matches"].size(), 1U);
  EXPECT_EQ(doc["skipped"].dump(),
            R"([{"code":"output_limit","message":"search stopped: output_limit","path":"f"},)"
            R"({"code":"output_limit","message":"search stopped: output_limit","path":"f"}])");
  EXPECT_EQ(doc["files"].dump(), R"([{"groups":[{"lines":[],"startLine":1}],"path":"f"}])");
}

TEST_F(SearchRun, CancelWhileReadingStopsTheSearch) {
  write("f", "x");
  write("g", "x");
  int polls = 0;
  // Polls: walk start, after the two listed items, before "f", then the read's first chunk.
  const CancelHook at_read = [&] { return ++polls == 5; };
  auto doc = run({{"pattern", "x"}}, allow_all(), at_read);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["skipped"].dump(),
            R"([{"code":"canceled","message":"search canceled while reading","path":"f"}])");
  EXPECT_EQ((*doc)["scannedFiles"], 1);
}

TEST_F(SearchRun, NamesEndingInBlanksAreOpenedTrimmed) {
  write("a ", "x");
  write("b ", "x");
  write("b", "y");
  auto doc = ok({{"pattern", "[xy]"}});
  EXPECT_EQ(doc["matches"].dump(), R"([{"column":1,"line":1,"path":"b","text":"y"},)"
                                   R"({"column":1,"line":1,"path":"b ","text":"y"}])");
  EXPECT_EQ(
      doc["skipped"].dump(),
      R"([{"code":"path_not_found","message":"search_files target does not exist: a ","path":"a "}])");
}

TEST_F(SearchRun, NonUtf8NameIsReportedOnItsFolder) {
  write("docs/ok", "x");
  write(std::string("docs/bad\xFF"), "x");
  auto doc = ok({});
  EXPECT_EQ(paths(doc), (std::vector<std::string>{"docs/ok"}));
  EXPECT_EQ(
      doc["skipped"].dump(),
      R"([{"code":"filename_encoding","message":"non-UTF-8 file name omitted","path":"docs"}])");
}

TEST_F(SearchRun, RootThatIsAFile) {
  write("f", "x");
  auto doc = ok({{"path", "f"}, {"pattern", "x"}});
  EXPECT_TRUE(doc["matches"].empty());
  ASSERT_EQ(doc["skipped"].size(), 1U);
  EXPECT_EQ(doc["skipped"][0]["code"], "filesystem_error");
  EXPECT_EQ(doc["skipped"][0]["path"], "f");
}

}  // namespace
}  // namespace workspace_fs::search
