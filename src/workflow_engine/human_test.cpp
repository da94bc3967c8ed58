#include "workflow_engine/human.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::human {
namespace {

using nlohmann::json;
using validation::check_table::Row;

json step_with(std::string_view interact, bool timeout = false) {
  std::string text = R"~({"id":"Pause_p")~";
  if (!interact.empty()) {
    text += R"~(,"interact":)~" + std::string(interact);
  }
  if (timeout) {
    text += R"~(,"timeout":{"ms":5})~";
  }
  text += "}";
  return validation::check_table::read_json(text);
}

// A row over `validate_human_interaction` of a Pause step `Pause_p`.
Row interact_row(std::string name,
                 std::string_view interact,
                 std::string_view code,
                 std::string_view field,
                 std::string message,
                 bool timeout = false) {
  const json step = step_with(interact, timeout);
  validation::check_table::Findings expected;
  if (!code.empty()) {
    expected.push_back(
        validation::check_table::error(std::string(code), "Node `Pause_p`: " + message,
                                       "steps.Pause_p.interact." + std::string(field), "Pause_p"));
  }
  return validation::check_table::direct_row(
      std::move(name),
      [step](validation::Diagnostics& d) { validate_human_interaction("Pause_p", step, d); },
      std::move(expected));
}

std::vector<Row> interact_rows() {
  constexpr std::string_view kAssignee = "INVALID_INTERACT_ASSIGNEE";
  return {
      interact_row("no interact", "", "", "", ""),
      interact_row("null interact", "null", "INVALID_INTERACT", "interact",
                   "interact must be an object"),
      interact_row("unknown key", R"~({"title":"t","deadline":1})~", "INVALID_INTERACT", "deadline",
                   "interact.deadline is not a Spec 4.2 interact field"),
      interact_row("first unknown key in byte order", R"~({"zeta":1,"alpha":2})~",
                   "INVALID_INTERACT", "alpha", "interact.alpha is not a Spec 4.2 interact field"),
      interact_row("bad selectMode", R"~({"selectMode":"many"})~", "INVALID_INTERACT", "selectMode",
                   "interact.selectMode must be single, multiple or freeform"),
      interact_row("zero timeout", R"~({"timeoutSec":0})~", "INVALID_INTERACT_DURATION",
                   "timeoutSec", "interact.timeoutSec must be a number of seconds greater than 0"),
      interact_row("negative timeout", R"~({"timeoutSec":-5})~", "INVALID_INTERACT_DURATION",
                   "timeoutSec", "interact.timeoutSec must be a number of seconds greater than 0"),
      interact_row("text timeout", R"~({"timeoutSec":"60"})~", "INVALID_INTERACT_DURATION",
                   "timeoutSec", "interact.timeoutSec must be a number of seconds greater than 0"),
      interact_row("boolean reminder", R"~({"remindEverySec":true})~", "INVALID_INTERACT_DURATION",
                   "remindEverySec",
                   "interact.remindEverySec must be a number of seconds greater than 0"),
      interact_row("two timeout owners", R"~({"timeoutSec":30})~", "INTERACT_TIMEOUT_CONFLICT",
                   "timeoutSec",
                   "interact.timeoutSec and the step timeout route cannot both be set; one owner "
                   "handles a timeout",
                   true),
      interact_row("reminder beside a timeout route", R"~({"remindEverySec":30})~", "", "", "",
                   true),
      interact_row("onTimeout not an object", R"~({"timeoutSec":5,"onTimeout":"remind"})~",
                   "INVALID_INTERACT_TIMEOUT_POLICY", "onTimeout",
                   "interact.onTimeout must be an object with an action"),
      interact_row("onTimeout without timeoutSec", R"~({"onTimeout":{"action":"remind"}})~",
                   "INVALID_INTERACT_TIMEOUT_POLICY", "onTimeout",
                   "interact.onTimeout needs interact.timeoutSec"),
      interact_row(
          "bad action", R"~({"timeoutSec":5,"onTimeout":{"action":"wait"}})~",
          "INVALID_INTERACT_TIMEOUT_POLICY", "onTimeout.action",
          "interact.onTimeout.action must be remind, escalate, reassign or defaultDecision"),
      interact_row(
          "defaultDecision action without a decision",
          R"~({"timeoutSec":5,"onTimeout":{"action":"defaultDecision"}})~",
          "INTERACT_DEFAULT_DECISION_REQUIRED", "defaultDecision",
          "interact.onTimeout defaultDecision needs interact.defaultDecision; without it a "
          "timeout can only remind, escalate or reassign"),
      interact_row("escalate without to", R"~({"timeoutSec":5,"onTimeout":{"action":"escalate"}})~",
                   "INVALID_INTERACT_TIMEOUT_POLICY", "onTimeout.to",
                   "interact.onTimeout escalate needs a to resource"),
      interact_row("escalate to an AI",
                   R"~({"timeoutSec":5,"onTimeout":{"action":"escalate","to":{"kind":"ai"}}})~",
                   kAssignee, "onTimeout.to",
                   "interact.onTimeout.to cannot be an AI resource; a human node hands work to AI "
                   "only through onTimeout reassign"),
      interact_row("blank role name", R"~({"assignee":"  "})~", kAssignee, "assignee",
                   "interact.assignee role name must not be empty"),
      interact_row("number assignee", R"~({"assignee":42})~", kAssignee, "assignee",
                   "interact.assignee must be a role name or an object with a kind"),
      interact_row("role without role", R"~({"assignee":{"kind":"role","role":" "}})~", kAssignee,
                   "assignee", "interact.assignee of kind role needs a non-empty role"),
      interact_row("empty member",
                   R"~({"assignee":{"kind":"role","role":"ops","members":["a",""]}})~", kAssignee,
                   "assignee", "interact.assignee.members must be non-empty account ids"),
      interact_row("members as a string",
                   R"~({"assignee":{"kind":"role","role":"ops","members":"a"}})~", kAssignee,
                   "assignee", "interact.assignee.members must be an array"),
      interact_row("person without id", R"~({"assignee":{"kind":"person"}})~", kAssignee,
                   "assignee", "interact.assignee of kind person needs a non-empty id"),
      interact_row("AI assignee", R"~({"assignee":{"kind":"ai"}})~", kAssignee, "assignee",
                   "interact.assignee cannot be an AI resource; a human node hands work to AI only "
                   "through onTimeout reassign"),
      interact_row(
          "AI requires not an object",
          R"~({"timeoutSec":5,"onTimeout":{"action":"reassign","to":{"kind":"ai","requires":[]}}})~",
          kAssignee, "onTimeout.to", "interact.onTimeout.to.requires must be an object"),
      interact_row("no kind", R"~({"assignee":{"role":"ops"}})~", kAssignee, "assignee",
                   "interact.assignee.kind must be person or role"),
  };
}

const bool kInteractRowsRegistered = validation::check_table::register_table(interact_rows);

TEST(ValidateHumanInteraction, InteractTable) {
  validation::check_table::expect_rows(interact_rows());
}

json policy_of(std::string_view interact, bool timeout = false) {
  const auto result = normalize_human_interaction(step_with(interact, timeout), timeout);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result && *result ? **result : json();
}

TEST(NormalizeHumanInteraction, Policies) {
  struct Case {
    std::string_view name;
    std::string_view interact;
    std::string_view policy;
  };
  const Case cases[] = {
      {"choices give single", R"~({"choices":["a","b"],"title":null,"ui":{"x":1}})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","choices":["a","b"],"title":null,"ui":{"x":1},"selectMode":"single"})~"},
      {"empty choices give freeform", R"~({"choices":[]})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","choices":[],"selectMode":"freeform"})~"},
      {"timeout defaults to remind; durations rounded",
       R"~({"timeoutSec":1.5,"remindEverySec":0.0004,"selectMode":"multiple"})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"multiple","deadlineMs":1500,"onTimeout":{"action":"remind"},"remindEveryMs":0})~"},
      {"half a millisecond rounds away from zero", R"~({"timeoutSec":0.0005,"timeoutSec":0.0005})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform","deadlineMs":1,"onTimeout":{"action":"remind"}})~"},
      {"timeout defaults to the default decision", R"~({"timeoutSec":30,"defaultDecision":"no"})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform","deadlineMs":30000,"onTimeout":{"action":"defaultDecision"},"defaultDecision":"no"})~"},
      {"null durations are absent", R"~({"timeoutSec":null,"onTimeout":null})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform"})~"},
      {"huge timeout is capped", R"~({"timeoutSec":1e300})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform","deadlineMs":9223372036854775807,"onTimeout":{"action":"remind"}})~"},
      {"resources trimmed; reassign to an AI; remind drops to",
       R"~({"assignee":{"kind":"role","role":" ops ","members":[" alice ","bob"],"x":1},"timeoutSec":2,)~"
       R"~("onTimeout":{"action":"reassign","to":{"kind":"ai","id":" ","requires":{"gpu":true}},"x":1}})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform",)~"
       R"~("assignee":{"kind":"role","role":"ops","members":["alice","bob"]},"deadlineMs":2000,)~"
       R"~("onTimeout":{"action":"reassign","to":{"kind":"ai","requires":{"gpu":true}}}})~"},
      {"remind keeps only the action",
       R"~({"assignee":"  ops ","timeoutSec":2,"onTimeout":{"action":"remind","to":5}})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform","assignee":{"kind":"role","role":"ops"},"deadlineMs":2000,"onTimeout":{"action":"remind"}})~"},
      {"escalate to a person; members null left out",
       R"~({"assignee":{"kind":"role","role":"r","members":null},"timeoutSec":2,"onTimeout":{"action":"escalate","to":{"kind":"person","id":" u1 "}}})~",
       R"~({"schemaVersion":"br.workflow.human-interaction.v1","selectMode":"freeform","assignee":{"kind":"role","role":"r"},"deadlineMs":2000,"onTimeout":{"action":"escalate","to":{"kind":"person","id":"u1"}}})~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(policy_of(c.interact), validation::check_table::read_json(c.policy));
  }
  const auto none = normalize_human_interaction(step_with(""), false);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(NormalizeResource, KindsAndTheAiSwitch) {
  const json ai = validation::check_table::read_json(R"~({"kind":"ai","id":" bot "})~");
  EXPECT_EQ(normalize_resource(ai, "onTimeout.to", true),
            validation::check_table::read_json(R"~({"kind":"ai","id":"bot"})~"));
  const auto refused = normalize_resource(ai, "f", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INVALID_INTERACT_ASSIGNEE");
  EXPECT_EQ(refused.error().field, "f");
  // The kind message names person and role only, also where AI is allowed.
  EXPECT_EQ(
      normalize_resource(validation::check_table::read_json(R"~({"kind":"robot"})~"), "f", true)
          .error()
          .message,
      "interact.f.kind must be person or role");
  EXPECT_EQ(error("f", "m"), (HumanInteractionError{"m", "f", "INVALID_INTERACT_ASSIGNEE"}));
}

}  // namespace
}  // namespace workflow_engine::human
