#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "workflow_engine/definition.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/validation/check_table_test.hpp"
#include "workflow_engine/validation/document.hpp"

namespace workflow_engine::validation {
namespace {

using check_table::Source;
using check_table::workflow_source;
using Diagnostic = workflow_protocol::model::WorkflowDiagnostic;

const char* const kMutationSeeds[] = {
    R"~({"version":"4.1","name":"n","registry":{"vars":["$x(NUMBER)"]},"steps":[{"id":"Set_a",)~"
    R"~("target":"$x","value":"=1 + 2","next":"Stop_end"},{"id":"Stop_end"}]})~",
    R"~({"version":"3.10","name":"n","profile":"flow-host","registry":{"params":["x(OBJECT)"],)~"
    R"~("vars":["$x(NUMBER)"]},"steps":[{"id":"ReadFile_1","next":"Foo_x"},{"id":"Foo_x",)~"
    R"~("type":"Set","value":"=x.a = `${process}`","onError":"retry","next":"Done_end"},)~"
    R"~({"id":"Done_end"}]})~",
    R"~({"version":"4.2","name":"n","registry":{"services":["s(x)","$s(y)"],"components":["c",3],)~"
    R"~("vars":["a(INT)"],"apis":[{"id":""},"x"],"files":{"inputs":["a","a"],"artifacts":"s"}},)~"
    R"~("steps":[{"id":"Check_b","cases":[["=a",""],["ELSE","Nowhere"],[1]],"next":"EXIT_BRANCH"},)~"
    R"~({"id":"BREAK"},{"id":"Swarm_x","next":1},{"id":"Set_a","subscription":{"onClosed":2},)~"
    R"~("timeout":{"on":"X"}},{"id":"Set_a"},{"id":"Stop_end","next":"Set_a","children":"x"}]})~",
    R"~({"workflow":{"version":"3.11","name":" ","profile":7,"steps":[5,{},{"id":""}]},"app":{}})~",
    R"~({"version":"4.0","name":"n","profile":"flow-host","steps":[{"id":"Check_c","condition":)~"
    R"~("=x > 1","if_true":"STOP","if_false":"B"},{"id":"Branch_b","cases":{"ok":"A","default":)~"
    R"~({"next":"Z"}},"branches":[["a","X"]]},{"id":"Pause_p","timeout":{"sec":-5}},{"id":"Loop_l",)~"
    R"~("mode":"Concurrent","out":"_total"},{"id":"Foo_i","type":"Iteration","while":null},)~"
    R"~({"id":"Set_s","target":"1a.b","value":"=\"a\nb\""},{"id":"LLM_l","in":{"output_config":)~"
    R"~({"type":"json_object"}}},{"id":"Write_w","target":3},{"id":"Actor_1","actorId":"bot"},)~"
    R"~({"id":"Stop_end"}]})~",
    R"~({"version":"4.1","name":"n","app":{"permissions":{"tools":["read",3]},"surface":{"dagShell":)~"
    R"~({"schemaVersion":"br.wendlix.dag-shell.v1","props":{},"params":{},"logic":{"kind":)~"
    R"~("eventPanel","events":[]}}}},"subflows":{"s":{"version":"4.1","name":"s","registry":{},)~"
    R"~("steps":[{"id":"Stop_end"}],"subflows":{"t":{"name":"t"}}},"":1},"registry":{},"steps":[)~"
    R"~({"id":"Component_Render","capsule":{"schemaVersion":"br.wendlix.node-capsule.v1","logic":)~"
    R"~({"kind":"eventPanel","events":[]},"dag":{},"resources":{"tools":["write"],"skillRefs":[]},)~"
    R"~("llmRuntime":{"agenticLoop":{"enabled":true,"maxIterations":5.0}},"contract":{"schema":)~"
    R"~({"inputs":{"required":["a"],"additionalProperties":false}}}},"in":{"b":1},)~"
    R"~("next":"Stop_end"},{"id":"Review_r","gate":"auto","next":"Stop_end"},{"id":"Stop_end"}]})~",
    R"~({"version":"4.1","name":"n","registry":{"vars":["$t(NUMBER)","$a(OBJECT)"],"services":)~"
    R"~(["Orders(S)"],"apis":[{"id":"w","url":"/v/{c}"}],"components":["R"],"schemas":{"S":{}},)~"
    R"~("files":{"inputs":["/in"],"artifacts":["/out"]}},"steps":[{"id":"Query_Orders","in":{},)~"
    R"~("next":"Loop_l"},{"id":"Loop_l","while":"=$t < 3","maxIterations":2,"children":["API_w"],)~"
    R"~("next":"Channel_c"},{"id":"API_w","in":{"pathParams":{"c":1}},"next":"EXIT_BRANCH"},)~"
    R"~({"id":"Channel_c","channel":"q","action":"recv","wait":true,"next":"Pause_p"},{"id":)~"
    R"~("Pause_p","resumeResultTarget":"$a","timeout":{"sec":1,"on":"Stop_end"},"next":"LLM_m"},)~"
    R"~({"id":"LLM_m","model":"v/m","in":{"output_config":{"format":{"type":"json_schema",)~"
    R"~("schemaRef":"S"}}},"next":"Download_d"},{"id":"Download_d","source":"/in/x",)~"
    R"~("defaultDir":"o","next":"Write_w"},{"id":"Write_w","target":"/out/r","next":"Stop_end"},)~"
    R"~({"id":"Stop_end"}]})~",
    R"~({"version":"4.1","name":"n","profile":"flow-host","registry":{"params":["p(OBJECT)"]},)~"
    R"~("steps":[{"id":"Set_r","target":"$b","value":"=$a","if":"=l.includes(x)","next":)~"
    R"~("Noop_f"},{"id":"Noop_f","children":["Set_w","Set_v"],"next":"Stop_end"},{"id":"Set_w",)~"
    R"~("target":"$a.x","value":"=p.push(1)","out":{"/o/{n}.txt":"$a","_t.k":"v"},"next":)~"
    R"~("Stop_end"},{"id":"Set_v","target":"_local","value":2,"next":"Stop_end"},)~"
    R"~({"id":"Stop_end"}]})~",
};
const char* const kMutationProfiles[] = {"",          "general",       "flow-host",
                                         "ide-agent", "kilnworks-dag", "approval-core",
                                         "compiled-br-flow"};
const char* const kMutationTokens[] = {"{",  "}",           "[",         "]",       ",",     ":",
                                       "\"", "\"=x\"",      "\"Set_b\"", "null",    "1e400", "5.0",
                                       "-1", "\"\\ud800\"", "\xff",      "\"ELSE\""};

std::string mutate_document(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        text.resize(at);
        break;
      case 2:
        text.insert(at, kMutationTokens[random() % std::size(kMutationTokens)]);
        break;
      default:
        text.erase(at, 1 + random() % 8);
        break;
    }
  }
  return text;
}

auto mutation_order_key(const Diagnostic& d) {
  return std::make_tuple(d.level, d.path.has_value(), d.path.value_or(""), d.node_id.has_value(),
                         d.node_id.value_or(""), d.code, d.message);
}

// Seeded edits of small documents: every verdict is sorted without duplicates, says valid
// exactly when no error is listed, and repeats on a second check; normalization refuses exactly
// the invalid ones and freezes the others repeatably.
TEST(AnalyzeWave1, SeededMutationsGiveSortedRepeatableVerdicts) {
  std::mt19937 random(20261218);
  orrery_testing::ScriptedExpressionPort scripted;
  scripted.fail_evaluation("x", expression::ExpressionError::unsupported(0, "call"))
      .fail_evaluation("a", expression::ExpressionError::syntax(0, "bad"));
  constexpr int kInputs = 100000;
  for (int i = 0; i < kInputs; ++i) {
    const Source source{
        mutate_document(kMutationSeeds[random() % std::size(kMutationSeeds)], random),
        random() % 2 == 0 ? "4.1" : "3.10",
        kMutationProfiles[random() % std::size(kMutationProfiles)]};
    const auto ws = workflow_source(source);
    const bool use_scripted = random() % 2 == 0;
    const auto first =
        use_scripted ? validate_wave1(ws, nullptr, scripted) : validate_wave1(ws, nullptr);
    const auto& list = first.diagnostics;
    bool has_error = false;
    for (std::size_t k = 0; k < list.size(); ++k) {
      has_error =
          has_error || list[k].level == workflow_protocol::model::WorkflowDiagnosticLevel::Error;
      if (k > 0 && !(mutation_order_key(list[k - 1]) < mutation_order_key(list[k]))) {
        FAIL() << "unsorted or repeated findings for input:\n" << source.content;
      }
    }
    ASSERT_EQ(first.valid, !has_error) << source.content;
    const auto second =
        use_scripted ? validate_wave1(ws, nullptr, scripted) : validate_wave1(ws, nullptr);
    ASSERT_EQ(first, second) << source.content;

    // An invalid verdict is what normalization refuses with; a valid one freezes into an IR that
    // decodes and that a second normalization repeats byte for byte.
    const auto normalized = use_scripted ? normalize::normalize_wave1(ws, nullptr, scripted)
                                         : normalize::normalize_wave1(ws, nullptr);
    if (!first.valid) {
      ASSERT_FALSE(normalized.has_value()) << source.content;
      ASSERT_EQ(normalized.error().validation, first) << source.content;
      continue;
    }
    ASSERT_TRUE(normalized.has_value()) << normalized.error().display() << "\n" << source.content;
    ASSERT_TRUE(definition::decode_wave1_definition(*normalized).has_value()) << source.content;
    const auto again = use_scripted ? normalize::normalize_wave1(ws, nullptr, scripted)
                                    : normalize::normalize_wave1(ws, nullptr);
    ASSERT_EQ(again, normalized) << source.content;
  }
}

}  // namespace
}  // namespace workflow_engine::validation
