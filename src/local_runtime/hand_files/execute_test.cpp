#include "local_runtime/hand_files/execute.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"
#include "workspace_fs/scope.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

using Execute = HandFixture;

TEST_F(Execute, RefusesNamesThatAreNoFileTools) {
  const json bad_scope = {{"orreryWorkspaceScope", nullptr}};
  for (const char* name :
       {"list_dir", "read_file", "write_file", "replace_text", "list_files", "read_project_rules",
        "exec", "no_such_tool", "STAT_PATH", "Read_Bytes", "read_bytes "}) {
    SCOPED_TRACE(name);
    for (const hand::Authority* authority : {&authority_, static_cast<hand::Authority*>(nullptr)}) {
      EXPECT_TRUE(refused(run(name, bad_scope, authority), "tool_unknown",
                          "not a WorkspaceFs Dezi adapter"));
    }
  }
}

TEST_F(Execute, FileWatchNeedsTheOwnerFacadeWhateverTheAuthority) {
  for (const hand::Authority* authority : {&authority_, static_cast<hand::Authority*>(nullptr)}) {
    EXPECT_TRUE(refused(run("file_watch", json::object(), authority), "owner_required",
                        "file_watch requires the asynchronous run/lease execution facade"));
  }
}

TEST_F(Execute, WithoutAuthorityOnlyReadImageRuns) {
  put("a.txt", "abc");
  put("p.png", std::string("\x89PNG\r\n\x1a\n", 8) + "xy");
  const json bad = {{"orreryWorkspaceScope", nullptr}};  // and no path
  for (const char* tool :
       {"stat_path", "read_bytes", "write_bytes", "read_pdf", "read_document", "mkdir", "copy",
        "move_path", "remove", "apply_patch", "read_notebook", "insert_notebook_cell",
        "replace_notebook_cell", "delete_notebook_cell"}) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(refused(run(tool, bad, nullptr), "permission_denied",
                        "this file operation requires explicit handPermissions; legacy "
                        "read/write does not grant it"));
  }
  auto image = run("read_image", json{{"path", "p.png"}}, nullptr);
  ASSERT_TRUE(image.has_value()) << image.error().display();
  EXPECT_EQ((*image)["bytes"], 10);
  // Still confined: the plain resolution refuses "..".
  EXPECT_TRUE(refused(run("read_image", json{{"path", "../outside/p.png"}}, nullptr), "path_escape",
                      "parent traversal is outside this file grant"));
}

TEST_F(Execute, ScopeIsReadWheneverTheKeyIsPresent) {
  put("a.txt", "abc");
  // A null scope is refused before the path is read.
  EXPECT_TRUE(refused(run("read_bytes", json{{"orreryWorkspaceScope", nullptr}}),
                      "workspace_scope_invalid", "workspaceScope must be an object"));
  // Write patterns are fine for the file tools.
  auto ok = run("read_bytes", json{{"path", "a.txt"}, {"orreryWorkspaceScope", scope()}});
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  // Arguments that are not an object carry no scope; the path read fails first.
  EXPECT_TRUE(
      refused(run("read_bytes", json::array({1})), "args_invalid", "path must be a string"));
}

TEST(EffectiveLimits, SmallerOfScopeAndIssuedFieldByField) {
  workspace_fs::WorkspaceScope scope = workspace_fs::WorkspaceScope::workspace_root(true);
  scope.max_read_bytes = 50;
  EXPECT_EQ(effective_limits(nullptr, std::nullopt), std::nullopt);
  EXPECT_EQ(effective_limits(nullptr, FileToolLimits{0, 1, 2}), (FileToolLimits{0, 1, 2}));
  EXPECT_EQ(effective_limits(&scope, std::nullopt), (FileToolLimits{50, 2097152, 500}));
  EXPECT_EQ(effective_limits(&scope, FileToolLimits{100, 10, 5}), (FileToolLimits{50, 10, 5}));
}

TEST_F(Execute, ArgumentsAreReadInOrderBeforeThePathCheck) {
  const hand::Authority deny_all = with_grant(
      grant(orrery_protocol::hand::Capability::FileRead, hand::Policy::Deny, root_.string()));
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const char* message;
  };
  const Case cases[] = {
      {"path missing", "read_bytes", json::object(), "path must be a string"},
      {"path a number", "stat_path", json{{"path", 5}}, "path must be a string"},
      {"follow not boolean", "stat_path", json{{"path", "a"}, {"followSymlinks", "true"}},
       "followSymlinks must be boolean"},
      {"copy without from", "copy", json::object(), "from must be a string"},
      {"copy without to", "copy", json{{"from", "a"}}, "to must be a string"},
      {"overwrite null", "move_path", json{{"from", "a"}, {"to", "b"}, {"overwrite", nullptr}},
       "overwrite must be boolean"},
      {"recursive string", "remove", json{{"path", "a"}, {"recursive", "yes"}},
       "recursive must be boolean"},
      {"patch a number", "apply_patch", json{{"patch", 3}}, "patch must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(refused(run(c.tool, c.args, &deny_all), "args_invalid", c.message));
  }
  // An unauthorised path is reported before a bad argument of the tool itself.
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "a"}, {"offset", -1}}, &deny_all),
                      "permission_denied",
                      "file resource is outside the granted capability or scope"));
}

// Paths that try to leave the workspace, and how each layer refuses them.
TEST_F(Execute, ContainmentAttackTable) {
  dir_.write("outside/secret.txt", "secret");
  put("inside.txt", "inside");
  fs::create_symlink(dir_.path() / "outside", root_ / "out");
  fs::create_symlink(dir_.path() / "outside" / "secret.txt", root_ / "outfile");
  const std::string outside_abs = (dir_.path() / "outside" / "secret.txt").string();
  // An authority that also grants the folder beside the workspace: only the workspace layer and
  // the scope stand between the call and the outside.
  hand::Authority wide = authority_;
  for (auto* layer : {&wide.device, &wide.binding}) {
    layer->grants.push_back(grant(orrery_protocol::hand::Capability::FileRead, hand::Policy::Allow,
                                  dir_.path().string()));
    layer->grants.push_back(grant(orrery_protocol::hand::Capability::FileWrite, hand::Policy::Allow,
                                  dir_.path().string()));
  }
  const char* kDenied = "file resource is outside the granted capability or scope";
  const char* kParent = "parent traversal is outside this file grant";
  const char* kOutside = "path is outside the Dezi workspace";
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const hand::Authority* authority;
    const char* code;
    std::string message;  // empty: only the code is checked
  };
  const json with_scope = scope();
  const Case cases[] = {
      {"dot-dot out", "read_bytes", json{{"path", "../outside/secret.txt"}}, &authority_,
       "path_escape", kParent},
      {"dot-dot staying inside", "read_bytes", json{{"path", "sub/../inside.txt"}}, &authority_,
       "path_escape", kParent},
      {"dot-dot without follow", "mkdir", json{{"path", "a/../b"}}, &authority_, "path_escape",
       kParent},
      {"absolute outside", "read_bytes", json{{"path", outside_abs}}, &authority_,
       "permission_denied", kDenied},
      {"link folder out", "read_bytes", json{{"path", "out/secret.txt"}}, &authority_,
       "permission_denied", kDenied},
      {"final link out", "write_bytes", json{{"path", "outfile"}, {"bytes", {1}}}, &authority_,
       "permission_denied", kDenied},
      {"mkdir below link out", "mkdir", json{{"path", "out/new"}}, &authority_, "permission_denied",
       kDenied},
      {"absolute outside, scope", "read_bytes",
       json{{"path", outside_abs}, {"orreryWorkspaceScope", with_scope}}, &wide, "path_escape",
       kOutside},
      {"link out, scope", "read_bytes",
       json{{"path", "out/secret.txt"}, {"orreryWorkspaceScope", with_scope}}, &wide, "path_escape",
       kOutside},
      {"link out, no scope", "read_bytes", json{{"path", "out/secret.txt"}}, &wide, "path_escape",
       ""},
      {"final link out, no scope", "write_bytes", json{{"path", "outfile"}, {"bytes", {1}}}, &wide,
       "path_escape", ""},
      {"copy out", "copy", json{{"from", "inside.txt"}, {"to", "out/copied"}}, &authority_,
       "permission_denied", kDenied},
      {"move out, no scope", "move_path", json{{"from", "inside.txt"}, {"to", "out/moved"}}, &wide,
       "path_escape", ""},
      {"interior NUL then dot-dot", "write_bytes",
       json{{"path", std::string("inside.txt\0/../../outside/secret.txt", 37)}, {"bytes", {1}}},
       &wide, "path_escape", kParent},
      {"interior NUL", "write_bytes",
       json{{"path", std::string("inside.txt\0x", 12)}, {"bytes", {1}}}, &wide, "invalid_path", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.tool, c.args, c.authority);
    ASSERT_FALSE(r.has_value()) << r->dump();
    EXPECT_EQ(r.error().code, c.code) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_EQ(dir_.read("outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "copied"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "moved"));
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "new"));
  EXPECT_EQ(get("inside.txt"), "inside");
}

// A folder swapped for a link to the outside after the path check passed is not followed: the
// operation resolves the path again beneath the root.
TEST_F(Execute, SwapAfterTheCheckIsNotFollowed) {
  fs::create_directories(root_ / "sub");
  const CallerHook swap = [&](orrery_protocol::hand::Capability, std::string_view,
                              const fs::path&) -> std::expected<void, HandFileError> {
    fs::remove_all(root_ / "sub");
    fs::create_directory_symlink(dir_.path() / "outside", root_ / "sub");
    return {};
  };
  auto r = run("write_bytes", json{{"path", "sub/planted"}, {"bytes", {1, 2}}}, &authority_,
               std::nullopt, swap);
  ASSERT_FALSE(r.has_value()) << r->dump();
  EXPECT_EQ(r.error().code, "path_escape");
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "planted"));
}

TEST_F(Execute, ScopeDecidesRequestedAndResolvedPaths) {
  put("docs/a.txt", "a");
  put("secret/k.txt", "k");
  fs::create_symlink("../secret/k.txt", root_ / "docs" / "alias");
  const json read_docs = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"docs/**"}}, {"deny", {"secret/**"}}};
  auto with = [&](json args) {
    args["orreryWorkspaceScope"] = read_docs;
    return args;
  };
  EXPECT_TRUE(run("read_bytes", with({{"path", "docs/a.txt"}})).has_value());
  EXPECT_TRUE(refused(run("read_bytes", with({{"path", "secret/k.txt"}})), "workspace_scope_denied",
                      "secret/k.txt is denied by the issued Workspace scope"));
  // Allowed as requested, denied where the link leads.
  EXPECT_TRUE(refused(run("read_bytes", with({{"path", "docs/alias"}})), "workspace_scope_denied",
                      "secret/k.txt is denied by the issued Workspace scope"));
  EXPECT_TRUE(refused(run("write_bytes", with({{"path", "docs/a.txt"}, {"bytes", {1}}})),
                      "workspace_scope_outside",
                      "docs/a.txt is outside the issued Workspace scope"));
  EXPECT_EQ(get("docs/a.txt"), "a");
}

TEST_F(Execute, AuthorityAskAndDenyKeepTheirCodes) {
  put("a.txt", "a");
  const auto ask = with_grant(
      grant(orrery_protocol::hand::Capability::FileRead, hand::Policy::Ask, root_.string()));
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "a.txt"}}, &ask), "authorization_required",
                      "file operation requires authorization; no approval has been supplied"));
  const auto deny = with_grant(
      grant(orrery_protocol::hand::Capability::FileWrite, hand::Policy::Deny, root_.string()));
  EXPECT_TRUE(run("read_bytes", json{{"path", "a.txt"}}, &deny).has_value());
  EXPECT_TRUE(refused(run("mkdir", json{{"path", "d"}}, &deny), "permission_denied",
                      "file resource is outside the granted capability or scope"));
  EXPECT_FALSE(exists("d"));
}

TEST_F(Execute, CallerHookSeesEveryAdmittedPathAndMayRefuse) {
  put("a.txt", "a");
  std::vector<std::string> seen;
  const CallerHook hook = [&](orrery_protocol::hand::Capability capability,
                              std::string_view requested,
                              const fs::path& resolved) -> std::expected<void, HandFileError> {
    seen.push_back(std::string(hand::name_of(capability)) + " " + std::string(requested) + " " +
                   resolved.filename().string());
    if (requested == "blocked") {
      return std::unexpected(HandFileError::make("hook_refused", "no"));
    }
    return {};
  };
  ASSERT_TRUE(run("read_bytes", json{{"path", "a.txt"}}, &authority_, std::nullopt, hook));
  EXPECT_TRUE(refused(run("mkdir", json{{"path", "blocked"}}, &authority_, std::nullopt, hook),
                      "hook_refused", "no"));
  EXPECT_FALSE(exists("blocked"));
  // Never asked when the authority refuses first.
  const auto deny = with_grant(
      grant(orrery_protocol::hand::Capability::FileRead, hand::Policy::Deny, root_.string()));
  EXPECT_FALSE(run("read_bytes", json{{"path", "a.txt"}}, &deny, std::nullopt, hook));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"file_read a.txt a.txt", "file_write blocked blocked"}));
}

TEST(HandFileError, DisplayAndConversions) {
  const auto fs_error = workspace_fs::FsError::from_errno(EIO, "/w/f");
  const auto converted = HandFileError::from(fs_error);
  EXPECT_EQ(converted.code, "io");
  EXPECT_TRUE(converted.message.ends_with(" (/w/f)")) << converted.message;
  EXPECT_EQ(converted.display(), "io: " + converted.message);
  const auto permission = hand::make_permission_error(
      hand::PermissionErrorCode::AuthorizationRequired, "needs approval");
  EXPECT_EQ(HandFileError::from(permission),
            HandFileError::make("authorization_required", "needs approval"));
}

}  // namespace
}  // namespace local_runtime::hand_files::test

namespace local_runtime::hand_files::test {
namespace {

// The workspace trims white space around a path before it acts; the checks judge that same path.
TEST_F(Execute, BlanksAroundAPathDoNotSlipPastTheChecks) {
  put("secret/k.txt", "k");
  const auto deny = with_grant(grant(orrery_protocol::hand::Capability::FileRead,
                                     hand::Policy::Deny, (root_ / "secret").string()));
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", " secret/k.txt"}}, &deny),
                      "permission_denied",
                      "file resource is outside the granted capability or scope"));
  const json s = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"deny", {"secret/**"}}};
  auto scoped = run("read_bytes", json{{"path", "secret/k.txt\n"}, {"orreryWorkspaceScope", s}});
  ASSERT_FALSE(scoped.has_value()) << scoped->dump();
  EXPECT_EQ(scoped.error().code, "workspace_scope_denied");
  const auto no_write =
      with_grant(grant(orrery_protocol::hand::Capability::FileWrite, hand::Policy::Deny,
                       (root_ / "secret" / "k.txt").string()));
  EXPECT_TRUE(refused(run("remove", json{{"path", " secret "}, {"recursive", true}}, &no_write),
                      "permission_denied",
                      "file resource is outside the granted capability or scope"));
  EXPECT_TRUE(exists("secret/k.txt"));
  auto ok = run("read_bytes", json{{"path", " secret/k.txt "}});
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ((*ok)["path"], " secret/k.txt ");
}

}  // namespace
}  // namespace local_runtime::hand_files::test
