#include "orrery_protocol/receipt/reported.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt::reported {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

TEST(ReportedModelIdProblem, Table) {
  struct Case {
    std::string name;
    std::string id;
    std::optional<std::string> problem;
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600
  const std::vector<Case> cases = {
      {"empty", "", "empty"},
      {"plain", "gpt-5", std::nullopt},
      {"dashed", "claude-sonnet-4-5", std::nullopt},
      {"slash and tag", "provider/model:tag", std::nullopt},
      {"exactly 128", repeat("a", 128), std::nullopt},
      {"129", repeat("a", 129), "129 characters exceeds the 128-character bound"},
      {"astral counts two", repeat(astral, 65), "130 characters exceeds the 128-character bound"},
      {"leading dash", "-gpt", "contains characters outside the model-id grammar"},
      {"leading dot", ".gpt", "contains characters outside the model-id grammar"},
      {"leading underscore", "_gpt", "contains characters outside the model-id grammar"},
      {"leading slash", "/users/x", "contains characters outside the model-id grammar"},
      {"line feed", "gpt\n5", "contains characters outside the model-id grammar"},
      {"tab", "gpt\t5", "contains characters outside the model-id grammar"},
      {"zero width space",
       "gpt\xE2\x80\x8B"
       "5",
       "contains terminal control or invisible characters"},
      {"escape", "gpt\x1B[31m", "contains terminal control or invisible characters"},
      {"bom", "gpt\xEF\xBB\xBF", "contains terminal control or invisible characters"},
      {"jwt", "x.eyJhbGciO.eyJzdWIiO.abcdefgh", "credential-shaped"},
      {"jwt short third", "eyJhbGciO.eyJzdWIiO.abcd", std::nullopt},
      {"authorization", "Authorization:Bearer", "credential-shaped"},
      {"authorization needs more", "authorization:", std::nullopt},
      {"cookie", "a/COOKIE:x", "credential-shaped"},
      {"api key keyword", "my-api_key:abc", "credential-shaped"},
      {"token keyword any case", "vendor.TOKENS:x", "credential-shaped"},
      {"token without colon", "tokenizer-1", std::nullopt},
      {"passphrase", "passphrase:1", "credential-shaped"},
      {"orrery session env", "ORRERY_X_SESSION_ID:abc", "credential-shaped"},
      {"orrery without session", "ORRERY_MODEL:abc", std::nullopt},
      {"session pair", "Session-Secrets:x", "credential-shaped"},
      {"id token pair", "x/id_token:y", "credential-shaped"},
      {"session value", "session:" + repeat("a", 16), "credential-shaped"},
      {"runtime token", "orst_abcdefgh", "credential-shaped"},
      {"runtime token short", "orst_abcdefg", std::nullopt},
      {"openai 11", "sk-" + repeat("a", 11), std::nullopt},
      {"openai 12", "sk-" + repeat("a", 12), "credential-shaped"},
      {"openai inside word", "task-" + repeat("a", 12), std::nullopt},
      {"github", "ghp_" + repeat("A1", 8), "credential-shaped"},
      {"aws", "AKIA" + repeat("Z", 12), "credential-shaped"},
      {"aws lower", "AKIA" + repeat("z", 12), std::nullopt},
      {"slack", "xoxb-" + repeat("1", 10), "credential-shaped"},
      {"slack unknown kind", "xoxz-" + repeat("1", 10), std::nullopt},
      {"home path", "local/Users/someone", "credential-shaped"},
      {"home path empty", "local/Users/", std::nullopt},
      {"home dir", "x/home/me", "credential-shaped"},
      {"users colon", "x/users:x", std::nullopt},
      {"drive users", "c://Users//me", "credential-shaped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reported_model_id_problem(c.id), c.problem);
  }
}

TEST(ReportedModelIsRequested, Rules) {
  const std::vector<std::string> accepted = {"alias-1", "sk-aaaaaaaaaaaa"};
  EXPECT_TRUE(reported_model_is_requested("m1", "m1", {}));
  EXPECT_FALSE(reported_model_is_requested("m1", "", {}));
  EXPECT_TRUE(reported_model_is_requested("alias-1", "m1", accepted));
  // An accepted id that is itself credential-shaped is ignored.
  EXPECT_FALSE(reported_model_is_requested("sk-aaaaaaaaaaaa", "m1", accepted));
  // A problem comes before equality.
  EXPECT_FALSE(reported_model_is_requested("sk-aaaaaaaaaaaa", "sk-aaaaaaaaaaaa", accepted));
  EXPECT_FALSE(reported_model_is_requested("m2", "m1", accepted));
}

TEST(ReportedModelMismatchFacts, Relations) {
  struct Case {
    std::string reported;
    std::string requested;
    std::string relation;
  };
  const std::vector<Case> cases = {
      {"vendor:m1", "m1", "colon-affix"},
      {"m1:latest", "m1", "colon-affix"},
      {"a:b", "m1", "colon-bearing"},
      {"m2", "m1", "other"},
      {"m1", "m1", "other"},
      {"a:b", "", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(reported_model_mismatch_facts(c.reported, c.requested).relation, c.relation);
  }
  const auto facts = reported_model_mismatch_facts("a:b:\xF0\x9F\x98\x80", "m1");
  EXPECT_EQ(facts.reported_length, 6U);
  EXPECT_EQ(facts.reported_colon_count, 2U);
  EXPECT_EQ(
      facts.to_value().dump(),
      R"({"relation":"colon-bearing","reportedColonCount":2,"reportedLength":6,"requested":"m1"})");
}

TEST(ReportedRun, CountsTokenCharacters) {
  EXPECT_EQ(run("ab-_9.x", 0), 5U);
  EXPECT_EQ(run("ab", 2), 0U);
  EXPECT_EQ(run("ab", 7), 0U);
}

}  // namespace
}  // namespace orrery_protocol::receipt::reported
