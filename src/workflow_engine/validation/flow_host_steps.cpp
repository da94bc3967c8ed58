#include "workflow_engine/validation/flow_host_steps.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_engine/out_files.hpp"
#include "workflow_engine/validation/control_flow.hpp"
#include "workflow_engine/validation/family_fields.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

namespace {

using expression_port::ExpressionPort;
using expression_port::Freshness;
using nlohmann::json;
using F = Wave1StepFamily;

const std::string& text_of(const json& value) {
  return value.get_ref<const std::string&>();
}

const json* step_member(const json& step, std::string_view key) {
  if (!step.is_object()) {
    return nullptr;
  }
  const auto it = step.find(key);
  return it == step.end() ? nullptr : &*it;
}

// A string beginning with "=" and not "==".
bool expression_string(const json& value) {
  return value.is_string() && text_of(value).starts_with('=') && !text_of(value).starts_with("==");
}

bool call_before(char previous) {
  return std::isalnum(static_cast<unsigned char>(previous)) != 0 || previous == '$' ||
         previous == '_' || previous == ')' || previous == ']';
}

// True when `source` calls something: an opening parenthesis after a name, a call or an index,
// outside quoted literals.
bool has_call(std::string_view source) {
  char previous = ' ';
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      std::size_t j = i + 1;
      while (j < source.size() && source[j] != c) {
        j += source[j] == '\\' ? 2 : 1;
      }
      i = j;  // the closing quote, or past the end
      previous = c;
      continue;
    }
    if (c == '(' && call_before(previous)) {
      return true;
    }
    previous = c;
  }
  return false;
}

void check_out_keys(const ExpressionScope& scope, const json& step) {
  const json* out = step_member(step, "out");
  if (out == nullptr || !out->is_object()) {
    return;
  }
  const ExpressionScope flow_host{scope.node, kProfileFlowHost, scope.expression_language_set,
                                  scope.diagnostics, scope.expressions};
  for (const auto& [key, unused] : out->items()) {
    if (!key.starts_with('/')) {
      continue;
    }
    const std::string path = fmt::format("steps.{}.out.{}", scope.node, key);
    for (const std::string& expression : out_files::file_path_expressions(key)) {
      if (auto refused = flow_host_shared_write_refused(scope.expressions, "out", expression)) {
        scope.diagnostics.push_back(shared_write_diagnostic(scope.node, path, *refused));
        continue;
      }
      if (node_split_admissible(scope.expressions, expression)) {
        scope.expression_language_set.insert(std::string(kNodeSplitPrefix) + expression);
        continue;
      }
      const auto literal = scope.expressions.node_literal_source(expression);
      if (literal.outcome != expression_port::NodeLiteralSource::Outcome::Unchanged) {
        scope.diagnostics.push_back(
            InternalDiagnostic::error(code::kFlowHostExpressionNodeSemantics,
                                      fmt::format(flow_host_text::kOutKeyNodeSemantics, scope.node),
                                      path, std::string(scope.node)));
        continue;
      }
      if (!scope.expressions.is_workflow_minimal_source(expression)) {
        validate_expression_value(flow_host, path, json("=" + expression));
      }
    }
  }
}

// ---- The graph rules ----

bool is_set_step(std::string_view id, const json& step) {
  const json* type = step_member(step, "type");
  return id.starts_with("Set_") ||
         (type != nullptr && type->is_string() && text_of(*type) == "Set");
}

std::vector<std::string> string_children(const json& step) {
  std::vector<std::string> out;
  if (const json* children = step_member(step, "children"); children && children->is_array()) {
    for (const json& child : *children) {
      if (child.is_string()) {
        out.push_back(text_of(child));
      }
    }
  }
  return out;
}

std::optional<F> family_of(const FlowHostSteps& g, const std::string& id) {
  const auto it = g.step_families.find(id);
  return it == g.step_families.end() ? std::nullopt : std::optional<F>(it->second);
}

std::set<std::string> split_region(const FlowHostSteps& g) {
  std::set<std::string> named;
  for (const auto& [id, targets] : g.route_edges) {
    if (g.step_index.contains(id)) {
      named.insert(targets.begin(), targets.end());
    }
  }
  const auto unnamed = std::ranges::count_if(
      g.step_index, [&](const auto& entry) { return !named.contains(entry.first); });
  std::set<std::string> region;
  if (unnamed >= 2) {
    for (const auto& [id, unused] : g.step_index) {
      region.insert(id);
    }
    return region;
  }
  for (const auto& [id, step] : g.step_index) {
    const auto family = family_of(g, id);
    const std::vector<std::string> children = string_children(*step);
    bool splits = false;
    if (family == F::Loop) {
      const json* mode = step_member(*step, "mode");
      splits = mode != nullptr && mode->is_string() && text_of(*mode) == "parallel";
    } else if (family != F::Branch) {
      splits = children.size() > 1;
    }
    if (splits) {
      const auto scope = reachable_scope(children, g.route_edges, g.step_index);
      region.insert(scope.begin(), scope.end());
    }
  }
  return region;
}

using FollowOn = std::map<std::string, std::vector<std::string>>;

FollowOn follow_on_map(const FlowHostSteps& g) {
  FollowOn follow;
  for (const auto& [id, targets] : g.route_edges) {
    auto& list = follow[id];
    for (const std::string& target : targets) {
      if (g.step_index.contains(target)) {
        list.push_back(target);
      }
    }
  }
  for (const auto& [id, step] : g.step_index) {
    if (family_of(g, id) == F::Branch) {
      continue;
    }
    const std::vector<std::string> children = string_children(*step);
    if (children.empty()) {
      continue;
    }
    for (const std::string& node : reachable_scope(children, g.route_edges, g.step_index)) {
      follow[node].push_back(id);
    }
  }
  return follow;
}

struct RootWrites {
  std::size_t depth = 0;
  std::string first_writer;
  std::set<std::string> writers;
  bool split_written = false;
};

class InPlaceWrites {
public:
  InPlaceWrites(const FlowHostSteps& g,
                const RegistryNames& registry,
                const ExpressionPort& expressions,
                const std::set<std::string>& region)
      : g_(g),
        registry_(registry),
        expressions_(expressions),
        region_(region),
        follow_(follow_on_map(g)) {}

  void collect() {
    for (const auto& [id, step] : g_.step_index) {
      if (is_set_step(id, *step) && !step->contains("flowHostStepFailure")) {
        if (const json* target = step_member(*step, "target"); target && target->is_string()) {
          record(id, text_of(*target));
        }
      }
      if (const json* out = step_member(*step, "out"); out && out->is_object()) {
        for (const auto& [key, unused] : out->items()) {
          if (!key.starts_with('/')) {
            record(id, key);
          }
        }
      }
    }
  }

  void report(Diagnostics& diagnostics) const {
    for (const auto& [root, writes] : roots_) {
      if (!root.starts_with('$') || has_reason(root, writes)) {
        diagnostics.push_back(InternalDiagnostic::error(
            code::kFlowHostExpressionSharedWrite,
            fmt::format(flow_host_text::kInPlaceWrite, writes.first_writer, root),
            fmt::format("steps.{}", writes.first_writer), writes.first_writer));
      }
    }
  }

private:
  void record(const std::string& id, std::string_view path) {
    const auto root = path_target_root_and_depth(path);
    if (!root) {
      return;
    }
    RootWrites& w = roots_[root->root];
    if (w.writers.empty()) {
      w.first_writer = id;
    }
    w.depth = std::max(w.depth, root->depth);
    w.writers.insert(id);
    w.split_written = w.split_written || region_.contains(id);
  }

  [[nodiscard]] Freshness fresh(const json* value) const {
    return value == nullptr ? 2 : literal_fresh(expressions_, *value);
  }

  [[nodiscard]] bool deeply_fresh(const std::string& source) const {
    return !expressions_.shared_write(source) && expressions_.deep_freshness(source) == 2;
  }

  [[nodiscard]] bool rebinding(const std::string& id, std::string_view root) const {
    const json& step = *g_.step_index.at(id);
    const json* target = step_member(step, "target");
    return is_set_step(id, step) && target != nullptr && target->is_string() &&
           base::js::trim_unicode(text_of(*target)) == root &&
           fresh(step_member(step, "value")) == 2;
  }

  [[nodiscard]] bool reaches_writer(const std::string& start,
                                    const std::string& root,
                                    const RootWrites& w) const {
    std::deque<std::string> queue{start};
    std::set<std::string> visited;
    while (!queue.empty()) {
      std::string node = std::move(queue.front());
      queue.pop_front();
      if (w.writers.contains(node)) {
        return true;
      }
      if (!visited.insert(node).second) {
        continue;
      }
      if (node != start && g_.step_index.contains(node) && rebinding(node, root)) {
        continue;
      }
      if (const auto it = follow_.find(node); it != follow_.end()) {
        queue.insert(queue.end(), it->second.begin(), it->second.end());
      }
    }
    return false;
  }

  // A source of `value` (and, when asked, the value itself as text) that mentions `root` and is
  // not deeply fresh.
  [[nodiscard]] bool unfresh_mention(const json& value,
                                     const std::string& root,
                                     bool value_as_text) const {
    std::vector<std::string> sources;
    expression_sources(value, sources);
    if (value_as_text && value.is_string() &&
        (text_of(value).empty() || !text_of(value).starts_with('='))) {
      sources.push_back(text_of(value));
    }
    return std::ranges::any_of(
        sources, [&](const std::string& s) { return mentions_name(s, root) && !deeply_fresh(s); });
  }

  [[nodiscard]] bool set_target_reason(const json& step,
                                       const RootWrites& w,
                                       std::size_t threshold) const {
    const json* value = step_member(step, "value");
    if (fresh(value) >= threshold) {
      return false;
    }
    if (w.split_written) {
      return true;
    }
    std::vector<std::string> sources;
    if (value != nullptr) {
      expression_sources(*value, sources);
    }
    return std::ranges::any_of(sources, [&](const std::string& s) {
      if (mentions_name(s, "SYSVAR") || mentions_name(s, "_error")) {
        return true;
      }
      return std::ranges::any_of(registry_.object_params,
                                 [&](const std::string& p) { return mentions_name(s, p); });
    });
  }

  [[nodiscard]] bool step_reason(const std::string& id,
                                 const std::string& root,
                                 const RootWrites& w,
                                 std::size_t threshold) const {
    const json& step = *g_.step_index.at(id);
    if (!step.is_object()) {
      return false;
    }
    const bool set = is_set_step(id, step);
    const bool examined = w.split_written && reaches_writer(id, root, w);
    for (const auto& [key, value] : step.items()) {
      const bool matches =
          value.is_string() && base::js::trim_unicode(text_of(value)) == std::string_view(root);
      if (set && key == "target" && matches) {
        if (set_target_reason(step, w, threshold)) {
          return true;
        }
        continue;
      }
      if (key == "out" && value.is_object()) {
        for (const auto& [out_key, out_value] : value.items()) {
          if (base::js::trim_unicode(out_key) == std::string_view(root) && w.split_written) {
            return true;
          }
          if (examined && unfresh_mention(out_value, root, true)) {
            return true;
          }
        }
        continue;
      }
      if (matches && w.split_written) {
        std::string lower = key;
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("target") != std::string::npos) {
          return true;
        }
      }
      const bool skipped = key == "if" || key == "condition" || key == "while" || key == "until" ||
                           key == "cases" || (!set && (key == "in" || key == "input"));
      if (!skipped && examined && unfresh_mention(value, root, false)) {
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] bool has_reason(const std::string& root, const RootWrites& w) const {
    const std::size_t threshold = w.depth > 1 ? 2 : 1;
    return std::ranges::any_of(g_.step_index, [&](const auto& entry) {
      return step_reason(entry.first, root, w, threshold);
    });
  }

  const FlowHostSteps& g_;
  const RegistryNames& registry_;
  const ExpressionPort& expressions_;
  const std::set<std::string>& region_;
  FollowOn follow_;
  std::map<std::string, RootWrites> roots_;
};

void unkept_shared_writes(const FlowHostSteps& g,
                          const RegistryNames& registry,
                          const ExpressionPort& expressions,
                          const std::set<std::string>& region,
                          Diagnostics& diagnostics) {
  const auto names_parameter = [&](const std::string& source) {
    return std::ranges::any_of(registry.object_params,
                               [&](const std::string& p) { return mentions_name(source, p); });
  };
  for (const auto& [id, step] : g.step_index) {
    std::vector<std::string> sources;
    if (const json* value = step_member(*step, "value")) {
      expression_sources(*value, sources);
    }
    if (const json* out = step_member(*step, "out")) {
      expression_sources(*out, sources);
      if (out->is_object()) {
        for (const auto& [key, unused] : out->items()) {
          if (key.starts_with('/')) {
            for (std::string& e : out_files::file_path_expressions(key)) {
              sources.push_back(std::move(e));
            }
          }
        }
      }
    }
    const bool split = region.contains(id);
    for (const std::string& source : sources) {
      const auto write = expressions.shared_write(source);
      if (!write) {
        continue;
      }
      const bool parameter = names_parameter(source);
      if (!split && !parameter) {
        continue;
      }
      const std::string_view reason =
          parameter ? flow_host_text::kParameterReason : flow_host_text::kBranchReason;
      diagnostics.push_back(
          InternalDiagnostic::error(code::kFlowHostExpressionSharedWrite,
                                    fmt::format(flow_host_text::kValueWrite, id, *write, reason),
                                    fmt::format("steps.{}", id), id));
      break;
    }
  }
}

void top_level_locals(const FlowHostSteps& g, Diagnostics& diagnostics) {
  std::set<std::string> body;
  for (const auto& [id, step] : g.step_index) {
    if (family_of(g, id) == F::Branch) {
      continue;
    }
    const std::vector<std::string> children = string_children(*step);
    if (!children.empty()) {
      const auto scope = reachable_scope(children, g.route_edges, g.step_index);
      body.insert(scope.begin(), scope.end());
    }
  }
  for (const auto& [id, step] : g.step_index) {
    if (family_of(g, id) != F::Set || body.contains(id)) {
      continue;
    }
    const json* target = step_member(*step, "target");
    if (target != nullptr && target->is_string() && is_local_target(text_of(*target))) {
      diagnostics.push_back(InternalDiagnostic::error(
          code::kInvalidVariableTarget,
          fmt::format(flow_host_text::kTopLevelLocal, id, text_of(*target)),
          fmt::format("steps.{}.target", id), id));
    }
  }
}

}  // namespace

void check_flow_host_step(const ExpressionScope& scope, const json& step) {
  for (std::string_view field : {"while", "if"}) {
    const json* value = step_member(step, field);
    if (value == nullptr || !expression_string(*value) || text_of(*value).size() < 2) {
      continue;
    }
    if (has_call(std::string_view(text_of(*value)).substr(1))) {
      scope.diagnostics.push_back(InternalDiagnostic::error(
          code::kFlowHostExpressionThrowNotPorted,
          fmt::format(flow_host_text::kThrowNotPorted, scope.node, field),
          fmt::format("steps.{}.{}", scope.node, field), std::string(scope.node)));
    }
  }
  check_out_keys(scope, step);
}

void validate_flow_host_steps(const FlowHostSteps& steps,
                              const RegistryNames& registry,
                              const ExpressionPort& expressions,
                              Diagnostics& diagnostics) {
  const std::set<std::string> region = split_region(steps);
  InPlaceWrites writes(steps, registry, expressions, region);
  writes.collect();
  writes.report(diagnostics);
  unkept_shared_writes(steps, registry, expressions, region, diagnostics);
  top_level_locals(steps, diagnostics);
}

}  // namespace workflow_engine::validation
