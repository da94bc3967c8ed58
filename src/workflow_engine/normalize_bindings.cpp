// Frozen bindings: everything outside the steps that a definition depends on (registry Services,
// APIs and components, adapter call contracts, model policy, document bindings, profile) and the
// description of its expressions and authored key orders, gathered once at normalization so the
// evaluator never reads the mutable registry or bindings again.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/authoring.hpp"
#include "workflow_engine/call_contract.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/out_files.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/steps.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::normalize {

namespace {

using nlohmann::json;
using F = validation::Wave1StepFamily;

constexpr std::string_view kFileAdapter = "kilnworks.adapter.file";
constexpr std::string_view kNodeSplitPrefix = "#node-split ";
constexpr std::string_view kElseCase = "ELSE";
constexpr std::string_view kIncrementalUpdate = "IncrementalUpdate";

const json* bindings_member(const json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) {
    return nullptr;
  }
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

json model_policy(const json& registry, const json* bindings) {
  if (const json* policy = bindings_member(bindings, "modelPolicy")) {
    return *policy;
  }
  if (const json* policy = bindings_member(&registry, "modelPolicy")) {
    return *policy;
  }
  const json* schemas = bindings_member(&registry, "schemas");
  return json{{"defaultProvider", ""},
              {"defaultModels", json::object()},
              {"allowedModels", json::object()},
              {"schemaRegistry", schemas != nullptr ? *schemas : json::object()}};
}

json service_declarations(const json& registry) {
  json out = json::object();
  const json* services = bindings_member(&registry, "services");
  if (services == nullptr || !services->is_array()) {
    return out;
  }
  for (const json& element : *services) {
    if (!element.is_string()) {
      continue;
    }
    const std::string& text = element.get_ref<const std::string&>();
    if (const auto name = validation::declaration_name(text)) {
      out[std::string(*name)] = text;
    }
  }
  return out;
}

// True when the step's "out" object has a member naming a file ("/...").
bool writes_out_file(const json& step) {
  const json* out = bindings_member(&step, "out");
  if (out == nullptr || !out->is_object()) {
    return false;
  }
  for (const auto& [key, unused] : out->items()) {
    if (key.starts_with('/')) {
      return true;
    }
  }
  return false;
}

// The adapter target and operation a step of `family` calls; nothing for families that call none.
struct AdapterCall {
  std::string_view target;
  std::string_view operation;
};

std::optional<AdapterCall> builtin_call(F family) {
  switch (family) {
    case F::Api:
      return AdapterCall{"kilnworks.adapter.api", "call"};
    case F::Tool:
      return AdapterCall{"kilnworks.adapter.tool", "invoke"};
    case F::Llm:
      return AdapterCall{"kilnworks.adapter.llm", "infer"};
    case F::Actor:
      return AdapterCall{"kilnworks.adapter.actor", "run"};
    case F::Download:
      return AdapterCall{kFileAdapter, "download"};
    case F::Unzip:
      return AdapterCall{kFileAdapter, "unzip"};
    case F::Write:
      return AdapterCall{kFileAdapter, "write"};
    case F::Review:
      return AdapterCall{"kilnworks.adapter.verifier", "verify"};
    default:
      return std::nullopt;
  }
}

json target_contracts(const json* bindings,
                      std::string_view profile,
                      const std::vector<definition::Wave1StepIr>& steps) {
  json map = json::object();
  for (const definition::Wave1StepIr& record : steps) {
    const json& step = record.document.value.get();
    if (profile == validation::kProfileFlowHost && record.family != F::Set &&
        record.family != F::Write && writes_out_file(step)) {
      call_contract::insert_target_contract(map, kFileAdapter, "write",
                                            call_contract::builtin_adapter_contract("write"));
    }
    if (const auto call = builtin_call(record.family)) {
      call_contract::insert_target_contract(
          map, call->target, call->operation,
          call_contract::builtin_adapter_contract(call->operation));
    } else if (record.family == F::Component) {
      const std::string_view target = call_contract::component_target(record.id);
      const std::string operation = call_contract::component_operation(step);
      if (auto contract = call_contract::bound_target_contract(bindings, target, operation)) {
        call_contract::insert_target_contract(map, target, operation, std::move(*contract));
      }
    } else if (record.family == F::Host) {
      if (const auto host = authoring::host_family(record.id)) {
        call_contract::insert_target_contract(map, "kilnworks.adapter.host", *host,
                                              call_contract::builtin_adapter_contract("host"));
      }
    }
  }
  return map;
}

// JavaScript truthiness of a JSON value.
bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0.0;
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      return true;
  }
}

bool section_merge(const json& document) {
  const json* name = bindings_member(&document, "name");
  if (name != nullptr && name->is_string() &&
      name->get_ref<const std::string&>() == kIncrementalUpdate) {
    return true;
  }
  const json* flag = bindings_member(&document, "sectionMerge");
  return flag != nullptr && truthy(*flag);
}

// The out-file key orders that still describe the normalized steps' "out" objects.
json out_key_order_entries(std::string_view document_text,
                           const std::vector<definition::Wave1StepIr>& steps) {
  json out = json::object();
  for (auto& [id, keys] : out_files::out_key_orders(document_text)) {
    const auto step = std::ranges::lower_bound(steps, id, {}, &definition::Wave1StepIr::id);
    if (step == steps.end() || step->id != id) {
      continue;
    }
    const json* outs = bindings_member(&step->document.value.get(), "out");
    if (outs == nullptr || !outs->is_object()) {
      continue;
    }
    std::vector<std::string> sorted = keys;
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::string> present;
    for (const auto& [key, unused] : outs->items()) {
      present.push_back(key);
    }
    if (sorted == present) {
      out[id] = std::move(keys);
    }
  }
  return out;
}

json variable_order(const json& document) {
  json names = json::array();
  const json* vars = bindings_member(bindings_member(&document, "registry"), "vars");
  if (vars == nullptr || !vars->is_array()) {
    return names;
  }
  for (const json& element : *vars) {
    if (!element.is_string()) {
      continue;
    }
    const std::string_view text = element.get_ref<const std::string&>();
    const auto open = text.find('(');
    if (open == std::string_view::npos) {
      continue;
    }
    std::string_view name = base::js::trim_unicode(text.substr(0, open));
    while (name.starts_with('$')) {
      name.remove_prefix(1);
    }
    names.push_back(std::string(name));
  }
  return names;
}

}  // namespace

json freeze_bindings(const json& registry,
                     const json* bindings,
                     std::string_view profile,
                     const std::vector<std::string>& required_capabilities,
                     const std::vector<definition::Wave1StepIr>& steps) {
  const json* apis = bindings_member(&registry, "apis");
  const json* components = bindings_member(&registry, "components");
  json call_contracts = json{{"services", service_declarations(registry)},
                             {"apis", apis != nullptr ? *apis : json::array()},
                             {"components", components != nullptr ? *components : json::array()},
                             {"targetContracts", target_contracts(bindings, profile, steps)}};
  return json{{"documentBindings", bindings != nullptr ? *bindings : json::object()},
              {"callContracts", std::move(call_contracts)},
              {"modelPolicy", model_policy(registry, bindings)},
              {"profile", json{{"id", std::string(profile)},
                               {"requiredCapabilities", required_capabilities}}}};
}

void freeze_expression_value(const std::string& path,
                             const json& value,
                             const std::set<std::string>& language_set,
                             json& bindings) {
  if (!value.is_string()) {
    return;
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with('=')) {
    return;
  }
  std::string source = text.substr(1);
  std::string_view evaluator = "workflow-minimal";
  if (language_set.contains(std::string(kNodeSplitPrefix) + source)) {
    evaluator = "node-split";
  } else if (language_set.contains(source)) {
    evaluator = "js-scope";
  }
  bindings[path] = json{{"source", std::move(source)}, {"evaluator", std::string(evaluator)}};
}

void freeze_expression_tree(const std::string& path,
                            const json& value,
                            const std::set<std::string>& language_set,
                            json& bindings) {
  // The parser's nesting budget bounds the depth of this walk.
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      freeze_expression_tree(fmt::format("{}[{}]", path, i), value[i], language_set, bindings);
    }
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      freeze_expression_tree(fmt::format("{}.{}", path, name), member, language_set, bindings);
    }
  } else {
    freeze_expression_value(path, value, language_set, bindings);
  }
}

json freeze_expression_bindings(const std::vector<definition::Wave1StepIr>& steps,
                                const std::set<std::string>& language_set) {
  json bindings = json::object();
  for (const definition::Wave1StepIr& record : steps) {
    const json& step = record.document.value.get();
    for (const validation::StepFieldSpec& spec : validation::step_field_specs()) {
      const json* value = bindings_member(&step, spec.field);
      if (value == nullptr) {
        continue;
      }
      const std::string path = fmt::format("steps.{}.{}", record.id, spec.field);
      switch (spec.rule) {
        case validation::ExpressionRule::Value:
          freeze_expression_value(path, *value, language_set, bindings);
          break;
        case validation::ExpressionRule::Tree:
          freeze_expression_tree(path, *value, language_set, bindings);
          break;
        case validation::ExpressionRule::Cases:
          if (value->is_array()) {
            for (std::size_t k = 0; k < value->size(); ++k) {
              const json& entry = (*value)[k];
              if (!entry.is_array() || entry.empty() ||
                  (entry[0].is_string() && entry[0].get_ref<const std::string&>() == kElseCase)) {
                continue;
              }
              freeze_expression_value(fmt::format("{}[{}][0]", path, k), entry[0], language_set,
                                      bindings);
            }
          }
          break;
        case validation::ExpressionRule::None:
          break;
      }
    }
  }
  return bindings;
}

void add_expression_members(json& record,
                            const ExpressionFreezeInputs& inputs,
                            const std::vector<definition::Wave1StepIr>& steps) {
  record["expressionEvaluators"] =
      json{{"default", "workflow-minimal"},
           {"jsScopeSources",
            std::vector<std::string>(inputs.language_set.begin(), inputs.language_set.end())}};
  record["compatibilityProfile"] = std::string(validation::compatibility_profile(inputs.version));
  record["expressionBindings"] = freeze_expression_bindings(steps, inputs.language_set);
  if (inputs.profile != validation::kProfileFlowHost) {
    return;
  }
  if (section_merge(inputs.document)) {
    record["sectionMerge"] = true;
  }
  if (json orders = out_key_order_entries(inputs.document_text, steps); !orders.empty()) {
    record["outKeyOrders"] = std::move(orders);
  }
  if (json order = variable_order(inputs.document); order.size() >= 2) {
    record["variableOrder"] = std::move(order);
  }
  if (auto key_orders = out_files::document_key_orders(inputs.document_text); !key_orders.empty()) {
    record["keyOrders"] = std::move(key_orders);
  }
}

}  // namespace workflow_engine::normalize
