#include "orrery_protocol/hand/authorization.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A temporary directory holding a workspace "ws" (with "ws/sub") and an "outside" directory.
class AuthorityFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "authz-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl);
    ws_ = dir_ / "ws";
    fs::create_directories(ws_ / "sub");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "secret.txt") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  static Grant grant(Capability c, Policy p, std::vector<std::string> roots = {}) {
    Grant g;
    g.capability = c;
    g.policy = p;
    g.roots = std::move(roots);
    return g;
  }
  static Authority both(const std::vector<Grant>& grants) {
    return Authority{Permissions{grants}, Permissions{grants}, std::nullopt};
  }

  fs::path dir_;
  fs::path ws_;
};

TEST_F(AuthorityFiles, GateJudgesFileToolsThroughEveryLayer) {
  const std::string ws = ws_.string();
  const Authority writer = both({grant(Capability::FileWrite, Policy::Allow, {ws})});
  EXPECT_TRUE(writer.authorize("write_file", ws_, Json{{"path", "sub/new/file.txt"}}).has_value());

  Authority no_binding = writer;
  no_binding.binding = Permissions{};
  const auto denied = no_binding.authorize("write_file", ws_, Json{{"path", "sub/a.txt"}});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().code_text(), "permission_denied");
  EXPECT_EQ(denied.error().message,
            "write_file is outside the granted capability or resource scope");

  Authority asking{Permissions{{grant(Capability::FileWrite, Policy::Allow, {ws})}},
                   Permissions{{grant(Capability::FileWrite, Policy::Ask, {ws})}}, std::nullopt};
  const auto ask = asking.authorize("write_file", ws_, Json{{"path", "a.txt"}});
  ASSERT_FALSE(ask.has_value());
  EXPECT_EQ(ask.error().code_text(), "authorization_required");
  EXPECT_EQ(ask.error().message,
            "write_file requires authorization; no approval has been supplied");
  const Capability approved[] = {Capability::FileWrite};
  asking.approve(approved);
  EXPECT_TRUE(asking.authorize("write_file", ws_, Json{{"path", "a.txt"}}).has_value());
}

TEST_F(AuthorityFiles, GateRefusalTable) {
  const std::string ws = ws_.string();
  const Authority reader = both({grant(Capability::FileRead, Policy::Allow, {ws}),
                                 grant(Capability::FileWrite, Policy::Allow, {ws})});
  struct Case {
    std::string_view name;
    std::string_view tool;
    Json args;
    std::string_view code;  // empty: authorized
    std::string_view message;
  };
  const Case cases[] = {
      {"parent step", "read_file", Json{{"path", "../outside/secret.txt"}}, "path_escape",
       "parent traversal is outside this file grant"},
      {"absolute outside", "read_file", Json{{"path", (dir_ / "outside").string()}},
       "permission_denied", "read_file is outside the granted capability or resource scope"},
      {"number path is the root", "list_dir", Json{{"path", 5}}, "", ""},
      {"empty paths judged without path", "read_file", Json{{"paths", Json::array()}}, "", ""},
      {"paths entry not a string", "read_file", Json{{"paths", Json::array({"a", 1})}},
       "args_invalid", "batch path must be a string"},
      {"files entry without path", "write_file", Json{{"files", Json::array({Json::object()})}},
       "args_invalid", "batch path is required"},
      {"copy without to", "copy", Json{{"from", "a"}}, "args_invalid", "to is required"},
      {"move without from", "move_path", Json{{"to", "a"}}, "args_invalid", "from is required"},
      {"copy inside", "copy", Json{{"from", "a"}, {"to", "sub/b"}}, "", ""},
      {"http", "http_request", Json::object(), "network_resource_required",
       "the HTTP execution Owner authorizes the actual origin and transfer files"},
      {"browser", "browser_read", Json::object(), "browser_resource_required",
       "the browser execution Owner must resolve and authorize the actual handle resource"},
      {"desktop", "desktop_act", Json::object(), "desktop_resource_required",
       "the desktop execution Owner must resolve and authorize the actual effect resource"},
      {"extension", "code_query", Json::object(), "extension_resource_required",
       "the MCP execution Owner authorizes the configured server and actual tool/resource"},
      {"no capabilities", "hand_batch", Json::object(), "permission_denied",
       "this authorization only grants implemented file and process operations"},
      {"unknown tool", "nope", Json::object(), "permission_denied",
       "this authorization only grants implemented file and process operations"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = reader.authorize(c.tool, ws_, c.args);
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
  // With no path, a grant for any root suffices.
  const Authority elsewhere = both({grant(Capability::FileRead, Policy::Allow, {"/nonexistent"})});
  EXPECT_TRUE(elsewhere.authorize("read_file", ws_, Json{{"paths", Json::array()}}).has_value());
}

TEST_F(AuthorityFiles, ProcessExecutionNeedsFullTerminal) {
  Grant full = grant(Capability::ProcessExecute, Policy::Allow);
  full.execution = ExecutionScope::FullTerminal;
  Grant unscoped = grant(Capability::ProcessExecute, Policy::Allow);
  Grant restricted = unscoped;
  restricted.execution = ExecutionScope::Restricted;
  const Json args{{"command", "ls"}};

  EXPECT_TRUE(both({full}).authorize("exec", ws_, args).has_value());
  const auto ask = Authority{Permissions{{full}}, Permissions{{unscoped}}, std::nullopt}.authorize(
      "exec", ws_, args);
  ASSERT_FALSE(ask.has_value());
  EXPECT_EQ(ask.error().code_text(), "authorization_required");
  EXPECT_EQ(ask.error().message,
            "process execution requires explicit full_terminal or an implemented restricted scope");
  const auto sandbox =
      Authority{Permissions{{full}}, Permissions{{restricted}}, std::nullopt}.authorize("exec", ws_,
                                                                                        args);
  ASSERT_FALSE(sandbox.has_value());
  EXPECT_EQ(sandbox.error().code_text(), "execution_scope_unavailable");
  EXPECT_EQ(sandbox.error().message,
            "this adapter has no OS sandbox for restricted execution; cwd is not a sandbox");
}

TEST_F(AuthorityFiles, RootsCoverByComponentAndThroughLinks) {
  fs::create_directories(dir_ / "data");
  fs::create_directories(dir_ / "data2");
  fs::create_symlink(dir_ / "data", dir_ / "data-link");
  const Permissions p{{grant(Capability::FileRead, Policy::Allow, {(dir_ / "data").string()})}};
  EXPECT_EQ(p.policy(Capability::FileRead, dir_ / "data"), Policy::Allow);
  EXPECT_EQ(p.policy(Capability::FileRead, dir_ / "data" / "x" / "y"), Policy::Allow);
  EXPECT_EQ(p.policy(Capability::FileRead, dir_ / "data2" / "x"), Policy::Deny);
  EXPECT_EQ(p.policy(Capability::FileWrite, dir_ / "data"), Policy::Deny);
  const Permissions linked{
      {grant(Capability::FileRead, Policy::Allow, {(dir_ / "data-link").string()})}};
  EXPECT_EQ(linked.policy(Capability::FileRead, dir_ / "data" / "f"), Policy::Allow);
  const Permissions relative{{grant(Capability::FileRead, Policy::Allow, {"data"})}};
  EXPECT_EQ(relative.policy(Capability::FileRead, dir_ / "data"), Policy::Deny);
  // A rootless grant covers a path only when it denies.
  const Permissions rootless{
      {grant(Capability::FileRead, Policy::Allow),
       grant(Capability::FileRead, Policy::Ask, {(dir_ / "data").string()})}};
  EXPECT_EQ(rootless.policy(Capability::FileRead, dir_ / "data"), Policy::Ask);
  EXPECT_EQ(rootless.policy(Capability::FileRead, std::nullopt), Policy::Ask);
  const Permissions blanket{
      {grant(Capability::FileRead, Policy::Deny),
       grant(Capability::FileRead, Policy::Allow, {(dir_ / "data").string()})}};
  EXPECT_EQ(blanket.policy(Capability::FileRead, dir_ / "data"), Policy::Deny);
}

TEST_F(AuthorityFiles, FinalLinkFollowedOnlyWhenAsked) {
  fs::create_symlink(dir_ / "outside" / "secret.txt", ws_ / "link");
  const Authority a = both({grant(Capability::FileRead, Policy::Allow, {ws_.string()}),
                            grant(Capability::FileWrite, Policy::Allow, {ws_.string()})});
  const auto kept = a.authorize_file_resource(Capability::FileWrite, ws_, "link", false);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(*kept, ws_ / "link");
  EXPECT_TRUE(a.authorize("remove", ws_, Json{{"path", "link"}}).has_value());
  const auto followed = a.authorize_file_resource(Capability::FileRead, ws_, "link", true);
  ASSERT_FALSE(followed.has_value());
  EXPECT_EQ(followed.error().code_text(), "permission_denied");
  EXPECT_EQ(followed.error().message, "file resource is outside the granted capability or scope");
  EXPECT_FALSE(a.authorize("read_bytes", ws_, Json{{"path", "link"}}).has_value());

  const auto missing = a.authorize_file_resource(Capability::FileRead, ws_, "sub/x/y.txt", true);
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  EXPECT_EQ(*missing, ws_ / "sub" / "x" / "y.txt");
  Authority asking = a;
  asking.binding.grants[0].policy = Policy::Ask;
  const auto ask = asking.authorize_file_resource(Capability::FileRead, ws_, "sub", true);
  ASSERT_FALSE(ask.has_value());
  EXPECT_EQ(ask.error().message,
            "file operation requires authorization; no approval has been supplied");
}

TEST_F(AuthorityFiles, DanglingLinksResolveToWhereTheyPoint) {
  // Links whose targets do not exist yet: writing through them would create the target.
  fs::create_symlink(dir_ / "outside" / "new.txt", ws_ / "out-abs");
  fs::create_symlink("../../outside/new.txt", ws_ / "sub" / "out-rel");
  fs::create_symlink("../later.txt", ws_ / "sub" / "in-rel");
  fs::create_symlink(dir_ / "outside" / "newdir", ws_ / "out-dir");
  fs::create_symlink("loop-b", ws_ / "loop-a");
  fs::create_symlink("loop-a", ws_ / "loop-b");
  const Authority a = both({grant(Capability::FileRead, Policy::Allow, {ws_.string()}),
                            grant(Capability::FileWrite, Policy::Allow, {ws_.string()})});
  struct Case {
    std::string_view name;
    std::string_view tool;
    std::string_view path;
    std::string_view code;  // empty: authorized
  };
  const Case cases[] = {
      {"absolute target outside", "write_file", "out-abs", "permission_denied"},
      {"relative target outside", "write_bytes", "sub/out-rel", "permission_denied"},
      {"below a dangling directory link", "write_file", "out-dir/f.txt", "permission_denied"},
      {"relative target inside", "write_file", "sub/in-rel", ""},
      {"link itself when the final link is kept", "remove", "out-abs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = a.authorize(c.tool, ws_, Json{{"path", c.path}});
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code_text(), c.code);
    }
  }
  EXPECT_EQ(*canonical_target(ws_ / "out-abs"), dir_ / "outside" / "new.txt");
  EXPECT_EQ(*canonical_target(ws_ / "sub" / "in-rel"), ws_ / "later.txt");
  EXPECT_EQ(canonical_target(ws_ / "loop-a").error().code_text(), "path_unavailable");
}

TEST_F(AuthorityFiles, CanonicalTargetErrors) {
  EXPECT_EQ(canonical_target(ws_ / ".." / "ws").error().code_text(), "path_escape");
  EXPECT_EQ(*canonical_target(ws_ / "." / "sub" / ""), ws_ / "sub");
  if (geteuid() != 0) {
    fs::create_directories(dir_ / "locked" / "inner");
    fs::permissions(dir_ / "locked", fs::perms::none);
    const auto r = canonical_target(dir_ / "locked" / "inner" / "f");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), "path_unavailable");
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_EQ(canonical_target("missing-relative").error().message, "path has no parent");
}

TEST(HandPermissionsAuthority, UnknownBindingGetsNoGrants) {
  HandPermissions h;
  h.device = Permissions::device_owner("/w");
  h.local = Permissions::owner_terminal("/w");
  h.bindings["b1"] = Permissions::owner_terminal("/b");
  EXPECT_EQ(h.authority(std::nullopt).binding, h.local);
  EXPECT_EQ(h.authority("b1").binding, h.bindings["b1"]);
  const Authority unknown = h.authority("b2");
  EXPECT_TRUE(unknown.binding.grants.empty());
  EXPECT_FALSE(unknown.task.has_value());
  EXPECT_EQ(unknown.device, h.device);
}

TEST(WireAuthorization, ReadsBindingAndTaskPermissions) {
  const Json ok = Json::parse(
      R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":"mcp"}]}]})");
  const auto p = binding_permissions(ok);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->grants.size(), 1u);

  struct Case {
    std::string_view name;
    std::string_view binding;
    std::string_view code;
    std::string_view message;  // empty: not checked exactly
  };
  const Case cases[] = {
      {"other version", R"({"schema":"orrery.hand-authorization.v2","grants":[]})",
       "authorization_schema_unsupported",
       "unsupported Dezi authorization schema orrery.hand-authorization.v2"},
      {"other case", R"({"schema":"Orrery.hand-authorization.v1","grants":[]})",
       "authorization_schema_unsupported",
       "unsupported Dezi authorization schema Orrery.hand-authorization.v1"},
      {"no schema", R"({"grants":[]})", "authorization_invalid", "missing field `schema`"},
      {"extra key", R"({"schema":"orrery.hand-authorization.v1","grants":[],"x":1})",
       "authorization_invalid", "unknown field `x`, expected `schema` or `grants`"},
      {"not an object", R"([])", "authorization_invalid",
       "invalid type: sequence, expected struct WireAuthorization"},
      {"null", R"(null)", "authorization_invalid",
       "invalid type: null, expected struct WireAuthorization"},
      {"extension without kind",
       R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s"}]}]})",
       "authorization_invalid", "authorization extension resources require kind"},
      {"extension kind null fails reading",
       R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":null}]}]})",
       "authorization_invalid", "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = binding_permissions(Json::parse(c.binding));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code);
    EXPECT_EQ(r.error().message, c.message);
  }

  const auto none = task_permissions(nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  const Json empty_task = Json::parse(R"({"grants":[]})");
  const auto empty = task_permissions(&empty_task);
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_TRUE((*empty)->grants.empty());
  const Json bad_task = Json::parse(R"({"grants":[],"x":1})");
  const auto bad = task_permissions(&bad_task);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "invalid taskPermissions: unknown field `x`, expected `grants`");

  // The binding's error wins over the task's.
  const auto both_bad =
      cloud_authority(Permissions{}, Json::parse(R"({"schema":"v0","grants":[]})"), &bad_task);
  ASSERT_FALSE(both_bad.has_value());
  EXPECT_EQ(both_bad.error().code_text(), "authorization_schema_unsupported");
  const auto a = cloud_authority(Permissions::owner_terminal("/w"), ok, &empty_task);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->device, Permissions::owner_terminal("/w"));
  EXPECT_TRUE(a->task.has_value());
}

}  // namespace
}  // namespace orrery_protocol::hand
