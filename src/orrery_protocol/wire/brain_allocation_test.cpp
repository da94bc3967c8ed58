#include "orrery_protocol/wire/brain_allocation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/wire/brain_allocation_codec.hpp"

namespace orrery_protocol::wire::brain_allocation {
namespace {

using nlohmann::json;
namespace codec = workflow_protocol::codec;

json call_json() {
  return json{{"allocationId", "a"}, {"callId", "c"}, {"runId", "r"}, {"nodeId", "n"},
              {"attempt", 1},        {"model", "m"},  {"prompt", "p"}};
}

TEST(AllocatedCall, ReadsDefaultsAndWritesInOrder) {
  auto call = codec::read_tree<AllocatedCall>(call_json());
  ASSERT_TRUE(call.has_value()) << call.error().message;
  EXPECT_TRUE(call->dag_proposals);
  EXPECT_FALSE(call->judge);
  EXPECT_EQ(call->to_ordered().dump(),
            R"({"allocationId":"a","callId":"c","runId":"r","nodeId":"n","attempt":1,)"
            R"("model":"m","prompt":"p","dagProposals":true})");
  call->agent = AgentLimits{};
  call->turn = ToolTurn{"", {TurnMessage{.role = "user", .content = "hi"}}, {}};
  auto text = call->to_ordered().dump();
  EXPECT_NE(text.find(R"("agent":{})"), std::string::npos);
  EXPECT_NE(text.find(R"("turn":{"messages":[{"role":"user","content":"hi"}],"tools":[]})"),
            std::string::npos);
  auto back = codec::read_tree<AllocatedCall>(json::parse(text));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  ASSERT_TRUE(back->turn.has_value());
  EXPECT_EQ(back->turn->messages[0].content, "hi");
}

TEST(BrainReply, ReadRefusalsAndMinimalForm) {
  struct Case {
    std::string name;
    json value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no ok", json::object(), "missing field `ok`"},
      {"string", "x", R"(invalid type: string "x", expected struct BrainReply)"},
      {"null", nullptr, "invalid type: null, expected struct BrainReply"},
      {"bad tool call", json{{"ok", true}, {"toolCalls", {1}}},
       "invalid type: integer `1`, expected struct TurnToolCall"},
      {"tool call without arguments",
       json{{"ok", true}, {"toolCalls", {{{"id", "i"}, {"name", "n"}}}}},
       "missing field `arguments`"},
      {"turn without tools", json{{"ok", true}, {"receipt", {{"schema", 1}}}},
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = BrainReply::read(c.value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  auto ok = BrainReply::read(json{{"ok", true}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->native || ok->formal || ok->session_continued);
  EXPECT_TRUE(ok->tool_calls.empty());
  EXPECT_EQ(ok->to_ordered().dump(), R"({"ok":true})");
  auto turn = codec::read_tree<ToolTurn>(json{{"messages", json::array()}});
  ASSERT_FALSE(turn.has_value());
  EXPECT_EQ(turn.error().message, "missing field `tools`");
}

TEST(AgentLimits, OfStepAgent) {
  struct Case {
    std::string name;
    json agent;
    std::string written;  // empty: none
  };
  const std::vector<Case> cases = {
      {"minus one", json{{"maxTurns", -1}}, ""},
      {"two to the 32", json{{"maxTurns", 4294967296ULL}}, ""},
      {"fraction", json{{"maxTurns", 2.5}}, ""},
      {"max turns", json{{"maxTurns", 4294967295ULL}}, R"({"maxTurns":4294967295})"},
      {"allow list", json{{"tools", {{"allow", json::array({1, "read"})}}}},
       R"({"tools":["read"]})"},
      {"allow without strings", json{{"tools", {{"allow", json::array({1})}}}}, R"({"tools":[]})"},
      {"not an object", json(3), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limits = AgentLimits::of_step_agent(c.agent);
    EXPECT_EQ(limits ? limits->to_ordered().dump() : "", c.written);
  }
  EXPECT_EQ(AgentLimits{}.to_ordered().dump(), "{}");
}

TEST(AllocatedPrompt, PicksPreambleByFlags) {
  AllocatedCall call;
  call.prompt = "";
  call.judge = true;
  call.dag_proposals = true;
  EXPECT_EQ(allocated_prompt(call), std::string(kJudgePreamble) + "\n\n");
  call.judge = false;
  call.prompt = "do it";
  const auto text = allocated_prompt(call);
  EXPECT_TRUE(text.starts_with("Orrery Derod allocation: you are one agent seat. Internal"));
  EXPECT_NE(text.find(R"(include one JSON object {"dagProposal": {"nodes": [{"id": "...",)"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("runs each node on its own seat.\n\ndo it"));
  call.dag_proposals = false;
  EXPECT_EQ(allocated_prompt(call), std::string(kNodePreamble) + "\n\ndo it");
}

TEST(LoopbackEndpoint, Table) {
  struct Case {
    std::string_view url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost:8080/x", true},    {"http://127.10.0.1", true},
      {"https://[::1]:9000/", true},        {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://localhost.example/", false}, {"ftp://localhost/", false},
      {"HTTP://localhost/", false},         {"http://user@localhost/", false},
      {"http://128.0.0.1/", false},         {"http://[::2]/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(loopback_endpoint(c.url), c.loopback);
  }
}

TEST(PolicyCandidates, FiltersByAllowedModels) {
  const json policy = {{"roles", {{"coder", {{"candidates", json::array({"a", 7, "b"})}}}}}};
  using List = std::vector<std::optional<std::string>>;
  EXPECT_EQ(policy_candidates(&policy, "coder", {"b", "c"}), (List{"b"}));
  EXPECT_EQ(policy_candidates(&policy, "coder", {}), (List{"a", "b"}));
  EXPECT_EQ(policy_candidates(&policy, "coder", {"c"}), (List{std::nullopt}));
  EXPECT_EQ(policy_candidates(&policy, "other", {}), (List{std::nullopt}));
  EXPECT_EQ(policy_candidates(nullptr, "coder", {}), (List{std::nullopt}));
}

TEST(ExtractDagProposal, FindsQualifyingObject) {
  struct Case {
    std::string name;
    std::string answer;
    std::string found;  // empty: none
  };
  const std::vector<Case> cases = {
      {"whole document", "  {\"dagProposal\":{\"nodes\":[]}}\n", R"({"nodes":[]})"},
      {"inside prose", "Plan: {\"dagProposal\": {\"reason\": \"r\"}} done.", R"({"reason":"r"})"},
      {"skips unrelated", "{\"a\":1} then {\"dagProposal\":{\"x\":2}}", R"({"x":2})"},
      {"number proposal", "{\"dagProposal\": 5}", ""},
      {"broken", "{\"dagProposal\": {", ""},
      {"no braces", "nothing here", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = extract_dag_proposal(c.answer);
    EXPECT_EQ(found ? found->get().dump() : "", c.found);
  }
}

TEST(AcquireAttempt, WritesNullModel) {
  AcquireAttempt a{"q", std::nullopt, std::nullopt, "NO_CAPACITY"};
  EXPECT_EQ(a.to_value().dump(), R"({"code":"NO_CAPACITY","model":null,"requestId":"q"})");
}

}  // namespace
}  // namespace orrery_protocol::wire::brain_allocation
