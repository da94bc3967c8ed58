#include "local_gateway/account.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_dir.hpp"
#include "testing/temp_home.hpp"

namespace local_gateway::account {
namespace {

namespace fs = std::filesystem;
using base::js::JsValue;

JsValue parse(std::string_view text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsValue();
}

void put(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0600)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

const HostNameReader kHost = [] { return std::optional<std::string>("host-a"); };
const HostNameReader kNoHost = [] { return std::optional<std::string>(); };

// The resolution of `config` in a home without a binding file.
std::string resolve(std::string_view config,
                    const EnvSnapshot& env = {},
                    const HostNameReader& host = kHost) {
  auto r = resolve_config_value("/nonexistent-home", parse(config), env, host);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? base::js::stringify(*r) : std::string();
}

TEST(Account, ResolvesEveryMemberInOrder) {
  EXPECT_EQ(
      resolve(R"({"cloud":"https://c","session":"s1","deviceId":"d","deviceBindingVersion":3,
          "deviceSessionBound":true,"tenantId":"t","platformAccountId":" p ",
          "accountEmail":"a@b","nodeId":"wn_1","workerResourceId":"wn_r",
          "workerServiceToken":"orws_x","deviceSigningStateDir":"/s","repos":["/r"],
          "sessionAudit":{"capture":"full"},"deviceName":"box","handMcpServers":{"m":1}})"),
      R"({"cloud":"https://c","token":"s1","session":"s1","deviceId":"d",)"
      R"("deviceBindingVersion":3,"deviceSessionBound":true,"tenantId":"t",)"
      R"("platformAccountId":"p","accountEmail":"a@b","nodeId":"wn_1","brainHandNodeId":"wn_1",)"
      R"("workerResourceId":"wn_r","workerServiceToken":"orws_x","deviceSigningStateDir":"/s",)"
      R"("auditCoverage":true,"auditIntervalMs":60000,"auditProjectRoots":["/r"],)"
      R"("sessionAuditCapture":"full","deviceLabel":"box","handMcpServers":{"m":1},)"
      R"("configDir":"/nonexistent-home"})");
  // Not an object: every member counts as missing.
  EXPECT_EQ(resolve("[1]", {}, kNoHost),
            R"({"token":"","session":"","deviceId":null,"deviceSessionBound":false,)"
            R"("platformAccountId":null,"accountEmail":null,"nodeId":"local",)"
            R"("brainHandNodeId":null,"workerResourceId":null,"workerServiceToken":null,)"
            R"("deviceSigningStateDir":null,"auditCoverage":true,"auditIntervalMs":60000,)"
            R"("auditProjectRoots":[],"sessionAuditCapture":"metadata","deviceLabel":"",)"
            R"("handMcpServers":null,"configDir":"/nonexistent-home"})");
}

TEST(Account, ResolvesSingleMembers) {
  struct Case {
    std::string_view name;
    std::string_view config;
    EnvSnapshot env;
    std::string_view member;
    std::optional<std::string_view> want;  // JSON text; nothing when the member is left out
  };
  const Case cases[] = {
      {"empty session falls to the service credential", R"({"session":"","workerServiceToken":"w"})",
       {}, "session", R"("w")"},
      {"token equals session", R"({"session":"","workerServiceToken":"w"})", {}, "token", R"("w")"},
      {"neither credential", R"({"session":0})", {}, "token", R"("")"},
      {"credential kept as found", R"({"session":5})", {}, "session", "5"},
      {"binding version 0", R"({"deviceBindingVersion":0})", {}, "deviceBindingVersion", {}},
      {"binding version 1.5", R"({"deviceBindingVersion":1.5})", {}, "deviceBindingVersion", {}},
      {"binding version -3", R"({"deviceBindingVersion":-3})", {}, "deviceBindingVersion", {}},
      {"binding version 2^53", R"({"deviceBindingVersion":9007199254740992})", {},
       "deviceBindingVersion", {}},
      {"binding version string", R"({"deviceBindingVersion":"2"})", {}, "deviceBindingVersion", {}},
      {"binding version 2^53-1", R"({"deviceBindingVersion":9007199254740991})", {},
       "deviceBindingVersion", "9007199254740991"},
      {"session bound only by true", R"({"deviceSessionBound":"true"})", {}, "deviceSessionBound",
       "false"},
      {"cloud passed on as found", R"({"cloud":null})", {}, "cloud", "null"},
      {"tenant passed on as found", R"({"tenantId":7})", {}, "tenantId", "7"},
      {"tenant left out", "{}", {}, "tenantId", {}},
      {"falsy device id", R"({"deviceId":""})", {}, "deviceId", "null"},
      {"white-space account id", R"({"platformAccountId":" \t\n"})", {}, "platformAccountId",
       "null"},
      {"account e-mail trimmed", R"({"accountEmail":"\u00a0a@b "})", {}, "accountEmail",
       R"("a@b")"},
      {"account id of another type", R"({"platformAccountId":5})", {}, "platformAccountId", "null"},
      {"repos", R"({"repos":["/a","b","","/c"]})", {}, "auditProjectRoots", R"(["/a","/c"])"},
      {"repos of another type", R"({"repos":"/a"})", {}, "auditProjectRoots", "[]"},
      {"interval abc", "{}", {{"ORRERY_MIRROR_INTERVAL_MS", "abc"}}, "auditIntervalMs", "60000"},
      {"interval 0", "{}", {{"ORRERY_MIRROR_INTERVAL_MS", "0"}}, "auditIntervalMs", "60000"},
      {"interval 0x10", "{}", {{"ORRERY_MIRROR_INTERVAL_MS", "0x10"}}, "auditIntervalMs", "16"},
      {"interval negative", "{}", {{"ORRERY_MIRROR_INTERVAL_MS", "-5"}}, "auditIntervalMs", "-5"},
      {"interval empty", "{}", {{"ORRERY_MIRROR_INTERVAL_MS", ""}}, "auditIntervalMs", "60000"},
      {"capture from the environment", R"({"sessionAudit":{"capture":"full"}})",
       {{"ORRERY_SESSION_AUDIT_CAPTURE", "off"}}, "sessionAuditCapture", R"("off")"},
      {"empty capture variable is unset", R"({"sessionAudit":{"capture":"full"}})",
       {{"ORRERY_SESSION_AUDIT_CAPTURE", ""}}, "sessionAuditCapture", R"("full")"},
      {"falsy capture", R"({"sessionAudit":{"capture":0}})", {}, "sessionAuditCapture",
       R"("metadata")"},
      {"capture of an array", R"({"sessionAudit":["full"]})", {}, "sessionAuditCapture",
       R"("metadata")"},
      {"falsy device name uses the host", R"({"deviceName":""})", {}, "deviceLabel",
       R"("host-a")"},
      {"service ids of other types", R"({"workerResourceId":5})", {}, "workerResourceId", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_config_value("/nonexistent-home", parse(c.config), c.env, kHost);
    ASSERT_TRUE(r.has_value()) << r.error();
    const JsValue* got = r->prop(c.member);
    if (!c.want) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(base::js::stringify(*got), *c.want);
  }
}

TEST(Account, ResolutionRefusals) {
  struct Case {
    std::string_view name;
    std::string_view config;
    std::string_view want;
  };
  const Case cases[] = {
      {"null configuration", "null", "Cannot read properties of null (reading 'repos')"},
      {"number in repos", R"({"repos":["/a",7]})", "The \"path\" argument must be of type string"},
      {"null first in repos", R"({"repos":[null,"/a"]})",
       "The \"path\" argument must be of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve_config_value("/nonexistent-home", parse(c.config), {}, kHost);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(Account, NodeIds) {
  struct Case {
    std::string_view name;
    std::string_view config;
    std::optional<std::string> client, brain_hand;
  };
  const Case cases[] = {
      {"top only", R"({"nodeId":"wn_a1"})", "wn_a1", "wn_a1"},
      {"prefix alone", R"({"nodeId":"wn_"})", {}, {}},
      {"upper case", R"({"nodeId":"wn_A"})", {}, {}},
      {"two different identities", R"({"identities":[{"nodeId":"wn_a"},{"nodeId":"wn_b"}]})",
       "wn_a", {}},
      {"duplicate identities", R"({"identities":{"x":{"nodeId":"wn_a"},"y":{"nodeId":"wn_a"}}})",
       "wn_a", "wn_a"},
      {"identities agree with top", R"({"nodeId":"wn_a","identities":[{"nodeId":"wn_a"}]})",
       "wn_a", "wn_a"},
      {"identity disagrees with top", R"({"nodeId":"wn_a","identities":[{"nodeId":"wn_b"}]})",
       "wn_b", {}},
      {"first identity 0 falls back", R"({"nodeId":"wn_t","identities":[0,{"nodeId":"wn_t"}]})",
       "wn_t", "wn_t"},
      {"first identity a string", R"({"nodeId":"wn_t","identities":["x"]})", {}, "wn_t"},
      {"first identity malformed", R"({"nodeId":"wn_t","identities":[{"nodeId":"n"}]})", {},
       "wn_t"},
      {"empty identities", R"({"nodeId":"wn_t","identities":[]})", "wn_t", "wn_t"},
      {"identities of another type", R"({"nodeId":"wn_t","identities":"wn_x"})", "wn_t", "wn_t"},
      {"not an object", R"(["wn_a"])", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue config = parse(c.config);
    EXPECT_EQ(resolve_orrery_client_node_id(config), c.client);
    EXPECT_EQ(resolve_brain_hand_node_id(config), c.brain_hand);
  }
  // The resolution uses "local" and null when there is none.
  EXPECT_NE(resolve(R"({"identities":["x"]})").find(R"("nodeId":"local","brainHandNodeId":null)"),
            std::string::npos);
}

// Whether the home has no binding and no failure looking for one.
bool no_binding(std::string_view home) {
  auto r = load_enable_bootstrap_binding(home);
  return r.has_value() && !r->has_value();
}

TEST(Account, EnableBootstrapBinding) {
  orrery_testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path file = home / "device-signing" / "enable-bootstrap-binding.json";
  struct Case {
    std::string_view name;
    std::string_view text;
    fs::perms mode;
    std::optional<std::string> id, token;
  };
  const Case cases[] = {
      {"usable", R"({"workerResourceId":" wn_r1 ","workerServiceToken":"orws_abc"})",
       fs::perms(0600), "wn_r1", "orws_abc"},
      {"mode 0644", R"({"workerResourceId":"wn_r1","workerServiceToken":"orws_abc"})",
       fs::perms(0644), {}, {}},
      {"no service prefix", R"({"workerResourceId":"wn_r1","workerServiceToken":"sess_abc"})",
       fs::perms(0600), {}, {}},
      {"bad node id", R"({"workerResourceId":"r1","workerServiceToken":"orws_abc"})",
       fs::perms(0600), {}, {}},
      {"prefix alone is enough", R"({"workerResourceId":"wn_r1","workerServiceToken":"orws_"})",
       fs::perms(0600), "wn_r1", "orws_"},
      {"not JSON", "{", fs::perms(0600), {}, {}},
      {"an array", R"(["wn_r1"])", fs::perms(0600), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(file, c.text, c.mode);
    auto r = load_enable_bootstrap_binding(home.string());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->has_value(), c.id.has_value());
    if (*r) {
      EXPECT_EQ((*r)->worker_resource_id, c.id);
      EXPECT_EQ((*r)->worker_service_token, c.token);
    }
    // The configuration's own strings win; the binding fills in only what they lack.
    auto resolved = resolve_config_value(home.string(), parse(R"({"workerServiceToken":"c"})"),
                                         {}, kHost);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(base::js::stringify(*resolved->prop("workerResourceId")),
              c.id ? "\"" + *c.id + "\"" : "null");
    EXPECT_EQ(base::js::stringify(*resolved->prop("workerServiceToken")), R"("c")");
  }

  // A link or a folder in place of the file counts as no binding.
  fs::remove(file);
  fs::create_symlink(tmp.path() / "elsewhere", file);
  put(tmp.path() / "elsewhere", R"({"workerResourceId":"wn_r1","workerServiceToken":"orws_a"})");
  EXPECT_TRUE(no_binding(home.string()));
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_TRUE(no_binding(home.string()));

  struct Missing {
    std::string_view name;
    std::string home;
  };
  put(tmp.path() / "plain", "x");
  const Missing missing[] = {
      {"empty home", ""},
      {"relative home", "home"},
      {"no such home", (tmp.path() / "none").string()},
      {"a file on the way", (tmp.path() / "plain").string()},
  };
  for (const auto& m : missing) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(no_binding(m.home));
  }

  // Failures to look at the file are reported with its path.
  const fs::path loop = tmp.path() / "loop";
  fs::create_directories(loop);
  fs::create_symlink("device-signing", loop / "device-signing");
  const std::string long_name((tmp.path() / std::string(300, 'x')).string());
  struct Failure {
    std::string_view name;
    std::string home;
    std::string want;
  };
  const Failure failures[] = {
      {"link loop", loop.string() + "/",
       loop.string() + "/device-signing/enable-bootstrap-binding.json: "
                       "Too many levels of symbolic links"},
      {"name too long", long_name,
       long_name + "/device-signing/enable-bootstrap-binding.json: File name too long"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    auto r = load_enable_bootstrap_binding(f.home);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), f.want);
    auto resolved = resolve_config_value(f.home, parse("{}"), {}, kHost);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), f.want);
  }
}

TEST(Account, ReadsTheWorkerConfiguration) {
  orrery_testing::TempDir tmp;
  const fs::path file = tmp.path() / "config.json";
  struct Case {
    std::string_view name;
    std::optional<std::string_view> text;  // nothing: no file
    std::string want;                      // the value's JSON, or the message
    bool ok;
    bool saved_version;
  };
  const Case cases[] = {
      {"missing", {}, file.string() + ": No such file or directory", false, false},
      {"syntax error", "{\"a\":", file.string() + ": not JSON", false, false},
      {"unrepresentable", R"({"a":"\ud800"})",
       file.string() + ": a JSON value this gateway cannot represent exactly", false, false},
      {"ill-formed UTF-8 replaced", "{\"a\":\"\xff\"}", "{\"a\":\"\xEF\xBF\xBD\"}", true, false},
      {"saved version", R"({"deviceBindingVersion":2})", R"({"deviceBindingVersion":2})", true,
       true},
      {"version 1.5", R"({"deviceBindingVersion":1.5})", R"({"deviceBindingVersion":1.5})", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.text) {
      put(file, *c.text);
    }
    auto r = read_worker_config(tmp.path());
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(r ? base::js::stringify(*r) : r.error(), c.want);
    EXPECT_EQ(load_saved_binding_version(tmp.path()), c.saved_version);
  }
}

TEST(Account, Truthiness) {
  const struct {
    std::string_view json;
    bool truthy;
  } cases[] = {{"null", false}, {"false", false}, {"0", false}, {"-0", false}, {R"("")", false},
               {"true", true},  {"1", true},      {"[]", true}, {"{}", true},  {R"("0")", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const JsValue value = parse(c.json);
    const auto copy = truthy(&value);
    EXPECT_EQ(copy.has_value(), c.truthy);
    if (copy) {
      EXPECT_EQ(*copy, value);
    }
  }
  EXPECT_EQ(truthy(nullptr), std::nullopt);
}

TEST(EnableBootstrapBinding, PersistedBindingIsPrivateAndLoadsBack) {
  orrery_testing::TempHome temp;
  const std::string home = temp.path("worker").string();
  fs::create_directories(home);
  const Binding binding{"wn_p1", "orws_persisted"};
  ASSERT_TRUE(persist_enable_bootstrap_binding(home, binding, "2026-01-01T00:00:00.000Z"));
  const fs::path folder = fs::path(home) / std::string(kSigningFolder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(folder / std::string(kBindingFile)).permissions() & fs::perms::all,
            fs::perms(0600));
  const auto loaded = load_enable_bootstrap_binding(home);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, binding);
  EXPECT_FALSE(persist_enable_bootstrap_binding(temp.path("missing/worker").string(), binding, "t")
                   .has_value());
}

}  // namespace
}  // namespace local_gateway::account
