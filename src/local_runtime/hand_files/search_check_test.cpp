#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"
#include "local_runtime/hand_files/search.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;
using workspace_fs::ScopeAccess;

class SearchCheck : public HandFixture {
protected:
  SearchCheck() {
    put("sub/a.txt", "a");
    put("secret/k.txt", "k");
    dir_.write("outside/x.txt", "x");
    fs::create_symlink(dir_.path() / "outside", root_ / "out");
    fs::create_symlink("gone", root_ / "sub" / "dangling");
    fs::create_symlink("../secret/k.txt", root_ / "sub" / "alias");
  }
  [[nodiscard]] std::expected<void, HandFileError> check(
      ScopeAccess access,
      std::string_view path,
      const hand::Authority* authority,
      const workspace_fs::WorkspaceScope* scope = nullptr,
      const CallerHook* hook = nullptr) const {
    return search_resource_check(PathCheckContext{fs_, authority, scope, hook}, access, path);
  }
  [[nodiscard]] static workspace_fs::WorkspaceScope scope_of(const json& doc) {
    return *workspace_fs::WorkspaceScope::normalize(doc, {true, false});
  }
};

std::string outcome(const std::expected<void, HandFileError>& r) {
  return r ? "allowed" : r.error().display();
}

TEST_F(SearchCheck, EntriesWithoutAuthorityOrScope) {
  struct Case {
    ScopeAccess access;
    const char* path;
    std::string expected;
  };
  const Case cases[] = {
      {ScopeAccess::List, ".", "allowed"},
      {ScopeAccess::List, "sub", "allowed"},
      {ScopeAccess::Read, "sub/a.txt", "allowed"},
      {ScopeAccess::Read, "sub/dangling", "allowed"},
      {ScopeAccess::Read, "missing/file", "allowed"},
      {ScopeAccess::List, "sub/..", "path_escape: parent traversal is outside this file grant"},
      {ScopeAccess::List, "out",
       "path_escape: path resolves outside the authorized workspace via a link (out)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outcome(check(c.access, c.path, nullptr)), c.expected);
  }
}

TEST_F(SearchCheck, AuthorityJudgesTheEntryAndWhereItLeads) {
  const auto deny_secret = with_grant(grant(orrery_protocol::hand::Capability::FileRead,
                                            hand::Policy::Deny, (root_ / "secret").string()));
  const std::string denied =
      "permission_denied: file resource is outside the granted capability or scope";
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/a.txt", &deny_secret)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "secret/k.txt", &deny_secret)), denied);
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/alias", &deny_secret)), denied);
  const auto ask = with_grant(
      grant(orrery_protocol::hand::Capability::FileRead, hand::Policy::Ask, root_.string()));
  EXPECT_EQ(outcome(check(ScopeAccess::List, ".", &ask)),
            "authorization_required: file operation requires authorization; no approval has "
            "been supplied");
}

TEST_F(SearchCheck, ScopeIsAskedInTheEntrysModeForBothPaths) {
  const auto scope = scope_of(
      {{"schema", "orrery.workspace-scope.v1"}, {"read", {"sub/**"}}, {"deny", {"secret/**"}}});
  EXPECT_EQ(outcome(check(ScopeAccess::List, ".", &authority_, &scope)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::List, "sub", &authority_, &scope)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/a.txt", &authority_, &scope)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/alias", &authority_, &scope)),
            "workspace_scope_denied: secret/k.txt is denied by the issued Workspace scope");
  EXPECT_EQ(outcome(check(ScopeAccess::List, "secret", &authority_, &scope)),
            "workspace_scope_denied: secret is denied by the issued Workspace scope");
  put("other/b.txt", "b");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "other/b.txt", &authority_, &scope)),
            "workspace_scope_outside: other/b.txt is outside the issued Workspace scope");
  // An absolute path beside the workspace that the authority covers: the workspace's own
  // containment refuses it before the scope is asked.
  hand::Authority wide = authority_;
  wide.device.grants.push_back(grant(orrery_protocol::hand::Capability::FileRead,
                                     hand::Policy::Allow, dir_.path().string()));
  wide.binding.grants.push_back(grant(orrery_protocol::hand::Capability::FileRead,
                                      hand::Policy::Allow, dir_.path().string()));
  EXPECT_EQ(
      outcome(check(ScopeAccess::Read, (dir_.path() / "outside/x.txt").string(), &wide, &scope)),
      "path_escape: absolute path is outside the authorized workspace (" +
          (dir_.path() / "outside/x.txt").string() + ")");
  // When the workspace cannot resolve the entry at all, the scope step still keeps the search
  // inside the workspace.
  const std::string unresolvable = (dir_.path() / "outside").string() + std::string("/x\0y", 4);
  EXPECT_EQ(outcome(check(ScopeAccess::Read, unresolvable, &wide, &scope)),
            "path_escape: search resource is outside the Dezi workspace");
}

TEST_F(SearchCheck, CallerHookGetsAReadWithTheResolvedPath) {
  std::vector<std::string> seen;
  const CallerHook hook = [&](orrery_protocol::hand::Capability capability,
                              std::string_view requested,
                              const fs::path& resolved) -> std::expected<void, HandFileError> {
    seen.push_back(std::string(hand::name_of(capability)) + " " + std::string(requested) + " " +
                   resolved.lexically_relative(root_).string());
    if (requested == "sub/a.txt") {
      return std::unexpected(HandFileError::make("vcs_protected", "no"));
    }
    return {};
  };
  EXPECT_EQ(outcome(check(ScopeAccess::List, "sub", &authority_, nullptr, &hook)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/alias", &authority_, nullptr, &hook)), "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/dangling", &authority_, nullptr, &hook)),
            "allowed");
  EXPECT_EQ(outcome(check(ScopeAccess::Read, "sub/a.txt", &authority_, nullptr, &hook)),
            "vcs_protected: no");
  EXPECT_EQ(seen, (std::vector<std::string>{"file_read sub sub", "file_read sub/alias secret/k.txt",
                                            "file_read sub/dangling sub/dangling",
                                            "file_read sub/a.txt sub/a.txt"}));
}

}  // namespace
}  // namespace local_runtime::hand_files::test
