#include "workflow_engine/validation/steps.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workflow_engine/authoring.hpp"
#include "workflow_engine/validation/control_flow.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/family_fields.hpp"
#include "workflow_engine/validation/flow_host_steps.hpp"
#include "workflow_engine/validation/registry.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;
using F = Wave1StepFamily;
using R = ExpressionRule;

constexpr WorkflowVersion since(std::uint16_t major, std::uint16_t minor) {
  return WorkflowVersion{major, minor};
}

constexpr std::array<StepFieldSpec, 40> kStepFieldSpecs = {{
    {"if", since(3, 6), R::Value},
    {"in", since(3, 6), R::Tree},
    {"input", since(3, 6), R::Tree},
    {"out", since(3, 6), R::Tree},
    {"value", since(3, 6), R::Value},
    {"source", since(3, 6), R::Value},
    {"target", since(3, 6), R::Value},
    {"print", since(3, 6), R::Value},
    {"cases", since(3, 6), R::Cases},
    {"while", since(3, 22), R::Value},
    {"type", since(3, 22), R::None},
    {"tools", since(4, 0), R::Tree},
    {"toolScope", since(4, 0), R::Tree},
    {"resultEnvelope", since(4, 0), R::Tree},
    {"patch", since(4, 0), R::Tree},
    {"graphPatch", since(4, 0), R::Tree},
    {"operations", since(4, 0), R::Tree},
    {"workflowRef", since(4, 0), R::Value},
    {"workflowPath", since(4, 0), R::Value},
    {"workflow", since(4, 0), R::Value},
    {"subflow", since(4, 0), R::Value},
    {"shareArtifacts", since(4, 0), R::Value},
    {"importResultEnvelopes", since(4, 0), R::Value},
    {"alias", since(4, 0), R::Value},
    {"options", since(4, 0), R::Tree},
    {"until", since(4, 1), R::Value},
    {"maxRounds", since(4, 1), R::None},
    {"iterationAlias", since(4, 1), R::None},
    {"onExhausted", since(4, 1), R::None},
    {"iterationUntil", since(4, 1), R::Value},
    {"candidates", since(4, 1), R::Tree},
    {"path", since(4, 1), R::Tree},
    {"node", since(4, 1), R::Tree},
    {"edges", since(4, 1), R::Tree},
    {"context", since(4, 1), R::Tree},
    {"message", since(4, 1), R::Tree},
    {"returnTargets", since(4, 2), R::None},
    {"returnResultTarget", since(4, 2), R::None},
    {"subscription", since(4, 2), R::Tree},
    {"capsule", since(4, 1), R::None},
}};

constexpr std::string_view kSwarm = "Swarm";
constexpr std::string_view kCva = "CVA";
constexpr std::string_view kIteration = "Iteration";
constexpr std::string_view kElse = "ELSE";
constexpr std::string_view kClearExistingId = "Component_ClearExisting";
constexpr std::string_view kComponent = "Component";
constexpr std::string_view kFlowHostStepFailure = "flowHostStepFailure";
constexpr std::array<std::string_view, 2> kSettlingPrefixes = {"Tool", "Subflow"};
// Step type names the engine has no step type of its own for; every other name in the step type
// table is an engine step type.
constexpr std::array<std::string_view, 2> kNonEngineTypeNames = {"Query", "Tool"};
// Families an explicit type may impose on a flow-host step whatever its id says.
constexpr std::array<F, 7> kImposableFamilies = {F::Set,   F::Branch, F::Loop, F::Llm,
                                                 F::Pause, F::Stop,   F::Noop};
// onError values that are error policies, not routes, in flow-host documents.
constexpr std::array<std::string_view, 4> kFlowHostErrorPolicies = {"skip", "retry", "ignore",
                                                                    "continue"};
constexpr std::array<std::string_view, 3> kReturnRoutes = {"onExhausted", "returnTo",
                                                           "returnTarget"};
constexpr std::array<std::string_view, 2> kSubscriptionRoutes = {"onClosed", "onFailed"};

const json* find_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> string_member(const json& object, std::string_view key) {
  const json* value = find_member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return std::string_view(value->get_ref<const std::string&>());
}

std::string_view id_prefix(std::string_view id) {
  return id.substr(0, id.find('_'));
}

bool engine_step_type_name(std::string_view type) {
  return authoring::family_spec(type) != nullptr &&
         std::ranges::find(kNonEngineTypeNames, type) == kNonEngineTypeNames.end();
}

FamilyResolution resolved(F family) {
  return FamilyResolution{FamilyResolution::Kind::Family, family, {}};
}

// A resolution and whether the flow-host rules settled it.
struct Settled {
  FamilyResolution resolution;
  bool settled = false;
};

// The flow-host rules over the id's own resolution `r` and the step's explicit `type`.
Settled flow_host_family(std::string_view id, const json& step) {
  const FamilyResolution r = family_from_id(id, kProfileFlowHost);
  const bool r_family = r.kind == FamilyResolution::Kind::Family;
  const auto type = string_member(step, "type");
  if (id == kClearExistingId && type && engine_step_type_name(*type) && *type != kComponent) {
    return {FamilyResolution{}, true};
  }
  if (r_family && r.family == F::Host) {
    return {r, true};
  }
  if (r_family && std::ranges::find(kSettlingPrefixes, id_prefix(id)) != kSettlingPrefixes.end()) {
    return {r, true};
  }
  if (!type) {
    return {r, false};
  }
  if (!engine_step_type_name(*type)) {
    return {r, true};
  }
  const auto t = authoring::family_spec(*type)->engine_family;
  if (!t) {
    return {r, false};
  }
  if (r_family && r.family == *t) {
    return {r, true};
  }
  if (r_family && r.family == F::Actor) {
    return {r, false};
  }
  if (r.kind != FamilyResolution::Kind::Unsupported &&
      std::ranges::find(kImposableFamilies, *t) != kImposableFamilies.end()) {
    return {resolved(*t), true};
  }
  return {r, false};
}

// The state one run shares between its passes.
class StepRun {
public:
  StepRun(std::string_view version,
          std::string_view profile,
          const RegistryNames& registry,
          Diagnostics& diagnostics,
          StepOutputs& outputs,
          const expression_port::ExpressionPort& expressions)
      : version_text_(version),
        version_(WorkflowVersion::parse(version)),
        profile_(profile),
        registry_(registry),
        diagnostics_(diagnostics),
        outputs_(outputs),
        expressions_(expressions) {}

  void first_pass(const json& steps);
  void second_pass();
  void missing_references();
  void control_flow() {
    validate_control_flow(
        StepGraph{step_index_, outputs_.step_families, referenced_ids_, route_edges_},
        version_text_, profile_, diagnostics_, outputs_.entry_nodes, outputs_.unreachable_nodes);
  }
  void flow_host_rules() {
    if (flow_host()) {
      validate_flow_host_steps(FlowHostSteps{step_index_, outputs_.step_families, route_edges_},
                               registry_, expressions_, diagnostics_);
    }
  }
  [[nodiscard]] bool has_stop() const { return has_stop_; }

private:
  [[nodiscard]] bool flow_host() const { return profile_ == kProfileFlowHost; }
  void report(std::string_view code,
              std::string message,
              std::string path,
              std::optional<std::string> node = std::nullopt) {
    diagnostics_.push_back(
        InternalDiagnostic::error(code, std::move(message), std::move(path), std::move(node)));
  }
  void first_pass_step(std::size_t index, const json& step);
  void report_unresolved(const FamilyResolution& r, const std::string& id, const std::string& path);
  void family_gate(
      const std::string& id, const json& step, F family, bool settled, const std::string& path);
  void type_rule(const std::string& id, const json& step, F family, const std::string& path);
  void check_step(const std::string& id, const json& step);
  void check_routes(const std::string& id,
                    const json& step,
                    std::optional<F> family,
                    std::vector<std::string>& routes);
  void check_branch_cases(const std::string& id,
                          const json& step,
                          std::vector<std::string>& routes);
  void check_expressions(const std::string& id, const json& step);

  std::string_view version_text_;
  std::optional<WorkflowVersion> version_;
  std::string_view profile_;
  const RegistryNames& registry_;
  Diagnostics& diagnostics_;
  StepOutputs& outputs_;
  const expression_port::ExpressionPort& expressions_;
  std::map<std::string, const json*> step_index_;
  std::set<std::string> referenced_ids_;
  std::map<std::string, std::vector<std::string>> route_edges_;
  bool has_stop_ = false;
};

void StepRun::first_pass(const json& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    first_pass_step(i, steps[i]);
  }
}

void StepRun::first_pass_step(std::size_t index, const json& step) {
  const std::string path = fmt::format("steps[{}]", index);
  if (!step.is_object()) {
    report(code::kInvalidStep, fmt::format(step_text::kInvalidStep, path), path);
    return;
  }
  const auto id_view = string_member(step, "id");
  if (!id_view || id_view->empty()) {
    report(code::kStepIdRequired, fmt::format(step_text::kStepIdRequired, path), path + ".id");
    return;
  }
  const std::string id(*id_view);
  if (is_control_keyword(id)) {
    report(code::kReservedNodeId, fmt::format(step_text::kReservedNodeId, id), path + ".id", id);
  }
  if (auto [it, inserted] = step_index_.emplace(id, &step); !inserted) {
    it->second = &step;
    report(code::kDuplicateNodeId, fmt::format(step_text::kDuplicateNodeId, id), path + ".id", id);
    return;
  }
  const Settled s =
      flow_host() ? flow_host_family(id, step) : Settled{family_from_id(id, profile_), false};
  if (s.resolution.kind != FamilyResolution::Kind::Family) {
    report_unresolved(s.resolution, id, path);
    return;
  }
  const F family = s.resolution.family;
  family_gate(id, step, family, s.settled, path);
  if (!s.settled) {
    type_rule(id, step, family, path);
  }
  outputs_.step_families[id] = family;
}

void StepRun::report_unresolved(const FamilyResolution& r,
                                const std::string& id,
                                const std::string& path) {
  if (r.kind == FamilyResolution::Kind::Invalid) {
    report(code::kNodeIdFamilyInvalid, fmt::format(step_text::kNodeIdFamilyInvalid, id),
           path + ".id", id);
    return;
  }
  std::string_view code = code::kWave1UnsupportedStepFamily;
  if (r.canonical == kSwarm) {
    code = !version_ || *version_ <= WorkflowVersion{4, 0} ? code::kLegacySwarmNotImplemented
                                                           : code::kStepFamilyNotAvailableInVersion;
  } else if (r.canonical == kCva) {
    code = code::kLegacyCvaRequiresExternalCapability;
  }
  report(code, fmt::format(step_text::kUnsupportedFamily, id, r.canonical), path, id);
}

void StepRun::family_gate(
    const std::string& id, const json& step, F family, bool settled, const std::string& path) {
  if (family == F::Host) {
    return;
  }
  std::string_view gate = id_prefix(id);
  if (const auto type = string_member(step, "type"); settled && type) {
    const authoring::StepTypeSpec* own = authoring::family_spec(gate);
    if (own == nullptr || own->engine_family != family) {
      gate = *type;
    }
  }
  const authoring::StepTypeSpec* row = authoring::family_spec(gate);
  const bool available = version_ && row != nullptr && row->engine_family == family &&
                         row->first_version <= *version_ &&
                         (!row->last_version || *version_ <= *row->last_version);
  if (!available) {
    report(code::kStepFamilyNotAvailableInVersion,
           fmt::format(step_text::kFamilyNotAvailable, id, as_str(family), version_text_), path,
           id);
  }
}

void StepRun::type_rule(const std::string& id,
                        const json& step,
                        F family,
                        const std::string& path) {
  const json* type = find_member(step, "type");
  if (type == nullptr || (family == F::Actor && step.contains(kFlowHostStepFailure))) {
    return;
  }
  const auto host = family == F::Host ? authoring::host_family(id) : std::nullopt;
  std::optional<std::string_view> declared;
  if (type->is_string()) {
    const std::string_view name = type->get_ref<const std::string&>();
    if (const authoring::StepTypeSpec* row = authoring::family_spec(name)) {
      declared = row->canonical_name;
    } else if (host && name == *host) {
      declared = name;
    }
  }
  if (!declared) {
    report(code::kInvalidNodeType, fmt::format(step_text::kInvalidNodeType, id), path + ".type",
           id);
    return;
  }
  const bool matches = *declared == as_str(family) || (host && *declared == *host) ||
                       (family == F::Loop && *declared == kIteration);
  if (!matches) {
    report(code::kNodeTypeFamilyMismatch,
           fmt::format(step_text::kNodeTypeFamilyMismatch, id, as_str(family), *declared),
           path + ".type", id);
  }
}

void StepRun::second_pass() {
  for (const auto& [id, step] : step_index_) {
    check_step(id, *step);
  }
}

void StepRun::check_step(const std::string& id, const json& step) {
  const auto found = outputs_.step_families.find(id);
  const std::optional<F> family =
      found == outputs_.step_families.end() ? std::nullopt : std::optional<F>(found->second);
  for (const auto& [key, unused] : step.items()) {
    const auto spec = std::ranges::find(kStepFieldSpecs, key, &StepFieldSpec::field);
    if (spec != kStepFieldSpecs.end() && !(version_ && spec->since <= *version_)) {
      report(code::kStepFieldNotAvailableInVersion,
             fmt::format(step_text::kFieldNotAvailable, id, key, version_text_),
             fmt::format("steps.{}.{}", id, key), id);
    }
  }
  if (string_member(step, "next") == kExitBranch &&
      (!version_ || *version_ < WorkflowVersion{4, 1})) {
    report(code::kStepControlNotAvailableInVersion,
           fmt::format(step_text::kControlNotAvailable, id), fmt::format("steps.{}.next", id), id);
  }
  if (family == F::Stop) {
    has_stop_ = true;
    for (std::string_view field : {"next", "children"}) {
      if (step.contains(field)) {
        report(code::kStopHasSuccessor, fmt::format(step_text::kStopHasSuccessor, id, field),
               fmt::format("steps.{}.{}", id, field), id);
      }
    }
  } else if (!step.contains("next")) {
    report(code::kNextRequired, fmt::format(step_text::kNextRequired, id),
           fmt::format("steps.{}.next", id), id);
  }
  std::vector<std::string> routes;
  check_routes(id, step, family, routes);
  if (family) {
    validate_family_fields(id, step, *family, version_text_, registry_, diagnostics_);
  }
  check_expressions(id, step);
  if (flow_host()) {
    check_flow_host_step(
        ExpressionScope{id, profile_, outputs_.expression_language_set, diagnostics_, expressions_},
        step);
  }
  std::ranges::sort(routes);
  routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
  route_edges_[id] = std::move(routes);
}

void StepRun::check_routes(const std::string& id,
                           const json& step,
                           std::optional<F> family,
                           std::vector<std::string>& routes) {
  auto collect = [&](const json* value, std::string_view field) {
    collect_string_reference(value, id, field, referenced_ids_, routes, diagnostics_);
  };
  collect(find_member(step, "next"), "next");
  if (const json* children = find_member(step, "children")) {
    if (children->is_array()) {
      for (const json& child : *children) {
        collect(&child, "children");
      }
    } else {
      report(code::kInvalidNodeReference, fmt::format(step_text::kFieldMustBeArray, id, "children"),
             fmt::format("steps.{}.children", id), id);
    }
  }
  if (family == F::Branch) {
    check_branch_cases(id, step, routes);
  }
  const json* on_error = find_member(step, "onError");
  const bool error_policy =
      flow_host() && on_error != nullptr && on_error->is_string() &&
      std::ranges::find(kFlowHostErrorPolicies, on_error->get_ref<const std::string&>()) !=
          kFlowHostErrorPolicies.end();
  if (!error_policy) {
    collect(on_error, "onError");
  }
  for (std::string_view field : kReturnRoutes) {
    collect(find_member(step, field), field);
  }
  if (const json* timeout = find_member(step, "timeout"); timeout && timeout->is_object()) {
    collect(find_member(*timeout, "on"), "timeout.on");
  }
  if (const json* sub = find_member(step, "subscription"); sub && sub->is_object()) {
    for (std::string_view key : kSubscriptionRoutes) {
      collect(find_member(*sub, key), fmt::format("subscription.{}", key));
    }
  }
}

void StepRun::check_branch_cases(const std::string& id,
                                 const json& step,
                                 std::vector<std::string>& routes) {
  const json* cases = find_member(step, "cases");
  if (cases == nullptr || !cases->is_array()) {
    report(code::kBranchCasesRequired, fmt::format(step_text::kBranchCasesRequired, id),
           fmt::format("steps.{}.cases", id), id);
    return;
  }
  bool has_else = false;
  for (std::size_t k = 0; k < cases->size(); ++k) {
    const json& entry = (*cases)[k];
    const std::string path = fmt::format("steps.{}.cases[{}]", id, k);
    if (!entry.is_array() || entry.size() != 2) {
      report(code::kInvalidBranchCase, fmt::format(step_text::kInvalidBranchCase, id, k), path, id);
      continue;
    }
    if (entry[0].is_string() && entry[0].get_ref<const std::string&>() == kElse) {
      has_else = true;
      if (k + 1 != cases->size()) {
        report(code::kBranchElseNotLast, fmt::format(step_text::kBranchElseNotLast, id), path, id);
      }
    }
    collect_string_reference(&entry[1], id, "cases", referenced_ids_, routes, diagnostics_);
  }
  if (!has_else) {
    diagnostics_.push_back(InternalDiagnostic::coded_warning(
        code::kBranchElseMissingWarning, fmt::format(step_text::kBranchElseMissing, id),
        fmt::format("steps.{}.cases", id), id));
  }
}

void StepRun::check_expressions(const std::string& id, const json& step) {
  const ExpressionScope scope{id, profile_, outputs_.expression_language_set, diagnostics_,
                              expressions_};
  for (const StepFieldSpec& spec : kStepFieldSpecs) {
    const json* value = find_member(step, spec.field);
    if (value == nullptr) {
      continue;
    }
    const std::string path = fmt::format("steps.{}.{}", id, spec.field);
    if (spec.rule == R::Value) {
      validate_expression_value(scope, path, *value);
    } else if (spec.rule == R::Tree) {
      validate_expression_tree(scope, path, *value);
    }
  }
  const json* cases = find_member(step, "cases");
  if (cases == nullptr || !cases->is_array()) {
    return;
  }
  for (std::size_t k = 0; k < cases->size(); ++k) {
    const json& entry = (*cases)[k];
    if (!entry.is_array() || entry.empty() ||
        (entry[0].is_string() && entry[0].get_ref<const std::string&>() == kElse)) {
      continue;
    }
    validate_expression_value(scope, fmt::format("steps.{}.cases[{}][0]", id, k), entry[0]);
  }
}

void StepRun::missing_references() {
  for (const auto& [id, targets] : route_edges_) {
    for (const std::string& target : targets) {
      if (!step_index_.contains(target)) {
        report(code::kNodeReferenceNotFound,
               fmt::format(step_text::kNodeReferenceNotFound, id, target),
               fmt::format("steps.{}", id), id);
      }
    }
  }
}

}  // namespace

std::span<const StepFieldSpec> step_field_specs() {
  return kStepFieldSpecs;
}

FamilyResolution family_from_id(std::string_view id, std::string_view profile) {
  const auto underscore = id.find('_');
  if (underscore == std::string_view::npos || underscore + 1 == id.size()) {
    return FamilyResolution{};
  }
  if (profile == kProfileFlowHost && authoring::host_family(id)) {
    return resolved(F::Host);
  }
  const authoring::StepTypeSpec* row = authoring::family_spec(id.substr(0, underscore));
  if (row == nullptr) {
    return FamilyResolution{};
  }
  if (!row->engine_family) {
    return FamilyResolution{FamilyResolution::Kind::Unsupported, F::Set, row->canonical_name};
  }
  return resolved(*row->engine_family);
}

void validate_steps(const json& root,
                    std::string_view version,
                    std::string_view profile,
                    const RegistryNames& registry,
                    Diagnostics& diagnostics,
                    StepOutputs& outputs,
                    const expression_port::ExpressionPort& expressions) {
  const json* steps = root.is_object() ? find_member(root, "steps") : nullptr;
  if (steps == nullptr || !steps->is_array() || steps->empty()) {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kWorkflowStepsRequired, std::string(step_text::kStepsRequired), "steps"));
    return;
  }
  StepRun run(version, profile, registry, diagnostics, outputs, expressions);
  run.first_pass(*steps);
  run.second_pass();
  run.missing_references();
  run.flow_host_rules();
  run.control_flow();
  if (!run.has_stop()) {
    diagnostics.push_back(InternalDiagnostic::coded_warning(
        code::kStopNotFoundWarning, std::string(step_text::kStopNotFound), "steps"));
  }
}

}  // namespace workflow_engine::validation
