// Step and registry normalization: each accepted step object and the registry are rewritten
// into one canonical shape before the definition is digested, so differences of form (authoring
// metadata, defaults left out, legacy names and result references, list order, white space in
// declarations) change neither the frozen definition nor its digests. Both work on copies and
// skip what they do not recognize: validation has reported it already.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/authoring.hpp"
#include "workflow_engine/normalize.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/step_family.hpp"

namespace workflow_engine::normalize {

namespace {

using nlohmann::json;
using F = validation::Wave1StepFamily;

constexpr std::string_view kIterationPrefix = "Iteration_";
constexpr std::string_view kStepRulesVersion42 = "4.2";
constexpr std::string_view kStepRulesVersion41 = "4.1";
constexpr std::int64_t kDefaultIterationLimit = 5;

const json* step_member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Moves `from` to `to` when the step has `from` and not `to`.
void rename_member(json& step, std::string_view from, std::string_view to) {
  if (step.contains(to)) {
    return;
  }
  const auto it = step.find(from);
  if (it == step.end()) {
    return;
  }
  json value = std::move(*it);
  step.erase(it);
  step[std::string(to)] = std::move(value);
}

void set_default(json& step, std::string_view key, json value) {
  if (!step.contains(key)) {
    step[std::string(key)] = std::move(value);
  }
}

bool moves_input_to_in(F family) {
  switch (family) {
    case F::Service:
    case F::Api:
    case F::Component:
    case F::Tool:
    case F::Llm:
    case F::Actor:
    case F::Subflow:
      return true;
    default:
      return false;
  }
}

// A legacy result reference ("_result", "$_toolResult.x", ...) as an expression; nothing for any
// other text.
std::optional<std::string> migrated_reference(std::string_view text) {
  const bool dollar = text.starts_with('$');
  const std::string_view bare = dollar ? text.substr(1) : text;
  for (const std::string_view root :
       {std::string_view("_result"), std::string_view("_toolResult")}) {
    if (bare.starts_with(root) && (bare.size() == root.size() || bare[root.size()] == '.')) {
      return "=" + std::string(bare);
    }
  }
  return std::nullopt;
}

void migrate_out(json& step) {
  const auto it = step.find("out");
  if (it == step.end()) {
    return;
  }
  if (it->is_string()) {
    json out = json::object();
    out[it->get<std::string>()] = "=_result";
    *it = std::move(out);
    return;
  }
  if (!it->is_object()) {
    return;
  }
  for (auto& [key, value] : it->items()) {
    if (!value.is_string()) {
      continue;
    }
    if (auto migrated = migrated_reference(value.get_ref<const std::string&>())) {
      value = std::move(*migrated);
    }
  }
}

std::string without_one_equals(const std::string& text) {
  return text.starts_with('=') ? text.substr(1) : text;
}

void iteration_rules(json& step, std::string_view version) {
  // Iteration limit.
  if (!step.contains("maxIterations")) {
    if (const auto rounds = step.find("maxRounds"); rounds != step.end()) {
      json value = std::move(*rounds);
      step.erase(rounds);
      step["maxIterations"] = std::move(value);
    } else if (version == kStepRulesVersion41) {
      step["maxIterations"] = kDefaultIterationLimit;
    }
  } else {
    step.erase("maxRounds");
  }
  // Exit condition.
  if (const auto until = step.find("until"); until != step.end()) {
    json value = std::move(*until);
    step.erase(until);
    if (value.is_string()) {
      const std::string& u = value.get_ref<const std::string&>();
      step["while"] = "=!(" + without_one_equals(u) + ")";
      step["iterationUntil"] = std::move(value);
    }
  }
  // The flow-host marker: no exit condition is derived from a marked "while".
  bool implicit_while = false;
  if (const auto marker = step.find("flowHostImplicitWhile"); marker != step.end()) {
    implicit_while = marker->is_boolean() && marker->get<bool>();
    step.erase(marker);
  }
  if (!implicit_while && !step.contains("iterationUntil")) {
    if (const json* w = step_member(step, "while"); w != nullptr && w->is_string()) {
      step["iterationUntil"] = "=!(" + without_one_equals(w->get<std::string>()) + ")";
    }
  }
  step["iterationAlias"] = true;
}

void family_rules(json& step, std::string_view id, F family, std::string_view version) {
  switch (family) {
    case F::Loop:
      set_default(step, "mode", "serial");
      if (id.starts_with(kIterationPrefix)) {
        iteration_rules(step, version);
      }
      break;
    case F::Tool:
      rename_member(step, "toolName", "tool");
      break;
    case F::Unzip:
      set_default(step, "overwrite", true);
      break;
    case F::Write:
      set_default(step, "mode", "overwrite");
      break;
    case F::Subflow:
      step["type"] = "Subflow";
      break;
    case F::Channel:
      set_default(step, "action", "send");
      break;
    case F::Topology:
      set_default(step, "action", "select");
      break;
    case F::Review:
      if (!step.contains("gate")) {
        if (step.contains("acceptance")) {
          rename_member(step, "acceptance", "gate");
        } else {
          step["gate"] = "human";
        }
      }
      break;
    default:
      break;
  }
}

json normalize_step(const json& authored, std::string_view id, F family, std::string_view version) {
  json step = authored;
  if (family != F::Actor) {
    step.erase("meta");
  }
  step["type"] = std::string(validation::as_str(family));
  if (moves_input_to_in(family)) {
    rename_member(step, "input", "in");
  }
  if (family == F::Host) {
    if (const auto host = authoring::host_family(id)) {
      step["type"] = std::string(*host);
    }
  }
  if (version != kStepRulesVersion42) {
    migrate_out(step);
  }
  family_rules(step, id, family, version);
  return step;
}

// The sort key of a compacted declaration: its name (or the text) without leading "$".
std::string_view declaration_key(std::string_view text) {
  std::string_view key = validation::declaration_name(text).value_or(text);
  while (key.starts_with('$')) {
    key.remove_prefix(1);
  }
  return key;
}

json string_set(const json* value) {
  std::vector<std::string> out;
  if (value != nullptr && value->is_array()) {
    for (const json& element : *value) {
      if (element.is_string()) {
        out.push_back(element.get<std::string>());
      }
    }
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return json(std::move(out));
}

json normalized_apis(const json* value) {
  if (value == nullptr || !value->is_array()) {
    return json::array();
  }
  std::vector<json> elements;
  elements.reserve(value->size());
  for (const json& element : *value) {
    json copy = element;
    if (copy.is_object()) {
      copy.erase("desc");
      copy.erase("meta");
      if (const auto method = copy.find("method"); method != copy.end() && method->is_string()) {
        std::string text = method->get<std::string>();
        for (char& c : text) {
          if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
          }
        }
        *method = std::move(text);
      }
    }
    elements.push_back(std::move(copy));
  }
  // Elements without a string "id" first, in their order; then the others by id.
  auto key = [](const json& e) -> const std::string* {
    if (!e.is_object()) {
      return nullptr;
    }
    const json* id = step_member(e, "id");
    return id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
  };
  std::ranges::stable_sort(elements, [&](const json& a, const json& b) {
    const std::string* ka = key(a);
    const std::string* kb = key(b);
    if (ka == nullptr || kb == nullptr) {
      return ka == nullptr && kb != nullptr;
    }
    return *ka < *kb;
  });
  return json(std::move(elements));
}

}  // namespace

std::string compact_declaration(std::string_view text) {
  const std::string_view trimmed = base::js::trim_unicode(text);
  std::string out;
  out.reserve(trimmed.size());
  char quote = 0;
  bool escaped = false;
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const base::js::Utf8Char c = base::js::decode_utf8(trimmed, pos);
    const std::string_view bytes = trimmed.substr(pos, c.length);
    pos += c.length;
    if (quote == 0) {
      if (c.valid && base::js::is_unicode_white_space(c.code_point)) {
        continue;
      }
      if (c.code_point == '"' || c.code_point == '\'') {
        quote = static_cast<char>(c.code_point);
      }
      out += bytes;
      continue;
    }
    out += bytes;
    if (escaped) {
      escaped = false;
    } else if (c.code_point == '\\') {
      escaped = true;
    } else if (c.code_point == static_cast<char32_t>(quote)) {
      quote = 0;
    }
  }
  return out;
}

json normalized_declarations(const json* value) {
  std::vector<std::string> declarations;
  if (value != nullptr && value->is_array()) {
    for (const json& element : *value) {
      if (element.is_string()) {
        declarations.push_back(compact_declaration(element.get_ref<const std::string&>()));
      }
    }
  }
  std::ranges::stable_sort(declarations, [](const std::string& a, const std::string& b) {
    const std::string_view ka = declaration_key(a);
    const std::string_view kb = declaration_key(b);
    if (ka != kb) {
      return ka < kb;
    }
    return a < b;
  });
  return json(std::move(declarations));
}

json normalize_registry(const json& registry) {
  json out = registry;
  out.erase("meta");
  for (const std::string_view section : {"params", "services", "vars"}) {
    out[std::string(section)] = normalized_declarations(step_member(registry, section));
  }
  out["apis"] = normalized_apis(step_member(registry, "apis"));
  out["components"] = string_set(step_member(registry, "components"));
  const json* files = step_member(registry, "files");
  const bool files_object = files != nullptr && files->is_object();
  json normalized_files = json::object();
  for (const std::string_view list : {"inputs", "artifacts"}) {
    normalized_files[std::string(list)] =
        string_set(files_object ? step_member(*files, list) : nullptr);
  }
  out["files"] = std::move(normalized_files);
  for (const std::string_view section : {"docs", "schemas"}) {
    if (!out.contains(section)) {
      out[std::string(section)] = json::object();
    }
  }
  return out;
}

std::vector<definition::Wave1StepIr> normalize_steps(
    const json& steps,
    const std::map<std::string, validation::Wave1StepFamily>& families,
    std::string_view version) {
  std::vector<definition::Wave1StepIr> out;
  if (!steps.is_array()) {
    return out;
  }
  for (const json& step : steps) {
    const json* id = step.is_object() ? step_member(step, "id") : nullptr;
    if (id == nullptr || !id->is_string()) {
      continue;
    }
    const auto family = families.find(id->get_ref<const std::string&>());
    if (family == families.end()) {
      continue;
    }
    out.push_back({family->first, family->second,
                   definition::JsonObject{definition::JsonBox(
                       normalize_step(step, family->first, family->second, version))}});
  }
  std::ranges::stable_sort(out, {}, &definition::Wave1StepIr::id);
  // A valid document has unique ids; the IR's decoding demands them.
  out.erase(std::unique(out.begin(), out.end(),
                        [](const auto& a, const auto& b) { return a.id == b.id; }),
            out.end());
  return out;
}

}  // namespace workflow_engine::normalize
