#include "local_gateway/satellite/brain_hand/scope.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/js_value.hpp"

namespace local_gateway::satellite::brain_hand::scope {
namespace {

using base::js::JsValue;

const std::vector<std::string> kReadOnly = {"read"};
const std::vector<std::string> kReadWrite = {"read", "write"};

TEST(WorkspaceScope, NormalizesPatternsAndRefusesEachFault) {
  struct Case {
    std::string_view name;
    std::string_view list;
    std::string_view want;  // JSON array, or empty when refused
    std::string_view message;
    std::string_view code;
  };
  const Case cases[] = {
      {"trims, strips ./, collapses and sorts", R"([" ./src//lib/ ","docs"])",
       R"(["docs","src/lib"])", "", ""},
      {"a..b is a name", R"(["a..b"])", R"(["a..b"])", "", ""},
      {"drive letter alone", R"(["C:"])", R"(["C:"])", "", ""},
      {"globs", R"(["src/**/*.ts"])", R"(["src/**/*.ts"])", "", ""},
      {"UTF-16 order", "[\"\xEF\xBC\xA1\",\"\xF0\x9F\x98\x80\"]",
       "[\"\xF0\x9F\x98\x80\",\"\xEF\xBC\xA1\"]", "", ""},
      {"duplicate after normalizing", R"(["a","./a"])", "",
       "workspaceScope.read must contain unique patterns", kScopeInvalid},
      {"not an array", R"("src")", "", "workspaceScope.read must be an array", kScopeInvalid},
      {"backslash parent", R"(["..\\secret"])", "", "unsafe Workspace-relative path: ..\\secret",
       kScopePathInvalid},
      {"parent inside", R"(["a/../b"])", "", "unsafe Workspace-relative path: a/../b",
       kScopePathInvalid},
      {"drive path", R"(["C:/x"])", "", "unsafe Workspace-relative path: C:/x", kScopePathInvalid},
      {"drive backslash", R"(["c:\\x"])", "", "unsafe Workspace-relative path: c:\\x",
       kScopePathInvalid},
      {"root", R"(["/"])", "", "unsafe Workspace-relative path: /", kScopePathInvalid},
      {"dot slash", R"(["./"])", "", "unsafe Workspace-relative path: ./", kScopePathInvalid},
      {"dot", R"(["."])", "", "unsafe Workspace-relative path: .", kScopePathInvalid},
      {"home", R"(["~/x"])", "", "unsafe Workspace-relative path: ~/x", kScopePathInvalid},
      {"null element", R"([null])", "", "unsafe Workspace-relative path: null", kScopePathInvalid},
      {"NUL", R"(["a\u0000b"])", "", std::string_view("unsafe Workspace-relative path: a\0b", 35),
       kScopePathInvalid},
      {"triple star", R"(["src/***"])", "", "unsupported Workspace pattern: src/***",
       kScopePatternInvalid},
      {"negation", R"(["!src"])", "", "unsupported Workspace pattern: !src", kScopePatternInvalid},
      {"class", R"(["src/[ab]"])", "", "unsupported Workspace pattern: src/[ab]",
       kScopePatternInvalid},
      {"braces", R"(["{a,b}"])", "", "unsupported Workspace pattern: {a,b}", kScopePatternInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalize_patterns(orrery_testing::js_value(c.list), "workspaceScope.read");
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().code, std::string(c.code));
      EXPECT_EQ(got.error().name, "Error");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      std::vector<std::string> want;
      const JsValue want_list = orrery_testing::js_value(c.want);
      for (const auto& v : *want_list.get_if<base::js::JsArray>()) {
        want.push_back(*v.get_if<std::string>());
      }
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(WorkspaceScope, PatternCountIsCheckedBeforeElements) {
  base::js::JsArray list(64, JsValue("x"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    list[i] = JsValue("p" + std::to_string(i));
  }
  EXPECT_TRUE(normalize_patterns(JsValue(list), "workspaceScope.read").has_value());
  list.push_back(JsValue("/unsafe"));
  auto refused = normalize_patterns(JsValue(list), "workspaceScope.read");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "workspaceScope.read exceeds 64 patterns");
}

TEST(WorkspaceScope, Limits) {
  struct Case {
    std::string_view name;
    std::optional<JsValue> value;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"maximum", JsValue(2097152), 2097152},   {"above", JsValue(2097153), std::nullopt},
      {"zero", JsValue(0), std::nullopt},       {"fraction", JsValue(1.5), std::nullopt},
      {"digit string", JsValue("1024"), 1024},  {"true", JsValue(true), 1},
      {"null", JsValue(nullptr), 2097152},      {"absent", std::nullopt, 2097152},
      {"NaN text", JsValue("x"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = bounded(c.value, "workspaceScope.limits.maxReadBytes", 2097152, 2097152);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message,
                "workspaceScope.limits.maxReadBytes must be an integer in 1..2097152");
      EXPECT_EQ(got.error().code, std::string("workspace_scope_limit_invalid"));
    }
  }
  auto entries = normalize_workspace_scope(
      orrery_testing::js_value(R"({"schema":"orrery.workspace-scope.v1","read":[],"limits":{"maxListEntries":501}})"),
      kReadOnly);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message,
            "workspaceScope.limits.maxListEntries must be an integer in 1..500");
}

TEST(WorkspaceScope, NormalizedDocumentAndDigest) {
  auto scope = normalize_workspace_scope(
      orrery_testing::js_value(R"({"schema":"orrery.workspace-scope.v1","read":["src"]})"), kReadOnly);
  ASSERT_TRUE(scope.has_value()) << scope.error().message;
  ASSERT_TRUE(scope->has_value());
  // The digest is SHA-256 of the schema tag, NUL and the canonical JSON below, computed outside:
  //   printf 'orrery.workspace-scope.v1\0%s' "$canonical_json" | sha256sum
  const std::string canonical_json =
      R"({"deny":[],"expansion":{"mode":"new-authority-only"},"limits":{"maxListEntries":500,"maxReadBytes":2097152,"maxWriteBytes":2097152},"read":["src"],"schema":"orrery.workspace-scope.v1","write":[]})";
  JsValue without_digest = **scope;
  without_digest.get_if<base::js::JsObject>()->remove("digest");
  EXPECT_EQ(base::js::stringify(canonical(without_digest)), canonical_json);
  EXPECT_EQ(
      base::js::stringify(**scope),
      R"({"schema":"orrery.workspace-scope.v1","read":["src"],"write":[],"deny":[],"limits":{"maxReadBytes":2097152,"maxWriteBytes":2097152,"maxListEntries":500},"expansion":{"mode":"new-authority-only"},"digest":")" +
          workspace_scope_digest(**scope) + "\"}");
  EXPECT_EQ(workspace_scope_digest(**scope),
            "5d6072dd0e89f33d4671cceba00fc2d9b9145df40251c6268bc7771b6849176c");

  // Member order, extra members and a stale digest change nothing.
  auto shuffled = normalize_workspace_scope(
      orrery_testing::js_value(R"({"digest":"x","extra":1,"read":["src"],"schema":"orrery.workspace-scope.v1"})"),
      kReadOnly);
  ASSERT_TRUE(shuffled.has_value());
  EXPECT_EQ(**shuffled, **scope);
  EXPECT_EQ(workspace_scope_digest(JsValue(0)), workspace_scope_digest(std::nullopt));
}

TEST(WorkspaceScope, ScopeRefusals) {
  struct Case {
    std::string_view name;
    std::string_view scope;
    const std::vector<std::string>* capabilities;
    std::string_view message;  // empty: accepted
    std::string_view code;
  };
  const Case cases[] = {
      {"not an object", R"("x")", &kReadOnly, "workspaceScope must be an object", kScopeInvalid},
      {"wrong schema", R"({"schema":"x","read":[]})", &kReadOnly,
       "workspaceScope.schema must be orrery.workspace-scope.v1", kScopeSchemaInvalid},
      {"read missing", R"({"schema":"orrery.workspace-scope.v1"})", &kReadOnly,
       "workspaceScope.read must be an array", kScopeInvalid},
      {"write without capability",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"write":["a"]})", &kReadOnly,
       "workspaceScope.write requires the lease write capability", kScopeCapabilityMismatch},
      {"write with capability", R"({"schema":"orrery.workspace-scope.v1","read":[],"write":["a"]})",
       &kReadWrite, "", ""},
      {"empty write needs no capability",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"write":[]})", &kReadOnly, "", ""},
      {"null expansion", R"({"schema":"orrery.workspace-scope.v1","read":[],"expansion":null})",
       &kReadOnly, "", ""},
      {"expansion as a string",
       R"({"schema":"orrery.workspace-scope.v1","read":[],"expansion":"new-authority-only"})",
       &kReadOnly, "workspaceScope.expansion.mode must be new-authority-only",
       kScopeExpansionInvalid},
      {"deny label", R"({"schema":"orrery.workspace-scope.v1","read":[],"deny":"x"})", &kReadOnly,
       "workspaceScope.deny must be an array", kScopeInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalize_workspace_scope(orrery_testing::js_value(c.scope), *c.capabilities);
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().code, std::string(c.code));
    }
  }
  auto none = normalize_workspace_scope(JsValue(nullptr), kReadOnly);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(CodeProvenancePolicy, Normalizes) {
  struct Case {
    std::string_view name;
    std::string_view policy;
    std::string_view want;  // JSON, or the refusal message
    bool refused = false;
  };
  const Case cases[] = {
      {"empty object", "{}",
       R"({"schema":"orrery.code-provenance-policy.v1","blockHiddenControls":true,"blockUnsolicitedAttribution":true,"blockPolicyDirectives":true,"unexpectedTelemetry":"warn","preserveLegalNotices":true})"},
      {"only exact false clears",
       R"({"schema":"","blockHiddenControls":false,"blockUnsolicitedAttribution":0,"blockPolicyDirectives":"false","unexpectedTelemetry":"ignore","preserveLegalNotices":null})",
       R"({"schema":"orrery.code-provenance-policy.v1","blockHiddenControls":false,"blockUnsolicitedAttribution":true,"blockPolicyDirectives":true,"unexpectedTelemetry":"ignore","preserveLegalNotices":true})"},
      {"unknown telemetry", R"({"unexpectedTelemetry":"loud"})",
       R"({"schema":"orrery.code-provenance-policy.v1","blockHiddenControls":true,"blockUnsolicitedAttribution":true,"blockPolicyDirectives":true,"unexpectedTelemetry":"warn","preserveLegalNotices":true})"},
      {"other schema", R"({"schema":"x"})",
       "code provenance policy schema must be orrery.code-provenance-policy.v1", true},
      {"not an object", "[]", "code provenance policy must be an object", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalize_code_provenance_policy(orrery_testing::js_value(c.policy));
    if (c.refused) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_FALSE(got.error().code.has_value());
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(base::js::stringify(*got), c.want);
    }
  }
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::scope
