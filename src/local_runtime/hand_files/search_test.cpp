#include "local_runtime/hand_files/search.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

class SearchTool : public HandFixture {
protected:
  SearchTool() {
    put("a.txt", "needle one\n");
    put("sub/b.txt", "needle two\n");
    put("secret/c.txt", "needle three\n");
  }
  [[nodiscard]] std::expected<json, HandFileError> search(
      const json& args,
      std::optional<FileToolLimits> limits = std::nullopt,
      const hand::Authority* authority = nullptr,
      const CancelHook& cancel = {},
      const CallerHook& hook = {}) const {
    return execute_hand_search(fs_, args, authority == nullptr ? &authority_ : authority, limits,
                               hook, cancel);
  }
};

TEST_F(SearchTool, PatternAloneSearchesTheWholeWorkspace) {
  auto r = search({{"pattern", "needle"}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["path"], ".");
  EXPECT_EQ((*r)["complete"], true);
  EXPECT_EQ((*r)["matches"].size(), 3U);
  std::string keys;
  for (const auto& [key, value] : r->items()) {
    keys += key + ",";
  }
  EXPECT_EQ(keys, "complete,matches,path,scannedFiles,tool,");
}

TEST_F(SearchTool, IssuedLimitsAndScopeLowerTwoBounds) {
  struct Case {
    const char* name;
    json args;
    std::optional<FileToolLimits> limits;
    std::uint64_t file_bytes;
    std::uint64_t entries;
  };
  const json scope4096 = {{"schema", "orrery.workspace-scope.v1"},
                          {"read", {"**"}},
                          {"limits", {{"maxReadBytes", 4096}, {"maxListEntries", 100}}}};
  const json scope8192 = {{"schema", "orrery.workspace-scope.v1"},
                          {"read", {"**"}},
                          {"limits", {{"maxReadBytes", 8192}}}};
  const Case cases[] = {
      {"defaults", {{"maxFiles", 5000}}, std::nullopt, 1048576, 500},
      {"issued read limit",
       {{"maxFileBytes", 2097152}},
       FileToolLimits{1048576, 0, 500},
       1048576,
       500},
      {"scope limits",
       {{"maxFileBytes", 2097152}, {"orreryWorkspaceScope", scope4096}},
       std::nullopt,
       4096,
       100},
      {"argument already lower",
       {{"maxFileBytes", 1000}, {"orreryWorkspaceScope", scope8192}},
       std::nullopt,
       1000,
       500},
      {"issued below scope",
       {{"maxFiles", 1}, {"orreryWorkspaceScope", scope8192}},
       FileToolLimits{4096, 0, 50},
       4096,
       50},
      {"scope below issued",
       {{"maxFiles", 1}, {"orreryWorkspaceScope", scope4096}},
       FileToolLimits{8192, 0, 500},
       4096,
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = search(c.args, c.limits);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ((*r)["limits"]["maxFileBytes"], c.file_bytes);
    EXPECT_EQ((*r)["limits"]["maxDirectoryEntries"], c.entries);
  }
}

TEST_F(SearchTool, LimitsStopTheWalkAndSayWhich) {
  for (int i = 0; i < 150; ++i) {
    put("many/f" + std::to_string(1000 + i), "x");
  }
  put("big.txt", std::string(5000, 'n') + "needle\n");
  auto r = search({{"path", "."}, {"pattern", "needle"}, {"maxFiles", 5000}},
                  FileToolLimits{4096, 0, 100});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["complete"], false);
  std::map<std::string, std::string> skips;
  for (const auto& s : (*r)["skipped"]) {
    skips[s["code"]] = s["message"];
  }
  EXPECT_EQ(skips["directory_incomplete"],
            "more than 100 entries; narrow the search or list this folder directly");
  EXPECT_TRUE(skips.contains("read_too_large"));

  auto limited = search({{"pattern", "needle"}, {"limit", 1}});
  ASSERT_TRUE(limited.has_value()) << limited.error().display();
  EXPECT_EQ((*limited)["complete"], false);
  EXPECT_EQ((*limited)["matches"].size(), 1U);
  EXPECT_EQ((*limited)["skipped"].back()["code"], "match_limit");
  EXPECT_EQ((*limited)["skipped"].back()["message"], "search stopped: match_limit");

  auto canceled = search({{"pattern", "needle"}}, std::nullopt, nullptr, [] { return true; });
  ASSERT_TRUE(canceled.has_value()) << canceled.error().display();
  EXPECT_EQ((*canceled)["complete"], false);
  EXPECT_EQ((*canceled)["skipped"].back()["message"], "search stopped: canceled");
}

TEST_F(SearchTool, RefusalsInOrder) {
  const json writes = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"write", {"**"}}};
  EXPECT_TRUE(refused(search({{"pattern", "x"}, {"orreryWorkspaceScope", nullptr}}),
                      "workspace_scope_invalid", "workspaceScope must be an object"));
  EXPECT_TRUE(refused(search({{"pattern", "x"}, {"orreryWorkspaceScope", writes}}),
                      "workspace_scope_capability_mismatch",
                      "workspaceScope.write requires the lease write capability"));
  auto bad_pattern = search({{"pattern", "("}, {"orreryWorkspaceScope", nullptr}});
  ASSERT_FALSE(bad_pattern.has_value());
  EXPECT_EQ(bad_pattern.error().code, "search_pattern_invalid");
  EXPECT_TRUE(refused(search({{"ignoreCase", 1}, {"maxDepth", "x"}}), "args_invalid",
                      "ignoreCase must be boolean"));
  EXPECT_TRUE(refused(search({{"outputMode", "count"}}), "args_invalid",
                      "outputMode count needs a pattern"));
  // The same write scope is fine for a writing tool.
  EXPECT_TRUE(run("mkdir", json{{"path", "d"}, {"orreryWorkspaceScope", writes}}).has_value());
}

TEST_F(SearchTool, ScopeAndAuthorityDecideRootAndEntries) {
  const json sub_only = {{"schema", "orrery.workspace-scope.v1"}, {"read", {"sub/**"}}};
  EXPECT_TRUE(refused(search({{"path", "secret"}, {"orreryWorkspaceScope", sub_only}}),
                      "workspace_scope_outside", "secret is outside the issued Workspace scope"));
  const json deny_secret = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"deny", {"secret/**"}}};
  auto r = search({{"pattern", "needle"}, {"maxFiles", 10}, {"orreryWorkspaceScope", deny_secret}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["matches"].size(), 2U);
  EXPECT_GE((*r)["filteredByReason"]["unauthorized"].get<int>(), 1);

  const auto deny = with_grant(grant(orrery_protocol::hand::Capability::FileRead,
                                     hand::Policy::Deny, (root_ / "secret").string()));
  auto filtered = search({{"pattern", "needle"}}, std::nullopt, &deny);
  ASSERT_TRUE(filtered.has_value()) << filtered.error().display();
  EXPECT_EQ((*filtered)["matches"].size(), 2U);
  EXPECT_TRUE(refused(search({{"path", "secret"}}, std::nullopt, &deny), "permission_denied",
                      "file resource is outside the granted capability or scope"));
  // A caller hook's own refusal is no silent filter: it ends the search.
  const CallerHook hook = [](orrery_protocol::hand::Capability, std::string_view requested,
                             const fs::path&) -> std::expected<void, HandFileError> {
    if (requested == "sub/b.txt") {
      return std::unexpected(HandFileError::make("vcs_protected", "no"));
    }
    return {};
  };
  EXPECT_TRUE(refused(search({{"pattern", "needle"}}, std::nullopt, nullptr, {}, hook),
                      "vcs_protected", "no"));
}

TEST_F(SearchTool, FileToolEntryRunsWithoutAuthorityStillConfined) {
  auto r = run("search_files", json{{"pattern", "needle"}}, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["matches"].size(), 3U);
  EXPECT_TRUE(refused(run("search_files", json{{"path", "sub/.."}, {"pattern", "x"}}, nullptr),
                      "path_escape", "parent traversal is outside this file grant"));
  auto missing = run("search_files", json{{"path", "nothing"}}, nullptr);
  ASSERT_TRUE(missing.has_value()) << missing.error().display();
  EXPECT_EQ((*missing)["complete"], false);
  EXPECT_EQ((*missing)["skipped"][0]["code"], "filesystem_error");
  auto limited = run("search_files", json{{"pattern", "needle"}, {"maxFileBytes", 2097152}},
                     nullptr, FileToolLimits{4, 0, 500});
  ASSERT_TRUE(limited.has_value()) << limited.error().display();
  EXPECT_EQ((*limited)["limits"]["maxFileBytes"], 4);
}

}  // namespace
}  // namespace local_runtime::hand_files::test
