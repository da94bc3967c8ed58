#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace orrery_protocol::hand {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Grant make_grant(Capability c, Policy p) {
  Grant g;
  g.capability = c;
  g.policy = p;
  return g;
}

Authority everywhere(std::vector<Grant> grants) {
  Permissions p{std::move(grants)};
  return Authority{p, p, p};
}

BrowserResource endpoint(std::string e) {
  BrowserResource r;
  r.kind = BrowserResource::Kind::Endpoint;
  r.endpoint = std::move(e);
  return r;
}

BrowserResource owned(std::string exe, std::string parent) {
  BrowserResource r;
  r.kind = BrowserResource::Kind::Owned;
  r.executable = std::move(exe);
  r.profile_parent = std::move(parent);
  return r;
}

NetworkOrigin origin(std::string_view url) {
  return *NetworkOrigin::parse(url);
}

TEST(ResourceAuthorization, EmptyLayerDeniesEveryResource) {
  const Authority none;
  EXPECT_EQ(none.authorize_browser(Capability::BrowserObserve, BrowserResource{}).error().message,
            "browser capability or resource is not granted");
  EXPECT_EQ(none.authorize_desktop(Capability::DesktopOperate, DesktopTarget{}).error().message,
            "desktop capability or actual resource is not granted");
  EXPECT_EQ(none.authorize_network(origin("https://a.example")).error().message,
            "network origin is not granted");
  const auto ext = none.authorize_extension("git", false, "status");
  EXPECT_EQ(ext.error().code_text(), "permission_denied");
  EXPECT_EQ(ext.error().message, "configured MCP server/tool/resource is not granted");
}

TEST(ResourceAuthorization, BrowserGrantsMatchTheirKind) {
  Grant any = make_grant(Capability::BrowserOperate, Policy::Allow);
  any.browsers = {BrowserResource{}};
  const Authority a = everywhere({any});
  EXPECT_TRUE(a.authorize_browser(Capability::BrowserOperate, endpoint("x")).has_value());
  EXPECT_FALSE(a.authorize_browser(Capability::BrowserObserve, endpoint("x")).has_value());

  EXPECT_TRUE(BrowserResource::includes(endpoint("http://h:9222/"), endpoint("http://h:9222")));
  EXPECT_TRUE(BrowserResource::includes(endpoint("http://h:9222"), endpoint("http://h:9222//")));
  EXPECT_FALSE(BrowserResource::includes(endpoint("http://H:9222"), endpoint("http://h:9222")));
  BrowserResource ext;
  ext.kind = BrowserResource::Kind::Extension;
  ext.browser = "*";
  BrowserResource chrome = ext;
  chrome.browser = "chrome";
  EXPECT_TRUE(BrowserResource::includes(ext, chrome));
  EXPECT_FALSE(BrowserResource::includes(chrome, ext));
  EXPECT_FALSE(BrowserResource::includes(ext, endpoint("x")));

  Grant asking = make_grant(Capability::BrowserObserve, Policy::Ask);
  asking.browsers = {endpoint("e")};
  const auto ask =
      everywhere({asking}).authorize_browser(Capability::BrowserObserve, endpoint("e"));
  EXPECT_EQ(ask.error().code_text(), "authorization_required");
  EXPECT_EQ(ask.error().message,
            "browser operation requires authorization; no approval has been supplied");
}

TEST(ResourceAuthorization, OwnedBrowserResolvesThroughLinks) {
  std::string tmpl = (fs::temp_directory_path() / "owned-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = fs::canonical(tmpl);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "profiles" / "p1");
  fs::create_directories(dir / "other");
  std::ofstream(dir / "bin" / "browser") << "#!";
  fs::create_symlink(dir / "bin" / "browser", dir / "browser-link");
  const BrowserResource granted =
      owned((dir / "bin" / "browser").string(), (dir / "profiles").string());
  EXPECT_TRUE(BrowserResource::includes(
      granted, owned((dir / "browser-link").string(), (dir / "profiles" / "p1").string())));
  EXPECT_TRUE(BrowserResource::includes(
      granted, owned((dir / "bin" / "browser").string(), (dir / "profiles" / "new").string())));
  EXPECT_FALSE(BrowserResource::includes(
      granted, owned((dir / "bin" / "browser").string(), (dir / "other").string())));
  EXPECT_FALSE(BrowserResource::includes(
      granted,
      owned((dir / "bin" / "browser").string(), (dir / "profiles" / ".." / "other").string())));
  fs::remove_all(dir);
}

TEST(ResourceAuthorization, DesktopTargets) {
  struct Case {
    std::string_view name;
    DesktopResource granted;
    DesktopTarget target;
    bool allowed;
  };
  DesktopResource app{DesktopResource::Kind::Application, "com.app", 0, 0};
  DesktopResource proc{DesktopResource::Kind::Process, "", 42, 0};
  DesktopResource window{DesktopResource::Kind::Window, "", 42, 7};
  const Case cases[] = {
      {"desktop covers all", DesktopResource{}, DesktopTarget{}, true},
      {"application", app, DesktopTarget{"com.app", std::nullopt, std::nullopt}, true},
      {"other application", app, DesktopTarget{"com.other", 42, std::nullopt}, false},
      {"process", proc, DesktopTarget{std::nullopt, 42, 9}, true},
      {"window", window, DesktopTarget{std::nullopt, 42, 7}, true},
      {"window without process", window, DesktopTarget{std::nullopt, std::nullopt, 7}, false},
      {"other window", window, DesktopTarget{std::nullopt, 42, 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grant g = make_grant(Capability::DesktopOperate, Policy::Allow);
    g.desktops = {c.granted};
    EXPECT_EQ(everywhere({g}).authorize_desktop(Capability::DesktopOperate, c.target).has_value(),
              c.allowed);
  }
}

TEST(ResourceAuthorization, NetworkOriginsMustBeBare) {
  struct Case {
    std::string_view granted;
    std::string_view requested;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example", "https://API.example:443/x?y", true},
      {"https://api.example/", "https://api.example", true},
      {"https://api.example", "https://api.example:8443", false},
      {"https://api.example/v1", "https://api.example", false},
      {"https://api.example/?q", "https://api.example", false},
      {"https://api.example/#f", "https://api.example", false},
      {"http://api.example", "https://api.example", false},
      {"not a url", "https://api.example", false},
      {"https://user@api.example", "https://api.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granted);
    Grant g = make_grant(Capability::Network, Policy::Allow);
    g.networks = {NetworkResource{NetworkResource::Kind::Origin, std::string(c.granted)}};
    EXPECT_EQ(everywhere({g}).authorize_network(origin(c.requested)).has_value(), c.allowed);
  }
  Grant blanket = make_grant(Capability::Network, Policy::Deny);
  Grant any = make_grant(Capability::Network, Policy::Allow);
  any.networks = {NetworkResource{}};
  EXPECT_FALSE(
      everywhere({any, blanket}).authorize_network(origin("http://a.example")).has_value());
  EXPECT_TRUE(everywhere({any}).authorize_network(origin("http://a.example")).has_value());
}

TEST(ResourceAuthorization, ExtensionPolicies) {
  Grant allow = make_grant(Capability::Extension, Policy::Allow);
  allow.extensions = {ExtensionResource{"*", ExtensionKind::Mcp, {"*"}, {}}};
  Grant deny = make_grant(Capability::Extension, Policy::Deny);
  deny.extensions = {ExtensionResource{"git", ExtensionKind::Mcp, {"push"}, {}}};
  const Authority a = everywhere({allow, deny});
  EXPECT_EQ(a.extension_policy("git", false, "push"), Policy::Deny);
  EXPECT_EQ(a.extension_policy("git", false, "status"), Policy::Allow);
  EXPECT_EQ(a.extension_policy("git", false, std::nullopt), Policy::Allow);
  EXPECT_EQ(a.extension_policy("git", true, "file://x"), Policy::Deny);  // no resources listed
  EXPECT_EQ(a.lsp_policy("clangd", std::nullopt), Policy::Deny);         // only MCP entries
  EXPECT_FALSE(a.authorize_extension("git", false, "push").has_value());
  EXPECT_TRUE(a.authorize_extension("git", false, "status").has_value());

  Grant ask = make_grant(Capability::Extension, Policy::Ask);
  ask.extensions = {ExtensionResource{"lsp1", ExtensionKind::Lsp, {"hover"}, {}}};
  const Authority asking = everywhere({ask});
  EXPECT_EQ(asking.lsp_policy("lsp1", "hover"), Policy::Ask);
  EXPECT_EQ(asking.lsp_policy("lsp1", std::nullopt), Policy::Ask);
  EXPECT_EQ(asking.lsp_policy("lsp1", "rename"), Policy::Deny);
  const Authority blanket = everywhere({allow, make_grant(Capability::Extension, Policy::Deny)});
  EXPECT_EQ(blanket.extension_policy("git", false, std::nullopt), Policy::Deny);
  const auto asked = everywhere({[] {
                       Grant g = make_grant(Capability::Extension, Policy::Ask);
                       g.extensions = {ExtensionResource{"s", ExtensionKind::Mcp, {"t"}, {}}};
                       return g;
                     }()})
                         .authorize_extension("s", false, "t");
  EXPECT_EQ(asked.error().message,
            "extension requires authorization; no approval has been supplied");
}

TEST(ResourceAuthorization, FixedActionsNeedTheExactName) {
  Grant g = make_grant(Capability::Extension, Policy::Allow);
  g.extensions = {
      ExtensionResource{"orrery.fixed-action", ExtensionKind::FixedAction, {"deploy", "*"}, {}},
      ExtensionResource{"*", ExtensionKind::FixedAction, {"build"}, {}}};
  const Authority a = everywhere({g});
  EXPECT_EQ(a.fixed_action_policy("deploy"), Policy::Allow);
  EXPECT_EQ(a.fixed_action_policy("build"), Policy::Deny);  // "*" server does not fit
  EXPECT_EQ(a.fixed_action_policy("other"), Policy::Deny);  // "*" tool is no wildcard
  EXPECT_EQ(a.fixed_action_policy("*"), Policy::Deny);
  EXPECT_EQ(a.fixed_action_policy(""), Policy::Deny);
}

TEST(ToolVisibility, ProcessAndFileAndEmpty) {
  const Capability exec[] = {Capability::ProcessExecute};
  Grant g = make_grant(Capability::ProcessExecute, Policy::Allow);
  EXPECT_EQ(everywhere({g}).visibility(exec), Policy::Ask);
  g.execution = ExecutionScope::Restricted;
  EXPECT_EQ(everywhere({g}).visibility(exec), Policy::Deny);
  g.execution = ExecutionScope::FullTerminal;
  EXPECT_EQ(everywhere({g}).visibility(exec), Policy::Allow);
  EXPECT_EQ(everywhere({}).visibility({}), Policy::Allow);

  Grant read = make_grant(Capability::FileRead, Policy::Allow);
  read.roots = {"/anywhere"};
  const Capability reading[] = {Capability::FileRead};
  EXPECT_EQ(everywhere({read}).visibility(reading), Policy::Allow);
  EXPECT_EQ(everywhere({read, make_grant(Capability::FileRead, Policy::Deny)}).visibility(reading),
            Policy::Deny);
  Grant browser = make_grant(Capability::BrowserObserve, Policy::Allow);
  const Capability observe[] = {Capability::BrowserObserve};
  EXPECT_EQ(everywhere({browser}).visibility(observe), Policy::Deny);  // no browsers listed
  Grant fixed = make_grant(Capability::Extension, Policy::Allow);
  fixed.extensions = {
      ExtensionResource{"orrery.fixed-action", ExtensionKind::FixedAction, {"x"}, {}}};
  const Capability ext[] = {Capability::Extension};
  EXPECT_EQ(everywhere({fixed}).visibility(ext), Policy::Deny);
}

ToolDefinition tool(std::string name, std::vector<Capability> caps) {
  ToolDefinition t;
  t.name = std::move(name);
  t.description = "d.";
  t.capabilities = std::move(caps);
  return t;
}

TEST(CatalogTrim, KeepsOfferedToolsAndNeverABatchAlone) {
  Grant read = make_grant(Capability::FileRead, Policy::Ask);
  read.roots = {"/w"};
  Grant exec = make_grant(Capability::ProcessExecute, Policy::Allow);
  exec.execution = ExecutionScope::FullTerminal;
  const Authority a = everywhere({read, exec});
  Catalog c;
  c.tools = {tool("read_file", {Capability::FileRead}), tool("http_request", {Capability::Network}),
             tool("hand_batch", {}), tool("exec", {Capability::ProcessExecute})};
  c.retain_authorized(a);
  ASSERT_EQ(c.tools.size(), 3u);
  EXPECT_EQ(c.tools[0].name, "read_file");
  EXPECT_EQ(c.tools[0].policy, Policy::Ask);
  EXPECT_EQ(c.tools[0].description, "d. Requires authorization before execution.");
  EXPECT_EQ(c.tools[1].name, "hand_batch");
  EXPECT_EQ(c.tools[1].policy, Policy::Allow);
  EXPECT_EQ(c.tools[2].name, "exec");
  c.retain_authorized(a);
  EXPECT_EQ(c.tools[0].description,
            "d. Requires authorization before execution. Requires authorization before execution.");

  Catalog only_denied_and_batch;
  only_denied_and_batch.tools = {tool("read_file", {Capability::FileRead}), tool("hand_batch", {})};
  only_denied_and_batch.retain_authorized(Authority{});
  EXPECT_TRUE(only_denied_and_batch.tools.empty());
  Catalog batch;
  batch.tools = {tool("hand_batch", {})};
  batch.retain_authorized(a);
  EXPECT_TRUE(batch.tools.empty());
  Catalog empty;
  empty.retain_authorized(a);
  EXPECT_TRUE(empty.tools.empty());
}

TEST(PermissionPresets, OwnerSets) {
  const Permissions terminal = Permissions::owner_terminal("/work/ws");
  const Json written = Json::parse(to_json_text(terminal));
  ASSERT_EQ(written["grants"].size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(written["grants"][i]["execution"], i == 2 ? Json("full_terminal") : Json(nullptr));
  }
  EXPECT_EQ(
      to_json_text(terminal),
      R"({"grants":[{"capability":"file_read","policy":"allow","roots":["/work/ws"],"execution":null},)"
      R"({"capability":"file_write","policy":"allow","roots":["/work/ws"],"execution":null},)"
      R"({"capability":"process_execute","policy":"allow","roots":[],"execution":"full_terminal"},)"
      R"({"capability":"process_manage","policy":"allow","roots":[],"execution":null},)"
      R"({"capability":"network","policy":"allow","roots":[],"execution":null,"networks":[{"kind":"any"}]},)"
      R"({"capability":"desktop_observe","policy":"allow","roots":[],"execution":null,"desktops":[{"kind":"desktop"}]},)"
      R"({"capability":"desktop_operate","policy":"allow","roots":[],"execution":null,"desktops":[{"kind":"desktop"}]}]})");

  const Permissions full = Permissions::owner_full_access("/work/ws");
  ASSERT_EQ(full.grants.size(), 7u);
  EXPECT_EQ(full.grants[0].roots, std::vector<std::string>{"/"});
  EXPECT_EQ(full.grants[1].roots, std::vector<std::string>{"/"});
  EXPECT_EQ(full.grants[2], terminal.grants[2]);

  const Permissions owner = Permissions::device_owner("/work/ws");
  ASSERT_EQ(owner.grants.size(), 10u);
  EXPECT_EQ(
      to_json_text(owner.grants[9]),
      R"({"capability":"extension","policy":"allow","roots":[],"execution":null,"extensions":[)"
      R"({"server":"*","kind":"mcp","tools":["*"],"resources":["*"]},)"
      R"({"server":"*","kind":"lsp","tools":["*"],"resources":["*"]}]})");
  const Permissions widened = Permissions::on_whole_filesystem(owner);
  EXPECT_EQ(widened.grants[7], owner.grants[7]);
  EXPECT_EQ(widened.grants[9], owner.grants[9]);
  EXPECT_EQ(filesystem_roots(), std::vector<std::string>{"/"});
}

TEST(PermissionPresets, WholeFilesystemWidensFileAccess) {
  std::string tmpl = (fs::temp_directory_path() / "preset-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = fs::canonical(tmpl);
  fs::create_directories(dir / "ws");
  fs::create_directories(dir / "elsewhere");
  const Permissions owner = Permissions::device_owner((dir / "ws").string());
  const Authority a{owner, owner, std::nullopt};
  EXPECT_FALSE(a.authorize("read_file", dir / "ws", Json{{"path", (dir / "elsewhere").string()}})
                   .has_value());
  const Permissions wide = Permissions::on_whole_filesystem(owner);
  const Authority b{wide, wide, std::nullopt};
  EXPECT_TRUE(b.authorize("read_file", dir / "ws", Json{{"path", (dir / "elsewhere").string()}})
                  .has_value());
  EXPECT_TRUE(b.authorize("exec", dir / "ws", Json{{"command", "ls"}}).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orrery_protocol::hand
