#include "workflow_engine/capabilities.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "workflow_engine/authoring.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::capabilities {

namespace {

namespace model = workflow_protocol::model;
using nlohmann::json;
using F = validation::Wave1StepFamily;

constexpr std::array<std::string_view, 19> kWorkflowVersions = {
    "3.6",  "3.7",  "3.8",  "3.9",  "3.10", "3.12", "3.13", "3.14", "3.15", "3.16",
    "3.17", "3.18", "3.19", "3.20", "3.21", "3.22", "4.0",  "4.1",  "4.2"};
constexpr std::array<std::string_view, 6> kProfiles = {
    "approval-core", "kilnworks-dag", "compiled-br-flow", "flow-host", "general", "ide-agent"};
constexpr std::array<std::string_view, 19> kEngineCapabilities = {
    "document.workflow.4.2",
    "engine.call.tool-scope",
    "engine.call.tools",
    "engine.channel",
    "engine.child-run",
    "engine.control.break",
    "engine.control.dynamic-parallel-branch",
    "engine.control.exit-branch",
    "engine.control.loop",
    "engine.control.loop-while",
    "engine.control.return-to",
    "engine.expression.workflow-minimal",
    "engine.document.agent-app",
    "engine.binding.compiled-br-flow",
    "engine.graph-patch",
    "engine.result-envelope",
    "engine.state-request.subprocess",
    "engine.state-request.timer",
    "engine.state-request.wait"};
constexpr std::array<std::pair<std::string_view, bool>, 26> kFeatures = {{
    {"actorEventStream", false},
    {"actorResultEnvelope", true},
    {"actorStep", true},
    {"agentAppDocument", true},
    {"breakKeyword", true},
    {"checkpointResume", true},
    {"childRun", true},
    {"clientRunToken", false},
    {"compiledVeZezoBinding", true},
    {"dependencyReadyJoin", true},
    {"dynamicParallelBranch", true},
    {"exitBranch", true},
    {"graphPatch", true},
    {"hostStepFamilies", true},
    {"humanGate", true},
    {"jsScopeSandbox", true},
    {"loopWhile", true},
    {"pauseResume", true},
    {"rerunFromStep", true},
    {"resultEnvelopeContract", true},
    {"reviewStep", true},
    {"spawnChildRun", true},
    {"stepTools", true},
    {"subflowStep", true},
    {"toolScope", true},
    {"workflowOfWorkflows", true},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLegacyFeatures = {{
    {"legacy.expression.jsScope", "sandboxed"},
    {"legacy.validation.unreachable", "warning"},
    {"legacy.step.Swarm", "rejected-not-implemented"},
    {"legacy.step.CVA", "external-capability-required"},
}};

constexpr std::string_view kIterationId = "Iteration_";
constexpr std::string_view kBackendTarget = "executionHost.target.backend-component";
constexpr std::string_view kReceipt = "executionHost.receipt";
constexpr std::string_view kWaitRequest = "stateManager.request.wait";
constexpr std::string_view kTimerRequest = "stateManager.request.timer";
constexpr std::string_view kReturnTo = "engine.control.return-to";

std::vector<std::string> texts(std::span<const std::string_view> values) {
  return std::vector<std::string>(values.begin(), values.end());
}

bool calls_backend(F family) {
  switch (family) {
    case F::Api:
    case F::Component:
    case F::Tool:
    case F::Llm:
    case F::Actor:
    case F::Download:
    case F::Unzip:
    case F::Write:
      return true;
    default:
      return false;
  }
}

// The kind of a Review's gate ("gate", else "acceptance"; a present "gate" hides "acceptance"
// even when null): the gate string, or the string "type" of a gate object.
std::string_view review_gate_kind(const json& step) {
  auto it = step.find("gate");
  if (it == step.end()) {
    it = step.find("acceptance");
  }
  if (it == step.end()) {
    return {};
  }
  if (it->is_string()) {
    return it->get_ref<const std::string&>();
  }
  if (it->is_object()) {
    const auto type = it->find("type");
    if (type != it->end() && type->is_string()) {
      return type->get_ref<const std::string&>();
    }
  }
  return {};
}

void add_step_capabilities(const definition::Wave1StepIr& record, std::set<std::string>& out) {
  const json& step = record.document.value.get();
  out.insert("engine.step." + std::string(validation::as_str(record.family)));
  const auto add = [&out](std::string_view name) { out.emplace(name); };
  switch (record.family) {
    case F::Loop: {
      add("engine.control.loop");
      add("engine.control.break");
      if (record.id.size() >= kIterationId.size() && record.id.starts_with(kIterationId)) {
        add("engine.step.Iteration");
      }
      if (step.contains("while")) {
        add("engine.control.loop-while");
      }
      const auto mode = step.find("mode");
      if (mode != step.end() && mode->is_string() &&
          mode->get_ref<const std::string&>() == "parallel") {
        add("engine.control.dynamic-parallel-branch");
        add("engine.control.exit-branch");
      }
      break;
    }
    case F::Service:
      add("executionHost.target.service");
      add(kReceipt);
      break;
    case F::Subflow:
      add("stateManager.request.subprocess");
      add("engine.child-run");
      break;
    case F::GraphPatch:
    case F::Grow:
    case F::Topology:
      add("engine.graph-patch");
      break;
    case F::Channel: {
      add("engine.channel");
      const auto wait = step.find("wait");
      if (wait != step.end() && wait->is_boolean() && wait->get<bool>()) {
        add(kWaitRequest);
      }
      break;
    }
    case F::Pause:
    case F::Review:
      if (record.family == F::Pause) {
        add(kWaitRequest);
      } else if (review_gate_kind(step) == "verifier") {
        add(kBackendTarget);
        add(kReceipt);
      } else {
        add("stateManager.request.review-human");
        add(kWaitRequest);
      }
      if (step.contains("returnTargets")) {
        add(kReturnTo);
      }
      if (step.contains("timeout")) {
        add(kTimerRequest);
      }
      break;
    default:
      if (calls_backend(record.family)) {
        add(kBackendTarget);
        add(kReceipt);
        if (step.contains("tools")) {
          add("engine.call.tools");
        }
        if (step.contains("toolScope")) {
          add("engine.call.tool-scope");
        }
      }
      break;
  }
}

}  // namespace

std::vector<std::string> supported_step_types() {
  std::vector<std::string> out;
  for (const authoring::StepTypeSpec& row : authoring::step_type_specs()) {
    if (row.engine_family) {
      out.emplace_back(row.name);
    }
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

model::EngineCapabilityManifest capabilities_wave1() {
  model::EngineCapabilityManifest m;
  m.release_version = kReleaseVersion;
  m.spec_version = kSpecVersion;
  m.state_schema_version = kStateSchemaVersion;
  m.expression_semantics_version = kExpressionSemanticsVersion;
  m.event_schema_version = kEventSchemaVersion;
  m.canonicalization = kCanonicalization;
  m.digest_algorithm = kDigestAlgorithm;
  m.workflow_versions = texts(kWorkflowVersions);
  m.profiles = texts(kProfiles);
  m.capabilities = texts(kEngineCapabilities);
  m.capabilities.emplace_back("engine.expression.js-scope");
  for (const std::string& type : supported_step_types()) {
    m.capabilities.push_back("engine.step." + type);
  }
  for (const std::string_view version : kWorkflowVersions) {
    if (version != kSpecVersion) {
      m.capabilities.push_back("document.workflow." + std::string(version));
    }
  }
  std::ranges::sort(m.capabilities);
  m.capabilities.erase(std::unique(m.capabilities.begin(), m.capabilities.end()),
                       m.capabilities.end());
  m.step_types = supported_step_types();
  m.expression_languages = {"js-scope", "workflow-minimal"};
  for (const auto& [key, value] : kFeatures) {
    m.features.emplace(key, value);
  }
  for (const auto& [key, value] : kLegacyFeatures) {
    m.legacy_features.emplace(key, value);
  }
  m.control_extensions.push_back(model::EngineControlExtensionCapability{
      std::string(kControlNamespace),
      std::string(kControlSchemaVersion),
      {model::EngineControlOperation::SetBreakpoints,
       model::EngineControlOperation::ContinueBreakpoint, model::EngineControlOperation::RerunNode,
       model::EngineControlOperation::ExecuteFrom,
       model::EngineControlOperation::RestoreCheckpoint}});
  return m;
}

std::vector<std::string> required_capabilities(std::string_view source_version,
                                               std::string_view profile,
                                               const std::vector<definition::Wave1StepIr>& steps,
                                               bool uses_js_scope) {
  std::set<std::string> out;
  out.insert("document.workflow." + std::string(source_version));
  out.insert("profile." + std::string(profile));
  out.emplace("engine.expression.workflow-minimal");
  if (uses_js_scope) {
    out.emplace("engine.expression.js-scope");
  }
  for (const definition::Wave1StepIr& record : steps) {
    add_step_capabilities(record, out);
  }
  return std::vector<std::string>(out.begin(), out.end());
}

}  // namespace workflow_engine::capabilities
