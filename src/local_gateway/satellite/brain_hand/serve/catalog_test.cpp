#include "local_gateway/satellite/brain_hand/serve/catalog.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::satellite::brain_hand::serve::catalog {
namespace {

namespace hand = orrery_protocol::hand;
using base::js::JsObject;
using base::js::JsValue;

JsValue parse(const std::string& text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().message;
  return value.value_or(JsValue());
}

class FakeRuntime final : public ExtensionRuntime {
public:
  explicit FakeRuntime(bool offers) : offers_(offers) {}
  // ExtensionRuntime
  bool project(hand::ToolDefinition&) override { return offers_; }

private:
  bool offers_;
};

class FakeCommands final : public AuthorityCommands {
public:
  // AuthorityCommands
  std::expected<hand::Permissions, fail::Fail> device_permissions() override {
    ++device_calls;
    if (device_fail) {
      return std::unexpected(*device_fail);
    }
    return hand::Permissions::device_owner("/");
  }
  std::shared_ptr<ExtensionRuntime> at_mcp(std::string_view) override { return mcp; }
  std::shared_ptr<ExtensionRuntime> at_lsp(std::string_view) override { return lsp; }
  std::optional<std::filesystem::path> config_path() override { return config; }
  std::optional<std::string> platform_account_id() override { return account; }

  int device_calls = 0;
  std::optional<fail::Fail> device_fail;
  std::shared_ptr<ExtensionRuntime> mcp = std::make_shared<FakeRuntime>(true);
  std::shared_ptr<ExtensionRuntime> lsp = std::make_shared<FakeRuntime>(true);
  std::optional<std::filesystem::path> config;
  std::optional<std::string> account;
};

class CatalogTest : public ::testing::Test {
protected:
  CatalogTest() {
    ctx.state_dir = home.path("state");
    ctx.lease_id = "bhl_a";
    ctx.epoch = JsValue(4);
    ctx.capabilities = {"read", "write"};
    ctx.workspace_root = home.root().string();
    ctx.commands = &commands;
  }

  // Stores the lease record: role hand, active at epoch 4, plus `extra` members.
  void store(const std::string& extra = "") {
    // A record with an authorization carries no legacy capabilities.
    const std::string capabilities = extra.find("\"authorization\"") == std::string::npos
                                         ? R"(,"capabilities":["read","write"])"
                                         : "";
    JsValue record =
        parse(R"({"schema":"orrery.vuzed-avov-lease-local.v1","leaseId":"bhl_a","role":"hand",)"
              R"("status":"active","epoch":4,"secret":"0123456789abcdef0123456789abcdef",)"
              R"("cloud":"https://c.example","brainWorkerNodeId":"wn_b","handDeviceId":"dev_h",)"
              R"("workspaceRoot":"/w","seq":0,"lastSeq":0)" +
              capabilities + extra + "}");
    auto written =
        store::write_file_0600(ctx.state_dir, store::lease_path(ctx.state_dir, "bhl_a"), record);
    ASSERT_TRUE(written.has_value()) << written.error().diagnostic();
  }

  std::string outcome(const JsValue* envelope = nullptr) {
    auto r = configured_authority_for(ctx, envelope);
    if (!r) {
      return r.error().diagnostic();
    }
    return r->has_value() ? "authority" : "none";
  }

  std::vector<std::string> offered(MaybeAuthority authority) {
    auto catalog = discover_with(ctx, std::move(authority));
    EXPECT_TRUE(catalog.has_value());
    std::vector<std::string> names;
    const JsValue* tools = catalog->prop("tools");
    for (const JsValue& tool : *tools->get_if<base::js::JsArray>()) {
      names.push_back(*tool.prop("name")->get_if<std::string>());
    }
    return names;
  }

  orrery_testing::TempHome home;
  FakeCommands commands;
  AuthorityContext ctx;
};

std::string device_owner_config() {
  hand::HandPermissions permissions;
  permissions.device = hand::Permissions::device_owner("/");
  permissions.local = hand::Permissions::device_owner("/");
  return hand::to_json_text(permissions);
}

TEST_F(CatalogTest, AuthorityFromTheLeaseRecord) {
  const JsValue with_task = parse(R"({"taskPermissions":{"grants":[]}})");
  struct Case {
    std::string_view name;
    std::string extra;  // members added to the stored record; "-" stores none
    const JsValue* envelope;
    std::string expected;
  };
  const std::string valid_auth =
      R"(,"authorization":{"schema":"orrery.hand-authorization.v1","grants":[]})";
  const Case cases[] = {
      {"no record", "-", nullptr, "Remote(lease_unknown: local Dezi lease is missing)"},
      {"legacy lease", "", nullptr, "none"},
      {"legacy lease with task permissions", "", &with_task,
       "Remote(authorization_schema_unsupported: legacy Dezi has no capability authority for "
       "taskPermissions)"},
      {"another epoch", R"(,"epoch":3)", nullptr,
       "Remote(lease_revoked: local Dezi binding is no longer active at this epoch)"},
      {"epoch as text", R"(,"epoch":"4")", nullptr,
       "Remote(lease_revoked: local Dezi binding is no longer active at this epoch)"},
      {"not active", R"(,"status":"revoked")", nullptr,
       "Remote(lease_revoked: local Dezi binding is no longer active at this epoch)"},
      {"not serving the Dezi", R"(,"role":"brain")", nullptr,
       "Remote(lease_revoked: local Dezi binding is no longer active at this epoch)"},
      {"configured permissions", R"(,"handPermissions":)" + device_owner_config(), nullptr,
       "authority"},
      {"unreadable permissions", R"(,"handPermissions":{"owner":1})", nullptr,
       "Remote(permission_config_invalid: "},
      {"cloud authorization", valid_auth, nullptr, "authority"},
      {"cloud authorization of another schema",
       R"(,"authorization":{"schema":"orrery.hand-authorization.v9","grants":[]})", nullptr,
       "Remote(authorization_schema_unsupported: "},
      {"unreadable cloud authorization", R"(,"authorization":"x")", nullptr,
       "Remote(authorization_invalid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ctx.state_dir);
    if (c.extra != "-") {
      store(c.extra);
    }
    const std::string got = outcome(c.envelope);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
  }
}

TEST_F(CatalogTest, DevicePermissionFailureIsPassedOn) {
  store(R"(,"authorization":{"schema":"orrery.hand-authorization.v1","grants":[]})");
  commands.device_fail = fail::Fail::with_text(fail::Fail::Kind::Node, "registry down");
  EXPECT_EQ(outcome(), "Node(\"registry down\")");
}

TEST_F(CatalogTest, CloudAuthorizationIsAnyOwnMember) {
  EXPECT_FALSE(has_cloud_authorization(ctx));
  store();
  EXPECT_FALSE(has_cloud_authorization(ctx));
  store(R"(,"authorization":null)");
  EXPECT_TRUE(has_cloud_authorization(ctx));
}

TEST_F(CatalogTest, CatalogFollowsCapabilitiesAndAuthority) {
  store();
  ctx.capabilities = {"write"};
  const std::vector<std::string> legacy = offered(std::nullopt);
  for (std::string_view must : {"list_dir", "read_file", "write_file", "replace_text"}) {
    EXPECT_NE(std::find(legacy.begin(), legacy.end(), must), legacy.end()) << must;
  }
  for (std::string_view never : {"code_query", "external_mcp", "exec", "run_command", "read_pdf",
                                 "browser_read", "http_request", "apply_patch"}) {
    EXPECT_EQ(std::find(legacy.begin(), legacy.end(), never), legacy.end()) << never;
  }

  ctx.capabilities = {"read"};
  const std::vector<std::string> read_only = offered(std::nullopt);
  EXPECT_NE(std::find(read_only.begin(), read_only.end(), "read_file"), read_only.end());
  EXPECT_EQ(std::find(read_only.begin(), read_only.end(), "write_file"), read_only.end());
  store(R"(,"authorization":null)");
  const std::vector<std::string> cloud = offered(std::nullopt);
  EXPECT_NE(std::find(cloud.begin(), cloud.end(), "write_file"), cloud.end());

  // With a full authority the extension rows follow their runtimes.
  hand::Authority full{hand::Permissions::device_owner("/"), hand::Permissions::device_owner("/"),
                       std::nullopt};
  commands.lsp = std::make_shared<FakeRuntime>(false);
  const std::vector<std::string> with_authority = offered(full);
  EXPECT_NE(std::find(with_authority.begin(), with_authority.end(), "external_mcp"),
            with_authority.end());
  EXPECT_EQ(std::find(with_authority.begin(), with_authority.end(), "code_query"),
            with_authority.end());
  EXPECT_NE(std::find(with_authority.begin(), with_authority.end(), "apply_patch"),
            with_authority.end());
  EXPECT_EQ(std::find(with_authority.begin(), with_authority.end(), "run_command"),
            with_authority.end());
  commands.mcp = nullptr;
  const std::vector<std::string> no_mcp = offered(full);
  EXPECT_EQ(std::find(no_mcp.begin(), no_mcp.end(), "external_mcp"), no_mcp.end());
}

TEST_F(CatalogTest, ProcessRequestsNeedAnAuthority) {
  // Without an authority nothing of the request is read.
  EXPECT_EQ(authorize_process("/", JsValue("not a request"), nullptr), false);
  hand::Authority full{hand::Permissions::device_owner("/"), hand::Permissions::device_owner("/"),
                       std::nullopt};
  auto allowed = authorize_process(ctx.workspace_root, parse(R"({"tool":"exec"})"), &full);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().diagnostic();
  EXPECT_TRUE(*allowed);
  hand::Authority none{hand::Permissions{}, hand::Permissions{}, std::nullopt};
  auto refused =
      authorize_process(ctx.workspace_root, parse(R"({"tool":"exec","args":{}})"), &none);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, fail::Fail::Kind::Remote);
}

class FakeApprovals final : public OwnerApprovals {
public:
  // OwnerApprovals
  std::vector<hand::Capability> approved(std::string_view lease_id) const override {
    return lease_id == "bhl_a" ? capabilities : std::vector<hand::Capability>{};
  }
  std::vector<hand::Capability> capabilities;
};

TEST_F(CatalogTest, OwnerApprovalsTurnAskIntoAllow) {
  hand::Grant ask;
  ask.capability = hand::Capability::FileWrite;
  ask.policy = hand::Policy::Ask;
  ask.roots = {"/"};
  hand::HandPermissions permissions;
  permissions.device.grants = {ask};
  permissions.local.grants = {ask};
  store(R"(,"handPermissions":)" + hand::to_json_text(permissions));
  FakeApprovals approvals;
  ctx.approvals = &approvals;
  const auto policy = [](const std::expected<MaybeAuthority, fail::Fail>& a) {
    return a.has_value() && a->has_value() ? (*a)->device.grants.at(0).policy : hand::Policy::Deny;
  };
  EXPECT_EQ(policy(authority_for(ctx, nullptr)), hand::Policy::Ask);  // nothing approved yet
  approvals.capabilities = {hand::Capability::FileWrite};
  EXPECT_EQ(policy(configured_authority_for(ctx, nullptr)), hand::Policy::Ask);
  EXPECT_EQ(policy(authority_for(ctx, nullptr)), hand::Policy::Allow);
  // A legacy lease has no authority to widen.
  store();
  auto legacy = authority_for(ctx, nullptr);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_FALSE(legacy->has_value());
}

// A configuration document holding `permissions` under `where` ("top" or "cloud").
std::string config_text(const hand::HandPermissions& permissions, std::string_view where) {
  const std::string text = hand::to_json_text(permissions);
  return where == "top" ? R"({"handPermissions":)" + text + "}"
                        : R"({"cloud":{"handPermissions":)" + text + "}}";
}

hand::Grant browser_grant(hand::Policy policy) {
  hand::Grant grant;
  grant.capability = hand::Capability::BrowserObserve;
  grant.policy = policy;
  grant.browsers.push_back(hand::BrowserResource{});
  return grant;
}

class OwnerAuthorityTest : public CatalogTest {
public:
  OwnerAuthorityTest() {
    scope = parse(R"({"read":["**"],"write":["**"]})");
    lease.workspace_scope = &scope;
    lease.scope_is_workspace_root = true;
    lease.owner_enabled = true;
    root = std::filesystem::canonical(home.root()).string();
    commands.config = home.path("config.json");
    commands.account = "acct-owner";
  }

  void store_account(std::string_view account) {
    store(R"(,"accountId":")" + std::string(account) + "\"");
  }

  void write_config(const std::string& text) { home.write_file("config.json", text); }

  std::expected<std::optional<OwnerAuthority>, envelope::RemoteToolError> build() {
    return owner_configured_authority(ctx, lease);
  }

  JsValue scope;
  OwnerLease lease;
  std::string root;
};

TEST_F(OwnerAuthorityTest, PreconditionsLeaveTheCallWithoutAuthority) {
  store_account("acct-owner");
  struct Case {
    std::string_view name;
    std::function<void(OwnerAuthorityTest&)> change;
  };
  const Case cases[] = {
      {"owner execution off", [](OwnerAuthorityTest& t) { t.lease.owner_enabled = false; }},
      {"no scope", [](OwnerAuthorityTest& t) { t.lease.workspace_scope = nullptr; }},
      {"narrowed scope", [](OwnerAuthorityTest& t) { t.lease.scope_is_workspace_root = false; }},
      {"second write entry",
       [](OwnerAuthorityTest& t) { t.scope = parse(R"({"read":["**"],"write":["**","a"]})"); }},
      {"write of another pattern",
       [](OwnerAuthorityTest& t) { t.scope = parse(R"({"read":["**"],"write":["src/**"]})"); }},
      {"no write", [](OwnerAuthorityTest& t) { t.scope = parse(R"({"read":["**"]})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerAuthorityTest& t = *this;
    const JsValue saved = scope;
    const OwnerLease saved_lease = lease;
    c.change(t);
    auto r = build();
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    scope = saved;
    lease = saved_lease;
    lease.workspace_scope = &scope;
  }
}

TEST_F(OwnerAuthorityTest, BasePermissionsByWhoseLeaseAndConfiguration) {
  hand::HandPermissions only_browser;
  only_browser.device.grants = {browser_grant(hand::Policy::Allow)};
  hand::HandPermissions with_deny = only_browser;
  with_deny.device.grants.push_back(browser_grant(hand::Policy::Deny));
  hand::HandPermissions own_limited = only_browser;
  own_limited.owner_full_access = false;
  hand::HandPermissions other_full = only_browser;
  other_full.owner_full_access = true;
  const auto with = [](hand::Permissions base, const hand::HandPermissions& config) {
    base.grants.insert(base.grants.end(), config.device.grants.begin(), config.device.grants.end());
    return base;
  };
  struct Case {
    std::string_view name;
    std::string_view account;  // the lease's accountId
    std::optional<std::string> config;
    hand::Permissions expected;
    bool full;
  };
  const Case cases[] = {
      {"other account, no file", "acct-other", std::nullopt,
       hand::Permissions::owner_terminal(root), false},
      {"own lease, no file", "acct-owner", std::nullopt,
       hand::Permissions::on_whole_filesystem(hand::Permissions::device_owner(root)), true},
      {"own lease, full access off", "acct-owner", config_text(own_limited, "top"),
       with(hand::Permissions::device_owner(root), own_limited), false},
      {"other account, browser grant", "acct-other", config_text(only_browser, "top"),
       with(hand::Permissions::owner_terminal(root), only_browser), false},
      {"other account, browser grant under cloud", "acct-other", config_text(only_browser, "cloud"),
       with(hand::Permissions::owner_terminal(root), only_browser), false},
      {"other account, a deny grant too", "acct-other", config_text(with_deny, "top"),
       with(hand::Permissions{}, with_deny), false},
      {"other account, full access on", "acct-other", config_text(other_full, "top"),
       with(hand::Permissions::owner_full_access(root), other_full), true},
      {"file without permissions", "acct-other", std::string(R"({"cloud":{}})"),
       hand::Permissions::owner_terminal(root), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_account(c.account);
    std::filesystem::remove(home.path("config.json"));
    if (c.config) {
      write_config(*c.config);
    }
    auto r = build();
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->authority.device, c.expected);
    EXPECT_EQ((*r)->full_access, c.full);
  }
}

TEST_F(OwnerAuthorityTest, TopLevelPermissionsWinOverTheCloudSection) {
  store_account("acct-other");
  hand::HandPermissions only_browser;
  only_browser.device.grants = {browser_grant(hand::Policy::Allow)};
  hand::HandPermissions with_deny = only_browser;
  with_deny.device.grants.push_back(browser_grant(hand::Policy::Deny));
  write_config(R"({"handPermissions":)" + hand::to_json_text(with_deny) +
               R"(,"cloud":{"handPermissions":)" + hand::to_json_text(only_browser) + "}}");
  auto r = build();
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ((*r)->authority.device.grants.size(), 2U);
}

TEST_F(OwnerAuthorityTest, RefusalsUntilTheConfigurationIsFixed) {
  store_account("acct-other");
  write_config("not json");
  auto bad = build();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "permission_config_invalid");
  write_config(R"({"handPermissions":{"owner":1}})");
  ASSERT_FALSE(build().has_value());
  std::filesystem::remove(home.path("config.json"));
  auto fixed = build();
  ASSERT_TRUE(fixed.has_value() && fixed->has_value());
  ctx.workspace_root = home.path("missing").string();
  auto unavailable = build();
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(unavailable.error().code, "workspace_unavailable");
  EXPECT_EQ(unavailable.error().message, "No such file or directory");
}

TEST(FailCases, DiagnosticNamesTheCase) {
  EXPECT_EQ(denied().diagnostic(),
            "Remote(authorization_schema_unsupported: legacy Dezi has no capability authority "
            "for taskPermissions)");
  EXPECT_EQ(fail::Fail::with_text(fail::Fail::Kind::Escaped, "x").diagnostic(), "Escaped(\"x\")");
  EXPECT_EQ(fail::Fail::with_text(fail::Fail::Kind::Uncertain, "y").name(), "Uncertain");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::catalog
