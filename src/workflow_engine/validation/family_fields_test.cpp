#include "workflow_engine/validation/family_fields.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/validation/check_table_test.hpp"

namespace workflow_engine::validation {
namespace {

using namespace check_table;  // NOLINT: the table helpers read as a small language
using Finding = workflow_protocol::model::WorkflowDiagnostic;
using F = Wave1StepFamily;

// The declarations the rows bind against.
const RegistryNames& registry(bool flow_host = false) {
  static const nlohmann::json kWeather =
      nlohmann::json::parse(R"({"id":"weather_v2","url":"/v1/{city}/{day}/{}"})");
  static const nlohmann::json kPlain = nlohmann::json::parse(R"({"id":"plain","url":"/x/{a"})");
  static const RegistryNames names = [] {
    RegistryNames r;
    r.services = {"Billing", "Orders"};
    r.apis = {"weather_v2", "plain"};
    r.api_declarations = {{"weather_v2", &kWeather}, {"plain", &kPlain}};
    r.components = {"Render"};
    r.vars = {"x"};
    r.subflows = {"sub"};
    r.schemas = {"S"};
    r.file_inputs = {"/data/in/"};
    r.file_artifacts = {"/out"};
    return r;
  }();
  static const RegistryNames flow_host_names = [] {
    RegistryNames r = names;
    r.undeclared_targets_allowed = true;
    r.flow_host_writes_allowed = true;
    return r;
  }();
  return flow_host ? flow_host_names : names;
}

// One step checked as `family` in a document of `version`.
Row step_row(std::string name,
             std::string id,
             std::string step,
             F family,
             Findings expected,
             std::string version = "4.1",
             bool flow_host = false) {
  return direct_row(
      std::move(name),
      [=](Diagnostics& d) {
        const nlohmann::json value = read_json(step);
        validate_family_fields(id, value, family, version, registry(flow_host), d);
      },
      std::move(expected));
}

Finding at(std::string code, std::string message, std::string id, std::string field = "") {
  std::string path = "steps." + id + (field.empty() ? "" : "." + field);
  return error(std::move(code), std::move(message), std::move(path), std::move(id));
}

const std::string kJoin = R"("dependencyJoin":{"schema":"br.workflow.dependency-join.v1",)"
                          R"("dependencies":{"a":[],"b":["a"]}},"children":["a","b"])";

std::vector<Row> control_rows() {
  const auto loop_children = [](std::string_view id) {
    return at("LOOP_CHILDREN_REQUIRED",
              "Loop node `" + std::string(id) + "` must declare at least one child entry",
              std::string(id), "children");
  };
  const auto while_bound = [](std::string_view id) {
    return at("WHILE_LOOP_MAX_ITERATIONS_REQUIRED",
              "while Loop node `" + std::string(id) + "` requires integer maxIterations >= 1",
              std::string(id), "maxIterations");
  };
  const auto serial = [](std::string_view id) {
    return at("WHILE_LOOP_MUST_BE_SERIAL",
              "while Loop node `" + std::string(id) + "` must use serial mode", std::string(id),
              "mode");
  };
  const Finding bad_mode = at(
      "INVALID_LOOP_MODE", "Loop node `Loop_a` mode must be serial or parallel", "Loop_a", "mode");
  const Finding exclusive =
      at("LOOP_SOURCE_WHILE_EXCLUSIVE",
         "Loop node `Loop_a` must declare exactly one of source or while", "Loop_a");
  const Finding bad_bound =
      at("INVALID_LOOP_MAX_ITERATIONS", "Loop node `Loop_a` maxIterations must be an integer >= 1",
         "Loop_a", "maxIterations");
  const Finding iteration_condition =
      at("ITERATION_CONDITION_INVALID",
         "Iteration node `Iteration_a` must declare exactly one of source, while, or until",
         "Iteration_a");
  const Finding set_required = at(
      "SET_TARGET_REQUIRED", "Set node `Set_a` must declare a variable target", "Set_a", "target");
  return {
      // dependency joins
      step_row("a Noop whose join normalizes ends the checks", "Noop_j", "{" + kJoin + "}", F::Noop,
               {}),
      step_row("a Noop join refused with the normalizer's reason", "Noop_j",
               R"({"dependencyJoin":{"schema":"x","dependencies":{}},"children":["a"]})", F::Noop,
               {at("DEPENDENCY_JOIN_INVALID",
                   "node `Noop_j`: Invalid dependency join: schema/dependencies", "Noop_j",
                   "dependencyJoin")}),
      step_row("a join on a Set step, which is then checked as a Set", "Set_a", "{" + kJoin + "}",
               F::Set,
               {at("DEPENDENCY_JOIN_INVALID",
                   "node `Set_a`: Invalid dependency join: dependencyJoin requires Noop", "Set_a",
                   "dependencyJoin"),
                set_required}),
      // Set
      step_row("Set with a failure marker and no target", "Set_a", R"({"flowHostStepFailure":{}})",
               F::Set, {}),
      step_row("Set target not a string", "Set_a", R"({"target":5})", F::Set, {set_required}),
      step_row("Set target undeclared", "Set_a", R"({"target":"$y.z"})", F::Set,
               {at("VARIABLE_NOT_REGISTERED", "node `Set_a` writes undeclared variable `$y`",
                   "Set_a", "target")}),
      step_row("flow-host local target skips the variable test", "Set_a", R"({"target":"_tmp"})",
               F::Set, {}, "4.1", true),
      step_row("flow-host: `_` alone is no local name", "Set_a", R"({"target":"_"})", F::Set,
               {at("INVALID_VARIABLE_TARGET",
                   "node `Set_a` target `_` is not a `$` Value Slot path", "Set_a", "target")},
               "4.1", true),
      step_row("a local name outside flow-host goes to the variable test", "Set_a",
               R"({"target":"_tmp"})", F::Set,
               {at("INVALID_VARIABLE_TARGET",
                   "node `Set_a` target `_tmp` is not a `$` Value Slot path", "Set_a", "target")}),
      // Loop
      step_row("Loop with source and while", "Loop_a",
               R"({"source":"$x","while":"=true","maxIterations":3,"children":["c"]})", F::Loop,
               {exclusive}),
      step_row("Loop with source and until is a while loop", "Loop_a",
               R"({"source":"$x","until":"=true","mode":"parallel","children":["c"]})", F::Loop,
               {serial("Loop_a"), while_bound("Loop_a")}),
      step_row("Loop with neither source nor while", "Loop_a", R"({"children":["c"]})", F::Loop,
               {exclusive}),
      step_row("Iteration with no condition", "Iteration_a", R"({"children":["c"]})", F::Loop,
               {iteration_condition}),
      step_row("Iteration with all three conditions", "Iteration_a",
               R"({"source":1,"while":1,"until":1,"maxIterations":2,"children":["c"]})", F::Loop,
               {iteration_condition}),
      step_row(
          "a Loop named Iteration follows the plain Loop rules", "Iteration",
          R"({"until":"=x","maxIterations":1,"children":["c"]})", F::Loop,
          {at("LOOP_SOURCE_WHILE_EXCLUSIVE",
              "Loop node `Iteration` must declare exactly one of source or while", "Iteration")}),
      step_row("while bound: maxIterations 0 hides maxRounds 3", "Loop_a",
               R"({"while":"=x","maxIterations":0,"maxRounds":3,"children":["c"]})", F::Loop,
               {while_bound("Loop_a")}),
      step_row("while bound: maxRounds 3 alone", "Loop_a",
               R"({"while":"=x","maxRounds":3,"children":["c"]})", F::Loop, {}),
      step_row("while bound: 3.0 is a float", "Loop_a",
               R"({"while":"=x","maxIterations":3.0,"children":["c"]})", F::Loop,
               {while_bound("Loop_a")}),
      step_row("while bound: -1", "Loop_a", R"({"while":"=x","maxIterations":-1,"children":["c"]})",
               F::Loop, {while_bound("Loop_a")}),
      step_row("source Loop: maxIterations 3.0 and -1 fail, maxRounds not read", "Loop_a",
               R"({"source":"$x","maxIterations":3.0,"maxRounds":"x","children":["c"]})", F::Loop,
               {bad_bound}),
      step_row("source Loop: maxIterations 3 passes", "Loop_a",
               R"({"source":"$x","maxIterations":3,"children":["c"]})", F::Loop, {}),
      step_row("Iteration without a bound in 4.1 is a warning", "Iteration_a",
               R"({"while":"=x","children":["c"]})", F::Loop,
               {warning("ITERATION_DEFAULT_MAX_ROUNDS_MIGRATION",
                        "Iteration node `Iteration_a` uses the 4.1 compatibility default "
                        "maxRounds:5",
                        "steps.Iteration_a", "Iteration_a")}),
      step_row("Iteration without a bound in 4.2", "Iteration_a",
               R"({"while":"=x","children":["c"]})", F::Loop, {while_bound("Iteration_a")}, "4.2"),
      step_row("Iteration without a bound in 4.1.0", "Iteration_a",
               R"({"while":"=x","children":["c"]})", F::Loop, {while_bound("Iteration_a")},
               "4.1.0"),
      step_row("mode 7 counts as serial", "Loop_a",
               R"({"while":"=x","mode":7,"maxIterations":1,"children":["c"]})", F::Loop, {}),
      step_row("mode Serial on a while loop gives both mode findings", "Loop_a",
               R"({"while":"=x","mode":"Serial","maxIterations":1,"children":["c"]})", F::Loop,
               {bad_mode, serial("Loop_a")}),
      step_row("parallel source Loop passes", "Loop_a",
               R"({"source":"$x","mode":"parallel","children":["c"]})", F::Loop, {}),
      step_row(
          "empty children with body and steps", "Loop_a",
          R"({"source":"$x","children":[],"steps":[],"body":{}})", F::Loop,
          {loop_children("Loop_a"),
           at("LOOP_INLINE_BODY_FORBIDDEN",
              "Loop node `Loop_a` must use top-level children, not `body`", "Loop_a", "body"),
           at("LOOP_INLINE_BODY_FORBIDDEN",
              "Loop node `Loop_a` must use top-level children, not `steps`", "Loop_a", "steps")}),
      step_row("children not an array", "Loop_a", R"({"source":"$x","children":"c"})", F::Loop,
               {loop_children("Loop_a")}),
      // GraphPatch, Score, Grow
      step_row("GraphPatch without operations", "GraphPatch_g", R"({"ops":[]})", F::GraphPatch,
               {at("GRAPH_PATCH_REQUIRED",
                   "GraphPatch node `GraphPatch_g` requires patch operations", "GraphPatch_g")}),
      step_row("GraphPatch with operations null", "GraphPatch_g", R"({"operations":null})",
               F::GraphPatch, {}),
      step_row("Score with two sources and array weights", "Score_s",
               R"({"path":"$x","node":"n","weights":[]})", F::Score,
               {at("INVALID_SCORE_SOURCE",
                   "Score node `Score_s` must declare exactly one of path, candidates, or node",
                   "Score_s"),
                at("SCORE_WEIGHTS_REQUIRED", "Score node `Score_s` requires object weights",
                   "Score_s", "weights")}),
      step_row("Score with candidates and weights", "Score_s", R"({"candidates":[],"weights":{}})",
               F::Score, {}),
      step_row("Grow with context lacking gaps", "Grow_g", R"({"context":{"gap":1}})", F::Grow,
               {at("GROW_SOURCE_REQUIRED", "Grow node `Grow_g` requires candidates or context.gaps",
                   "Grow_g")}),
      step_row("Grow with context.gaps null", "Grow_g", R"({"context":{"gaps":null}})", F::Grow,
               {}),
      // Channel
      step_row(
          "Channel: every test fails", "Channel_c",
          R"({"channel":1,"name":null,"action":"push","default":"x","wait":true,"maxWaitMs":1.5})",
          F::Channel,
          {at("CHANNEL_NAME_REQUIRED", "Channel node `Channel_c` requires channel or name",
              "Channel_c", "channel"),
           at("INVALID_CHANNEL_ACTION", "Channel node `Channel_c` has unsupported action `push`",
              "Channel_c", "action"),
           at("INVALID_CHANNEL_FALLBACK",
              "Channel node `Channel_c` must use `fallback`, not `default`", "Channel_c",
              "default"),
           at("INVALID_CHANNEL_WAIT", "Channel node `Channel_c` may use wait only with recv",
              "Channel_c", "wait"),
           at("INVALID_CHANNEL_TIMEOUT",
              "Channel node `Channel_c` maxWaitMs must be a non-negative integer", "Channel_c",
              "maxWaitMs")}),
      step_row("Channel: action 5 counts as send, so wait true fails", "Channel_c",
               R"({"name":"","action":5,"wait":true,"maxWaitMs":0})", F::Channel,
               {at("INVALID_CHANNEL_WAIT", "Channel node `Channel_c` may use wait only with recv",
                   "Channel_c", "wait")}),
      step_row("Channel: recv may wait; maxWaitMs at the largest signed value", "Channel_c",
               R"({"channel":"q","action":"recv","wait":true,"maxWaitMs":9223372036854775807})",
               F::Channel, {}),
      step_row("Channel: maxWaitMs -1", "Channel_c", R"({"channel":"q","maxWaitMs":-1})",
               F::Channel,
               {at("INVALID_CHANNEL_TIMEOUT",
                   "Channel node `Channel_c` maxWaitMs must be a non-negative integer", "Channel_c",
                   "maxWaitMs")}),
      step_row("Channel: maxWaitMs 2^63", "Channel_c",
               R"({"channel":"q","maxWaitMs":9223372036854775808})", F::Channel,
               {at("INVALID_CHANNEL_TIMEOUT",
                   "Channel node `Channel_c` maxWaitMs must be a non-negative integer", "Channel_c",
                   "maxWaitMs")}),
      // Topology
      step_row(
          "Topology select without candidates", "Topology_t", "{}", F::Topology,
          {at("INVALID_TOPOLOGY_INPUT",
              "Topology node `Topology_t` action `select` requires `candidates`", "Topology_t")}),
      step_row(
          "Topology merge names candidates whatever is present", "Topology_t",
          R"({"action":"merge","candidates":[],"edges":[]})", F::Topology,
          {at("INVALID_TOPOLOGY_INPUT",
              "Topology node `Topology_t` action `merge` requires `candidates`", "Topology_t")}),
      step_row(
          "Topology prune-edges needs edges", "Topology_t",
          R"({"action":"prune-edges","candidates":[]})", F::Topology,
          {at("INVALID_TOPOLOGY_INPUT",
              "Topology node `Topology_t` action `prune-edges` requires `edges`", "Topology_t")}),
      step_row("Topology prune-edges with edges", "Topology_t",
               R"({"action":"prune-edges","edges":null})", F::Topology, {}),
  };
}

std::vector<Row> pause_review_rows() {
  const Finding timeout =
      at("INVALID_PAUSE_TIMEOUT",
         "Pause node `Pause_p` timeout must contain sec > 0 and a string on route", "Pause_p",
         "timeout");
  const Finding subscription =
      at("INVALID_PAUSE_SUBSCRIPTION",
         "Pause node `Pause_p` subscription requires a non-empty topicReference and object "
         "cursor/cancellation policies",
         "Pause_p", "subscription");
  return {
      step_row("Pause without a result target", "Pause_p", "{}", F::Pause,
               {at("PAUSE_RESULT_TARGET_REQUIRED",
                   "Pause node `Pause_p` must declare resumeResultTarget", "Pause_p",
                   "resumeResultTarget")}),
      step_row("Pause result target goes to the variable test", "Pause_p",
               R"({"resumeResultTarget":"$nope"})", F::Pause,
               {at("VARIABLE_NOT_REGISTERED", "node `Pause_p` writes undeclared variable `$nope`",
                   "Pause_p", "target")}),
      step_row("Pause timeout: sec 0.5 and an empty on", "Pause_p",
               R"({"resumeResultTarget":"$x","timeout":{"sec":0.5,"on":""}})", F::Pause, {}),
      step_row("Pause timeout: sec 0", "Pause_p",
               R"({"resumeResultTarget":"$x","timeout":{"sec":0,"on":"a"}})", F::Pause, {timeout}),
      step_row("Pause timeout: no on", "Pause_p",
               R"({"resumeResultTarget":"$x","timeout":{"sec":5}})", F::Pause, {timeout}),
      step_row("Pause timeout: null", "Pause_p", R"({"resumeResultTarget":"$x","timeout":null})",
               F::Pause, {timeout}),
      step_row("Pause subscription: blank topic", "Pause_p",
               R"({"resumeResultTarget":"$x","subscription":{"topic":"  "}})", F::Pause,
               {subscription}),
      step_row("Pause subscription: null cursor policy", "Pause_p",
               R"({"resumeResultTarget":"$x","subscription":{"topic":"t","cursorPolicy":null}})",
               F::Pause, {subscription}),
      step_row("Pause subscription: topicReference wins over topic", "Pause_p",
               R"({"resumeResultTarget":"$x","subscription":{"topicReference":5,"topic":"t"}})",
               F::Pause, {subscription}),
      step_row("Pause subscription: topic and object policies", "Pause_p",
               R"({"resumeResultTarget":"$x","subscription":{"topic":"t","cursorPolicy":{},)"
               R"("cancellationPolicy":{}}})",
               F::Pause, {}),
      step_row("Review with a verifier gate object cannot declare interact", "Review_r",
               R"({"gate":{"type":"verifier"},"interact":7})", F::Review,
               {at("INVALID_INTERACT",
                   "Review node `Review_r` with a verifier gate cannot declare interact",
                   "Review_r", "interact")}),
      step_row("Review with a verifier gate string", "Review_r",
               R"({"gate":"verifier","interact":{}})", F::Review,
               {at("INVALID_INTERACT",
                   "Review node `Review_r` with a verifier gate cannot declare interact",
                   "Review_r", "interact")}),
      step_row("Review with a verifier gate and no interact", "Review_r", R"({"gate":"verifier"})",
               F::Review, {}),
      step_row("Branch, Stop, Noop and Host have no family fields", "Branch_b", R"({"x":1})",
               F::Branch, {}),
  };
}

std::vector<Row> call_rows() {
  const auto call_input = [](std::string_view family, std::string_view id) {
    return at("CALL_INPUT_REQUIRED",
              std::string(family) + " node `" + std::string(id) + "` requires object in/input",
              std::string(id), "in");
  };
  const auto not_bound = [](std::string_view family, std::string_view id) {
    return at(
        "CALL_TARGET_NOT_REGISTERED",
        std::string(family) + " node `" + std::string(id) + "` has no matching Registry binding",
        std::string(id));
  };
  const auto path_params = [](std::string missing, std::string undeclared) {
    return at("API_PATH_PARAMS_MISMATCH",
              "API node `API_weather_v2` pathParams do not match URL placeholders (missing: " +
                  missing + "; undeclared: " + undeclared + ")",
              "API_weather_v2", "in.pathParams");
  };
  const Finding tool_name =
      at("TOOL_NAME_REQUIRED", "Tool node `Tool_t` requires tool or toolName", "Tool_t", "tool");
  const Finding bad_model =
      at("INVALID_LLM_MODEL", "LLM node `LLM_m` has an invalid model selector", "LLM_m", "model");
  const Finding exclusive =
      at("LLM_SCHEMA_EXCLUSIVE",
         "LLM node `LLM_m` json_schema format requires exactly one of schema or schemaRef", "LLM_m",
         "in.output_config.format");
  const auto schema_missing = [](std::string_view ref) {
    return at(
        "LLM_SCHEMA_NOT_REGISTERED",
        "LLM node `LLM_m` schemaRef `" + std::string(ref) + "` is absent from registry.schemas",
        "LLM_m", "in.output_config.format.schemaRef");
  };
  const Finding route = at("ARTIFACT_ROUTE_REQUIRED",
                           "artifact node `Unzip_u` requires routeByExt or Download defaultDir",
                           "Unzip_u", "routeByExt");
  const auto outside = [](std::string_view target) {
    return at("FILE_TARGET_OUTSIDE_ARTIFACTS",
              "Write node `Write_w` target `" + std::string(target) +
                  "` is outside registry.files.artifacts",
              "Write_w", "target");
  };
  const Finding wire = at("SUBPROCESS_TOOL_DEFINITION_WIRE_UNSUPPORTED",
                          "Subflow node `Subflow_s` object tool declarations cannot be represented "
                          "by requestedTools",
                          "Subflow_s", "tools");
  return {
      // Service
      step_row("Service_ binds Billing", "Service_Billing", R"({"in":{}})", F::Service, {}),
      step_row("Query_ binds Orders; `in` a string and `input` an object", "Query_Orders",
               R"({"in":"x","input":{}})", F::Service, {}),
      step_row("a Service id without either prefix looks up the empty name", "Fetch_Billing",
               R"({"input":[]})", F::Service,
               {at("SERVICE_NOT_REGISTERED",
                   "Service node `Fetch_Billing` has no registry.services declaration for ``",
                   "Fetch_Billing"),
                at("SERVICE_INPUT_REQUIRED",
                   "Service node `Fetch_Billing` must declare `in` as an object", "Fetch_Billing",
                   "in")}),
      // Tool
      step_row("Tool: empty tool hides toolName", "Tool_t",
               R"({"tool":"","toolName":"search","in":{}})", F::Tool, {tool_name}),
      step_row("Tool: toolName alone", "Tool_t", R"({"toolName":"search","in":{}})", F::Tool, {}),
      step_row("Tool: nothing at all, in rule order", "Tool_t", R"({"tools":5})", F::Tool,
               {tool_name, call_input("Tool", "Tool_t"),
                at("INVALID_TOOLS",
                   "node `Tool_t` tools must be a string, array of named declarations, or object",
                   "Tool_t", "tools")}),
      // API and Component bindings
      step_row("API binds the text after the first underscore", "API_weather_v2",
               R"({"in":{"pathParams":{"city":1,"day":2}}})", F::Api, {}),
      step_row("API path parameters: missing and undeclared, sorted", "API_weather_v2",
               R"({"in":{"pathParams":{"lang":1,"day":2,"a":3}}})", F::Api,
               {path_params("city", "a, lang")}),
      step_row("API path parameters: none declared", "API_weather_v2", R"({"input":{}})", F::Api,
               {path_params("city, day", "")}),
      step_row("API raw input is the string `in`; `input` gives no parameters", "API_weather_v2",
               R"({"in":"s","input":{"pathParams":{"city":1,"day":2}}})", F::Api,
               {path_params("city, day", "")}),
      step_row("an unclosed brace is no placeholder", "API_plain", R"({"in":{"pathParams":{}}})",
               F::Api, {}),
      step_row("API not registered", "API_gone", R"({"in":{}})", F::Api,
               {not_bound("API", "API_gone")}),
      step_row(
          "Component bound, then not bound without input", "Component_Other", "{}", F::Component,
          {not_bound("Component", "Component_Other"), call_input("Component", "Component_Other")}),
      step_row("Component bound", "Component_Render", R"({"in":{}})", F::Component, {}),
      // LLM and Actor
      step_row("LLM and Actor have no binding test", "LLM_anything",
               R"({"in":{},"model":"openai/gpt"})", F::Llm, {}),
      step_row("Actor with a failure marker gives nothing", "Actor_a",
               R"({"flowHostStepFailure":1})", F::Actor, {}),
      step_row("Actor without input", "Actor_a", "{}", F::Actor, {call_input("Actor", "Actor_a")}),
      step_row("model: /gpt", "LLM_m", R"({"in":{},"model":"/gpt"})", F::Llm, {bad_model}),
      step_row("model: openai/", "LLM_m", R"({"in":{},"model":"openai/"})", F::Llm, {bad_model}),
      step_row("model: empty", "LLM_m", R"({"in":{},"model":""})", F::Llm, {bad_model}),
      step_row("model: a/b/ passes, a number is not tested", "LLM_m", R"({"in":{},"model":"a/b/"})",
               F::Llm, {}),
      step_row("output_config not an object", "LLM_m", R"({"in":{"output_config":null}})", F::Llm,
               {at("INVALID_LLM_OUTPUT_CONFIG",
                   "LLM node `LLM_m` output_config must contain object format", "LLM_m",
                   "in.output_config")}),
      step_row(
          "output format type unsupported", "LLM_m",
          R"({"in":{"output_config":{"format":{"type":"xml","schemaRef":"gone"}}}})", F::Llm,
          {at("INVALID_LLM_OUTPUT_FORMAT", "LLM node `LLM_m` has unsupported output format type",
              "LLM_m", "in.output_config.format.type")}),
      step_row("json_schema with neither schema nor schemaRef", "LLM_m",
               R"({"in":{"output_config":{"format":{"type":"json_schema","schemaRef":5}}}})",
               F::Llm, {exclusive}),
      step_row("json_schema with both, the reference undeclared", "LLM_m",
               R"({"in":{"output_config":{"format":{"type":"json_schema","schema":{},)"
               R"("schemaRef":"gone"}}}})",
               F::Llm, {exclusive, schema_missing("gone")}),
      step_row("json_schema with a declared schemaRef", "LLM_m",
               R"({"input":{"output_config":{"format":{"type":"json_schema","schemaRef":"S"}}}})",
               F::Llm, {}),
      step_row("text format with an undeclared schemaRef", "LLM_m",
               R"({"in":{"output_config":{"format":{"type":"text","schemaRef":"T"}}}})", F::Llm,
               {schema_missing("T")}),
      // Download and Unzip
      step_row("Download with defaultDir routes", "Download_report",
               R"({"source":"=vars.url","defaultDir":"out"})", F::Download, {}),
      step_row("Unzip with defaultDir does not; no source", "Unzip_u", R"({"defaultDir":"out"})",
               F::Unzip,
               {at("ARTIFACT_SOURCE_REQUIRED", "artifact node `Unzip_u` requires source", "Unzip_u",
                   "source"),
                route}),
      step_row("source under file inputs (trailing slash ignored)", "Unzip_u",
               R"({"source":"/data/in/file.csv","routeByExt":{}})", F::Unzip, {}),
      step_row("source under an artifact path", "Unzip_u",
               R"({"source":"/out/a.zip","routeByExt":{}})", F::Unzip, {}),
      step_row("source outside the registry", "Unzip_u",
               R"({"source":"/data/inbox/file.csv","routeByExt":{}})", F::Unzip,
               {at("FILE_SOURCE_OUTSIDE_REGISTRY",
                   "artifact node `Unzip_u` source `/data/inbox/file.csv` is not declared by "
                   "registry.files",
                   "Unzip_u", "source")}),
      step_row("relative and non-string sources are not tested", "Unzip_u",
               R"({"source":"data/x","routeByExt":[]})", F::Unzip, {route}),
      // Write
      step_row("Write to an expression", "Write_w", R"({"target":"=vars.path"})", F::Write, {}),
      step_row("Write to a declared artifact", "Write_w", R"({"target":"/out/r.txt"})", F::Write,
               {}),
      step_row("Write to a relative path", "Write_w", R"({"target":"out.txt"})", F::Write,
               {outside("out.txt")}),
      step_row("flow-host Write to a relative path", "Write_w", R"({"target":"out.txt"})", F::Write,
               {}, "4.1", true),
      step_row("flow-host Write out of the workspace", "Write_w", R"({"target":"../x"})", F::Write,
               {outside("../x")}, "4.1", true),
      step_row("Write to the empty string", "Write_w", R"({"target":""})", F::Write, {outside("")}),
      step_row("Write without a string target", "Write_w", R"({"target":["/out"]})", F::Write,
               {at("WRITE_TARGET_REQUIRED", "Write node `Write_w` requires an Artifact target",
                   "Write_w", "target")}),
      step_row("Write with a failure marker", "Write_w", R"({"flowHostStepFailure":"m"})", F::Write,
               {}),
      // Subflow
      step_row("Subflow workflow null is a reference", "Subflow_s", R"({"workflow":null})",
               F::Subflow, {}),
      step_row("Subflow with no reference", "Subflow_s", R"({"tools":"all"})", F::Subflow,
               {at("CHILD_WORKFLOW_REFERENCE_REQUIRED",
                   "Subflow node `Subflow_s` requires a child workflow reference", "Subflow_s")}),
      step_row("Subflow expression is not looked up", "Subflow_s", R"~({"subflow":"=pick()"})~",
               F::Subflow, {}),
      step_row(
          "Subflow missing, the empty name too", "Subflow_s", R"({"subflow":""})", F::Subflow,
          {at("SUBFLOW_NOT_FOUND", "Subflow node `Subflow_s` references missing inline subflow ``",
              "Subflow_s", "subflow")}),
      step_row("Subflow tools: a string and a named object", "Subflow_s",
               R"({"subflow":"sub","tools":["a",{"name":"b"}]})", F::Subflow, {wire}),
      step_row("Subflow tools as an object", "Subflow_s", R"({"subflow":"sub","tools":{}})",
               F::Subflow, {wire}),
      step_row("Subflow tools: names only", "Subflow_s", R"({"subflow":"sub","tools":["a","b"]})",
               F::Subflow, {}),
  };
}

// The checks run inside the document checker, once per step with the family it resolved.
std::vector<Row> family_document_rows() {
  return {
      document_row(
          "family checks run for each resolved step",
          Source{steps_document(R"([{"id":"Loop_l","source":"$x","children":["Set_a"],)"
                                R"("next":"Stop_end"},)"
                                R"({"id":"Set_a","target":"$x","value":1,"next":"BREAK"},)"
                                R"({"id":"Channel_c","next":"Stop_end"},{"id":"Stop_end"}])")},
          {error("CHANNEL_NAME_REQUIRED", "Channel node `Channel_c` requires channel or name",
                 "steps.Channel_c.channel", "Channel_c")}),
  };
}

const bool kCallsRegistered = register_table(call_rows);
const bool kDocumentRegistered = register_table(family_document_rows);

TEST(FamilyFields, CallArtifactAndSubflowFamilies) {
  expect_rows(call_rows());
}

TEST(FamilyFields, InsideTheDocumentChecker) {
  expect_rows(family_document_rows());
}

const bool kControlRegistered = register_table(control_rows);
const bool kPauseRegistered = register_table(pause_review_rows);

TEST(FamilyFields, ControlFamilies) {
  expect_rows(control_rows());
}

TEST(FamilyFields, PauseAndReview) {
  expect_rows(pause_review_rows());
}

TEST(FamilyFields, LocalTargets) {
  for (std::string_view yes : {"_tmp", "_a1", "__", "_A_b_9"}) {
    EXPECT_TRUE(is_local_target(yes)) << yes;
  }
  for (std::string_view no : {"_", "", "tmp", "_a-b", "_a.b", "_é", "$x", " _a"}) {
    EXPECT_FALSE(is_local_target(no)) << no;
  }
}

}  // namespace
}  // namespace workflow_engine::validation
