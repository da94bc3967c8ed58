#include "workflow_engine/flow_host_authoring.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/authoring.hpp"
#include "workflow_engine/json_access.hpp"
#include "workflow_engine/validation/expression_checks.hpp"
#include "workflow_engine/validation/steps.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::flow_host_authoring {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 29> kEngineStepTypes = {
    "Service", "API",     "Component", "LLM",     "Actor",    "CVA",         "Subflow", "Review",
    "GraphPatch", "Score", "Grow",     "Channel", "Topology", "Swarm",       "Set",     "Write",
    "Download", "Unzip",  "Pause",     "Branch",  "Loop",     "Iteration",   "Stop",    "Noop",
    "Fork",    "Check",   "Done",      "ChildRun", "SpawnChildRun"};
constexpr std::array<std::string_view, 4> kTerminalWords = {"STOP", "BREAK", "EXIT_BRANCH",
                                                            "RETURN"};
constexpr std::array<std::string_view, 6> kCaseKeys = {"condition", "when", "next",
                                                       "then",      "step", "target"};
constexpr std::array<std::string_view, 4> kTargetKeys = {"next", "step", "then", "target"};
constexpr std::string_view kReturn = "RETURN";
constexpr std::string_view kElse = "ELSE";

bool has(const json& object, std::string_view key) {
  return json_access::member(object, key) != nullptr;
}

bool is_terminal(std::string_view text) {
  return std::find(kTerminalWords.begin(), kTerminalWords.end(), text) != kTerminalWords.end();
}

// Absent or null.
bool absent_or_null(const json& object, std::string_view key) {
  const json* value = json_access::member(object, key);
  return value == nullptr || value->is_null();
}

// Absent or falsy in the upstream host's sense.
bool absent_or_falsy(const json& object, std::string_view key) {
  const json* value = json_access::member(object, key);
  return value == nullptr || !json_access::truthy(*value);
}

bool is_string_value(const json* value) { return value != nullptr && value->is_string(); }

std::string_view id_prefix(std::string_view id) { return id.substr(0, id.find('_')); }

std::string compact(const json& value) { return workflow_protocol::codec::write_text(value); }

// A number whose sign is wanted: -1, 0 or 1 (0 also for every non-number).
int number_sign(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() == 0 ? 0 : 1;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v == 0 ? 0 : (v < 0 ? -1 : 1);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return v == 0 ? 0 : (v < 0 ? -1 : 1);
  }
  return 0;
}

// One rewrite's context: the step, its id and the notes.
struct StepRewrite {
  json& step;
  const std::string& id;
  std::vector<std::string>& notes;
  const expression_port::ExpressionPort& expressions;

  void note(std::string_view text) { notes.push_back(id + ": " + std::string(text)); }
  // Adds "{note_prefix}{message}" and marks the step as failing with `message`.
  void fail(std::string_view note_prefix, std::string message) {
    note(std::string(note_prefix) + message);
    step[std::string(kStepFailureKey)] = std::move(message);
  }
};

// ---- Branch rewrites ----

void branch_condition_form(StepRewrite& r) {
  const json& condition = r.step.at("condition");
  if (!condition.is_string()) {
    return;
  }
  std::string when_true;
  const json* if_true = json_access::member(r.step, "if_true");
  if (if_true == nullptr || if_true->is_null()) {
    when_true = kReturn;
  } else if (if_true->is_string()) {
    const std::string& t = if_true->get_ref<const std::string&>();
    when_true = t.empty() || is_terminal(t) ? std::string(kReturn) : t;
  } else {
    return;
  }
  std::optional<std::string> when_false;
  if (const json* if_false = json_access::member(r.step, "if_false"); is_string_value(if_false)) {
    const std::string& f = if_false->get_ref<const std::string&>();
    if (!f.empty() && !is_terminal(f)) {
      when_false = f;
    }
  }
  json cases = json::array();
  cases.push_back(json::array({condition, when_true}));
  if (when_false) {
    cases.push_back(json::array({std::string(kElse), *when_false}));
  }
  for (std::string_view key : {"condition", "if_true", "if_false", "branches", "default"}) {
    r.step.erase(std::string(key));
  }
  r.step["cases"] = std::move(cases);
  r.note("condition/if_true/if_false → cases");
}

// The pair of a case object: its `condition` (else `when`, else null) and its first non-null
// target member (else null).
std::pair<json, json> case_object_pair(const json& object) {
  json when;
  if (const json* c = json_access::member(object, "condition"); c != nullptr && !c->is_null()) {
    when = *c;
  } else if (const json* w = json_access::member(object, "when")) {
    when = *w;
  }
  json target;
  for (std::string_view key : kTargetKeys) {
    if (const json* t = json_access::member(object, key); t != nullptr && !t->is_null()) {
      target = *t;
      break;
    }
  }
  return {std::move(when), std::move(target)};
}

void branch_case_list_form(StepRewrite& r) {
  const json* source = nullptr;
  if (const json* cases = json_access::member(r.step, "cases"); cases != nullptr && !cases->is_null()) {
    source = cases;
  } else {
    source = json_access::member(r.step, "branches");
  }
  if (source == nullptr || !(source->is_array() || source->is_object())) {
    return;
  }
  const json copy = *source;
  std::vector<std::pair<json, json>> pairs;
  if (copy.is_object()) {
    if (is_case_object(copy)) {
      pairs.push_back(case_object_pair(copy));
    } else {
      for (const auto& [key, value] : copy.items()) {
        pairs.emplace_back(json(key), value);
      }
    }
  } else {
    for (const json& element : copy) {
      if (element.is_array() && element.size() >= 2) {
        pairs.emplace_back(element[0], element[1]);
      } else if (element.is_object() && is_case_object(element)) {
        pairs.push_back(case_object_pair(element));
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [when, target] : pairs) {
    std::string when_text;
    if (when.is_null() || (when.is_boolean() && !when.get<bool>()) ||
        (when.is_number() && json_access::is_zero_number(when))) {
      continue;
    }
    if (!when.is_string()) {
      return;  // true, another number, an array or an object: the list is left as written
    }
    when_text = when.get<std::string>();
    if (when_text.empty()) {
      continue;
    }
    if (when_text == "default") {
      when_text = kElse;
    }
    if (!json_access::truthy(target)) {
      continue;
    }
    auto normalized = normalize_target(target);
    if (!normalized) {
      return;
    }
    if (normalized->empty()) {
      continue;
    }
    kept.emplace_back(std::move(when_text), std::move(*normalized));
  }
  bool changed = !(copy.is_array() && kept.size() == copy.size() && !has(r.step, "branches") &&
                   has(r.step, "cases"));
  const auto first_else = std::find_if(kept.begin(), kept.end(),
                                       [](const auto& pair) { return pair.first == kElse; });
  if (first_else != kept.end()) {
    if (first_else + 1 != kept.end()) {
      kept.erase(first_else + 1, kept.end());
      changed = true;
    }
  } else if (const json* fallback = json_access::member(r.step, "default")) {
    if (auto target = normalize_target(*fallback); target && !target->empty() && !is_terminal(*target)) {
      kept.emplace_back(std::string(kElse), std::move(*target));
      changed = true;
    }
  }
  json list = json::array();
  for (auto& [when, target] : kept) {
    list.push_back(json::array({std::move(when), std::move(target)}));
  }
  if (!changed && copy.is_array() && copy.size() == list.size() &&
      std::equal(copy.begin(), copy.end(), list.begin())) {
    if (has(r.step, "default")) {
      r.step.erase("default");
      r.note("default dropped (an ELSE case already exists)");
    }
    return;
  }
  r.step.erase("branches");
  r.step.erase("default");
  r.step["cases"] = std::move(list);
  r.note("cases → [[when, nodeId]] form");
}

void branch_rewrites(StepRewrite& r) {
  if (has(r.step, "condition")) {
    branch_condition_form(r);
  } else {
    branch_case_list_form(r);
  }
}

// ---- Chain ends, Pause timeouts, Loop modes, Iteration conditions ----

void chain_end(StepRewrite& r) {
  const json* next = json_access::member(r.step, "next");
  std::string_view reason;
  if (next == nullptr || next->is_null()) {
    reason = "absent";
  } else if (next->is_boolean() && !next->get<bool>()) {
    reason = "false";
  } else if (next->is_number() && json_access::is_zero_number(*next)) {
    reason = "0";
  } else if (next->is_string() && next->get_ref<const std::string&>() == "STOP") {
    reason = "STOP";
  } else if (next->is_string() && next->get_ref<const std::string&>().empty()) {
    reason = "empty";
  } else {
    return;
  }
  r.step["next"] = std::string(kReturn);
  r.note("next " + std::string(reason) + " → RETURN (chain end)");
}

void pause_timeout(StepRewrite& r) {
  const json* timeout = json_access::member(r.step, "timeout");
  if (timeout == nullptr) {
    return;
  }
  bool keep = false;
  if (timeout->is_object()) {
    const json* sec = json_access::member(*timeout, "sec");
    const json* seconds = json_access::member(*timeout, "seconds");
    const auto unusable = [](const json* v) { return v != nullptr && !v->is_null() && !v->is_number(); };
    if (unusable(sec) || unusable(seconds)) {
      return;  // left to the evaluator
    }
    if (sec != nullptr && number_sign(*sec) != 0) {
      keep = number_sign(*sec) > 0;
    } else {
      keep = seconds != nullptr && number_sign(*seconds) > 0;
    }
  }
  if (keep) {
    return;
  }
  r.step.erase("timeout");
  r.note("timeout without a positive sec dropped (no expiry in Node)");
}

void loop_mode(StepRewrite& r) {
  const json* mode = json_access::member(r.step, "mode");
  if (mode == nullptr) {
    return;
  }
  std::string_view mapped;
  if (!json_access::truthy(*mode)) {
    mapped = "serial";
  } else if (mode->is_string()) {
    std::string lower = mode->get<std::string>();
    for (char& c : lower) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        return;
      }
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (lower == "seq" || lower == "sync" || lower == "sequential" || lower == "serial") {
      mapped = "serial";
    } else if (lower == "concurrent" || lower == "parallel") {
      mapped = "parallel";
    } else {
      return;
    }
  } else {
    return;
  }
  if (mode->is_string() && mode->get_ref<const std::string&>() == mapped) {
    return;
  }
  r.note("Loop mode " + compact(*mode) + " → " + std::string(mapped));
  r.step["mode"] = std::string(mapped);
}

void implicit_condition(StepRewrite& r) {
  if (absent_or_null(r.step, "while") && absent_or_null(r.step, "until") &&
      absent_or_null(r.step, "source")) {
    r.step.erase("while");
    r.step.erase("until");
    r.step.erase("source");
    r.step["while"] = "=true";
    r.step[std::string(kImplicitWhileKey)] = true;
    r.note("Iteration without source/while/until → while \"=true\"");
    return;
  }
  const json* condition = json_access::member(r.step, "while");
  if (is_string_value(condition) &&
      !base::js::trim_unicode(condition->get_ref<const std::string&>()).empty() &&
      absent_or_null(r.step, "until") && absent_or_null(r.step, "source")) {
    r.step[std::string(kImplicitWhileKey)] = true;
    r.note("Iteration while is the Loop condition, not a declared exit");
  }
}

// ---- Step data rewrites ----

void output_shorthand(StepRewrite& r) {
  const json* out = json_access::member(r.step, "out");
  if (!is_string_value(out)) {
    return;
  }
  const std::string s = out->get<std::string>();
  if (s.empty() || base::js::trim_unicode(s) != s || (s[0] != '_' && s[0] != '$')) {
    return;
  }
  r.step["out"] = json::object({{s, "=_result"}});
  r.note("out \"" + s + "\" → {\"" + s + "\": \"=_result\"}");
}

bool is_identifier(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) {
    return false;
  }
  return std::all_of(text.begin() + 1, text.end(), [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

void set_rewrites(StepRewrite& r) {
  if (absent_or_falsy(r.step, "value") && absent_or_falsy(r.step, "target") && !has(r.step, "out")) {
    r.step.erase("target");
    r.step.erase("value");
    r.step.erase("assignments");
    r.step["type"] = "Noop";
    r.note("Set without a value or target → Noop (Node's executeSetStep writes nothing)");
  }
  const json* target = json_access::member(r.step, "target");
  if (!is_string_value(target)) {
    return;
  }
  const std::string written = target->get<std::string>();
  const std::string_view t = base::js::trim_unicode(written);
  if (t.empty() || t.find_first_of("([") != std::string_view::npos) {
    return;
  }
  std::string_view segment;
  for (std::size_t start = 0; start <= t.size();) {
    const std::size_t dot = std::min(t.find('.', start), t.size());
    if (dot > start) {
      segment = t.substr(start, dot - start);
      break;
    }
    start = dot + 1;
  }
  if (segment.empty() || segment[0] == '$' || segment[0] == '_') {
    return;
  }
  const bool dotted = t.find('.') != std::string_view::npos;
  if (dotted && is_identifier(segment)) {
    return;
  }
  std::string message = "Cannot set read-only parameter: " + std::string(dotted ? segment : t);
  r.fail("Set target `" + written + "` fails in Node: ", std::move(message));
}

void output_config(StepRewrite& r) {
  json* input = json_access::member(r.step, "in");
  if (input == nullptr || !input->is_object()) {
    input = json_access::member(r.step, "input");
  }
  if (input == nullptr || !input->is_object()) {
    return;
  }
  json* config = json_access::member(*input, "output_config");
  if (config == nullptr || !config->is_object() || has(*config, "format")) {
    return;
  }
  const json* type = json_access::member(*config, "type");
  if (!is_string_value(type)) {
    return;
  }
  const std::string t = type->get<std::string>();
  if (t != "text" && t != "json_object") {
    return;
  }
  config->erase("type");
  (*config)["format"] = json::object({{"type", t}});
  r.note("output_config {type: " + t + "} → {format: {type: " + t + "}}");
}

void write_target(StepRewrite& r) {
  const json* target = json_access::member(r.step, "target");
  if (is_string_value(target)) {
    return;
  }
  std::string_view type_name = "object";
  if (target == nullptr) {
    type_name = "undefined";
  } else if (target->is_boolean()) {
    type_name = "boolean";
  } else if (target->is_number()) {
    type_name = "number";
  }
  std::string message = "Write target must be string, got " + std::string(type_name);
  r.fail("Write fails in Node: ", std::move(message));
}

void actor_workflow(StepRewrite& r, const std::optional<std::string>& actor_host) {
  if (actor_host && *actor_host == "brc") {
    return;
  }
  const json* actor = nullptr;
  for (std::string_view key : {"actorId", "actor"}) {
    if (const json* v = json_access::member(r.step, key); v != nullptr && json_access::truthy(*v)) {
      actor = v;
      break;
    }
  }
  if (actor != nullptr &&
      (!actor->is_string() || actor->get_ref<const std::string&>().starts_with("appchannel:"))) {
    return;
  }
  for (std::string_view key : {"workflow_path", "workflowPath", "path", "workflow"}) {
    if (const json* v = json_access::member(r.step, key); v != nullptr && json_access::truthy(*v)) {
      return;
    }
  }
  std::string message = "Actor step " + r.id + " is missing workflow_path";
  r.fail("Actor fails in Node: ", std::move(message));
}

void expression_literals(StepRewrite& r) {
  std::size_t count = 0;
  for (const validation::StepFieldSpec& spec : validation::step_field_specs()) {
    json* value = json_access::member(r.step, spec.field);
    if (value == nullptr) {
      continue;
    }
    switch (spec.rule) {
      case validation::ExpressionRule::Value:
        rewrite_node_literals::rewrite_value(*value, count, r.expressions);
        break;
      case validation::ExpressionRule::Tree:
        rewrite_node_literals::rewrite_tree(*value, count, r.expressions);
        break;
      case validation::ExpressionRule::Cases:
        if (value->is_array()) {
          for (json& element : *value) {
            if (!element.is_array() || element.empty()) {
              continue;
            }
            json& when = element[0];
            if (when.is_string() && when.get_ref<const std::string&>() == kElse) {
              continue;
            }
            rewrite_node_literals::rewrite_value(when, count, r.expressions);
          }
        }
        break;
      case validation::ExpressionRule::None:
        break;
    }
  }
  if (count > 0) {
    r.note(std::to_string(count) + " expression(s) keep Node's raw string literal text");
  }
}

void value_line_breaks(StepRewrite& r) {
  json* value = json_access::member(r.step, "value");
  if (!is_string_value(value)) {
    return;
  }
  const std::string& v = value->get_ref<const std::string&>();
  if (v.size() <= 2 || v[0] != '=') {
    return;
  }
  const std::string_view e = std::string_view(v).substr(1);
  if (validation::node_split_admissible(r.expressions, e)) {
    return;
  }
  const char q = e.front();
  if ((q != '\'' && q != '"') || e.back() != q) {
    return;
  }
  const std::string_view inner = e.substr(1, e.size() - 2);
  if (inner.find('\\') != std::string_view::npos || inner.find(q) != std::string_view::npos ||
      inner.find_first_of("\n\r") == std::string_view::npos) {
    return;
  }
  std::string rewritten = "=";
  rewritten += q;
  for (char c : inner) {
    if (c == '\n') {
      rewritten += "\\n";
    } else if (c == '\r') {
      rewritten += "\\r";
    } else {
      rewritten += c;
    }
  }
  rewritten += q;
  *value = std::move(rewritten);
  r.note("string literal with raw line breaks → escaped (Node's evaluate returns the raw text)");
}

// ---- The walk ----

void rewrite_step(json& step,
                  const std::string& id,
                  const std::optional<std::string>& actor_host,
                  std::vector<std::string>& notes,
                  const expression_port::ExpressionPort& expressions) {
  StepRewrite r{step, id, notes, expressions};
  const std::string_view prefix = id_prefix(id);
  const auto first = node_step_type(id, step);
  if (first == "Branch" || first == "Check") {
    branch_rewrites(r);
  }
  if (first != "Stop") {
    chain_end(r);
  }
  output_shorthand(r);
  if (const json* type = json_access::member(step, "type");
      prefix == "Pause" || (is_string_value(type) && type->get_ref<const std::string&>() == "Pause")) {
    pause_timeout(r);
  }
  const auto second = node_step_type(id, step);
  if (second == "Set") {
    set_rewrites(r);
  } else if (second == "LLM") {
    output_config(r);
  } else if (second == "Loop") {
    loop_mode(r);
  } else if (second == "Write") {
    write_target(r);
  } else if (second == "Iteration") {
    implicit_condition(r);
  }
  if (prefix == "Actor") {
    actor_workflow(r, actor_host);
  }
  expression_literals(r);
  const auto third = node_step_type(id, step);
  if (third == "Write" || third == "Set") {
    value_line_breaks(r);
  }
}

}  // namespace

std::vector<std::string> canonicalize_flow_host_document_for_actor_host(
    json& document,
    const std::optional<std::string>& actor_host,
    const expression_port::ExpressionPort& expressions) {
  std::vector<std::string> notes;
  if (!document.is_object()) {
    return notes;
  }
  if (absent_or_null(document, "registry")) {
    document["registry"] = json::object();
    notes.emplace_back("registry absent → {} (Node runs with an empty Registry)");
  }
  json* steps = json_access::member(document, "steps");
  if (steps == nullptr || !steps->is_array()) {
    return notes;
  }
  for (json& step : *steps) {
    if (!step.is_object() || step.empty()) {
      continue;
    }
    const json* id = json_access::member(step, "id");
    if (!is_string_value(id)) {
      continue;
    }
    const std::string step_id = id->get<std::string>();
    rewrite_step(step, step_id, actor_host, notes, expressions);
  }
  return notes;
}

std::optional<std::string> node_step_type(std::string_view id, const json& step) {
  if (authoring::host_family(id)) {
    return std::nullopt;
  }
  if (const json* type = json_access::member(step, "type"); is_string_value(type)) {
    const std::string& t = type->get_ref<const std::string&>();
    if (std::find(kEngineStepTypes.begin(), kEngineStepTypes.end(), t) != kEngineStepTypes.end()) {
      return t;
    }
  }
  return std::string(id_prefix(id));
}

bool is_case_object(const json& object) {
  return std::any_of(kCaseKeys.begin(), kCaseKeys.end(),
                     [&object](std::string_view key) { return has(object, key); });
}

std::optional<std::string> normalize_target(const json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (!value.is_object()) {
    return std::nullopt;
  }
  for (std::string_view key : kTargetKeys) {
    if (const json* t = json_access::member(value, key); t != nullptr && !t->is_null()) {
      return t->is_string() ? std::optional<std::string>(t->get<std::string>()) : std::nullopt;
    }
  }
  return std::nullopt;
}

namespace rewrite_node_literals {

void rewrite_value(json& value, std::size_t& count, const expression_port::ExpressionPort& expressions) {
  if (!value.is_string()) {
    return;
  }
  const std::string& v = value.get_ref<const std::string&>();
  if (!v.starts_with('=') || v.starts_with("==")) {
    return;
  }
  const std::string_view source = std::string_view(v).substr(1);
  if (validation::node_split_admissible(expressions, source)) {
    return;
  }
  auto literal = expressions.node_literal_source(source);
  if (literal.outcome != expression_port::NodeLiteralSource::Outcome::Rewritten) {
    return;
  }
  value = "=" + literal.source;
  ++count;
}

void rewrite_tree(json& value, std::size_t& count, const expression_port::ExpressionPort& expressions) {
  if (value.is_array() || value.is_object()) {
    for (json& item : value) {
      rewrite_tree(item, count, expressions);
    }
    return;
  }
  rewrite_value(value, count, expressions);
}

}  // namespace rewrite_node_literals

}  // namespace workflow_engine::flow_host_authoring
