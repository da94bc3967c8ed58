#include "local_runtime/config/ai_edit.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;

const Json kStoredApi = {{"id", "a"},
                         {"wire", "api"},
                         {"provider", "openai"},
                         {"endpoint", "https://e"},
                         {"model", "m"},
                         {"api_key", "stored-key-42"},
                         {"token", "stored-token"}};

Json stored_section() {
  return Json{{"connections", {kStoredApi}}, {"project_rules", {{"family", "grok"}}}};
}

Json edit_of(const Json& patch) {
  Json connection = kStoredApi;
  connection.erase("token");
  connection.merge_patch(patch);
  return Json{{"connections", {connection}}};
}

TEST(AiEdit, ConnectionsOnly) {
  EXPECT_TRUE(is_ai_connections_only_edit(Json{{"connections", Json::array()}}));
  EXPECT_FALSE(is_ai_connections_only_edit(Json::object()));
  EXPECT_FALSE(is_ai_connections_only_edit(Json{{"connections", Json::array()}, {"x", 1}}));
  EXPECT_FALSE(is_ai_connections_only_edit(Json::array()));
}

TEST(AiEdit, SecretRules) {
  struct Case {
    std::string_view name;
    Json patch;
    Json expected_key;    // null: absent
    Json expected_token;  // null: absent
  };
  const std::vector<Case> cases = {
      {"masked key, same target", {{"api_key", "***"}}, "stored-key-42", "stored-token"},
      {"blank key, same target", {{"api_key", "  "}}, "stored-key-42", "stored-token"},
      {"omitted key, same target", {{"api_key", nullptr}}, "stored-key-42", "stored-token"},
      {"masked key, new endpoint",
       {{"api_key", "***"}, {"endpoint", "https://other"}},
       "***",
       "stored-token"},
      {"masked key, reference added",
       {{"api_key", "***"}, {"credential_ref", "env:K"}},
       nullptr,
       "stored-token"},
      {"new key kept", {{"api_key", "new-key"}}, "new-key", "stored-token"},
      {"token sent masked", {{"token", "***"}}, "stored-key-42", "stored-token"},
      {"token replaced", {{"token", "fresh"}}, "stored-key-42", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json stored = stored_section();
    const auto merged = merge_ai_connections_edit(&stored, edit_of(c.patch));
    ASSERT_TRUE(merged.has_value()) << merged.error().message;
    const Json& connection = (*merged)["connections"][0];
    EXPECT_EQ(connection.contains("api_key") ? connection["api_key"] : Json(), c.expected_key);
    EXPECT_EQ(connection.contains("token") ? connection["token"] : Json(), c.expected_token);
    EXPECT_EQ((*merged)["project_rules"], (Json{{"family", "grok"}}));
  }
}

TEST(AiEdit, NativeSwitchDropsKey) {
  const Json stored = stored_section();
  const Json edit{{"connections",
                   {{{"id", "a"},
                     {"wire", "codex_cli_native"},
                     {"executable", "/bin/codex"},
                     {"model", "m"},
                     {"api_key", "***"}}}}};
  const auto merged = merge_ai_connections_edit(&stored, edit);
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  EXPECT_FALSE((*merged)["connections"][0].contains("api_key"));
  EXPECT_EQ((*merged)["connections"][0]["token"], "stored-token");
}

TEST(AiEdit, MatchingAndBases) {
  // Ids are matched as written, so " a" takes nothing from the stored "a".
  const Json stored = stored_section();
  const auto spaced =
      merge_ai_connections_edit(&stored, edit_of({{"id", " a"}, {"api_key", "***"}}));
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ((*spaced)["connections"][0]["api_key"], "***");

  // The later of two stored duplicates supplies the secrets.
  Json dup_key = kStoredApi;
  dup_key["api_key"] = "later-key";
  const Json dup{{"connections", {kStoredApi, dup_key}}};
  EXPECT_EQ(merge_ai_connections_edit(&dup, edit_of({{"api_key", "***"}}))
                ->at("connections")[0]["api_key"],
            "later-key");

  // An absent base yields only the edit's list; a non-array stored list gives no secrets.
  const auto fresh = merge_ai_connections_edit(nullptr, edit_of(Json::object()));
  EXPECT_EQ(fresh->size(), 1u);
  const Json odd{{"connections", 5}};
  EXPECT_EQ(merge_ai_connections_edit(&odd, edit_of({{"api_key", "***"}}))
                ->at("connections")[0]["api_key"],
            "***");

  struct Case {
    std::string_view name;
    const Json* stored;
    Json edit;
    std::string message;
  };
  const Json number = 3;
  const std::vector<Case> refusals = {
      {"edit not object", nullptr, Json::array(), "connections-only AI edit must be an object"},
      {"no connections", nullptr, Json::object(), "connections-only AI edit requires connections"},
      {"stored not object", &number, Json{{"connections", Json::array()}},
       "cannot merge connections into non-object AI config: 3"},
      {"connections not array", nullptr, Json{{"connections", 1}},
       "invalid AI configuration: connections must be an array"},
      {"reader refuses", &stored, Json{{"connections", Json::array()}},
       "invalid AI configuration: connections must not be empty"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto got = merge_ai_connections_edit(c.stored, c.edit);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(AiEdit, RetiredWireGuard) {
  const Json retired{{"id", "r"}, {"wire", "claude_cli"}, {"note", "x"}};
  const Json current{{"connections", {retired, kStoredApi}}};
  const Json carried{{"connections", {kStoredApi, retired}}};
  EXPECT_TRUE(validate_ai_edit(&current, &carried).has_value());
  Json changed_entry = retired;
  changed_entry["note"] = "y";
  const Json changed{{"connections", {changed_entry}}};
  const Json added{{"connections", {Json{{"id", "s"}, {"wire", " claude_cli "}}}}};
  for (const Json* next : {&changed, &added}) {
    const auto got = validate_ai_edit(&current, next);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "claude_cli (Claude bare) has been retired; configure claude_cli_native for the "
              "native CLI session or api with the Anthropic provider for the Derod tool loop. "
              "Existing history remains readable; no automatic migration.");
  }
  EXPECT_FALSE(validate_ai_edit(nullptr, &carried).has_value());
  EXPECT_TRUE(validate_ai_edit(&current, nullptr).has_value());
}

TEST(AiEdit, RedactedView) {
  EXPECT_EQ(redact_ai_value(nullptr), std::nullopt);
  const Json stored = stored_section();
  const auto view = redact_ai_value(&stored);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ((*view)["connections"][0]["api_key"], "***");
  EXPECT_EQ(view->dump().find("stored-key-42"), std::string::npos);
  // The masked view sent back unchanged keeps the stored secrets.
  Json edit = Json{{"connections", (*view)["connections"]}};
  const auto merged = merge_ai_connections_edit(&stored, edit);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ((*merged)["connections"][0]["api_key"], "stored-key-42");
  EXPECT_EQ((*merged)["connections"][0]["token"], "stored-token");
}

}  // namespace
}  // namespace local_runtime::config
