#include "workflow_engine/validation/expression_checks.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "workflow_engine/validation/registry.hpp"
#include "workflow_engine/validation/step_family.hpp"
#include "workflow_engine/validation/version.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;
using NodeLiteralOutcome = expression_port::NodeLiteralSource::Outcome;
using JsScopeKind = js_scope_contract::JsScopeError::Kind;
using ExpressionKind = expression::ExpressionError::Kind;

// Names that escape the sandbox, refused as code identifiers and as template words.
constexpr std::array<std::string_view, 25> kSandboxEscapes = {
    "process",        "require",     "globalThis",     "global",      "window",
    "self",           "eval",        "Function",       "Promise",     "fetch",
    "XMLHttpRequest", "WebSocket",   "Worker",         "Deno",        "Bun",
    "setTimeout",     "setInterval", "queueMicrotask", "constructor", "random",
    "import",         "await",       "async",          "yield",       "this"};
// Host facilities, refused as code identifiers only.
constexpr std::array<std::string_view, 24> kHostFacilities = {"URL",
                                                              "atob",
                                                              "btoa",
                                                              "Intl",
                                                              "Buffer",
                                                              "crypto",
                                                              "console",
                                                              "navigator",
                                                              "TextEncoder",
                                                              "TextDecoder",
                                                              "performance",
                                                              "AbortSignal",
                                                              "setImmediate",
                                                              "clearTimeout",
                                                              "localeCompare",
                                                              "clearInterval",
                                                              "toLocaleString",
                                                              "structuredClone",
                                                              "AbortController",
                                                              "URLSearchParams",
                                                              "toLocaleUpperCase",
                                                              "toLocaleLowerCase",
                                                              "toLocaleDateString",
                                                              "toLocaleTimeString"};

constexpr std::string_view kSysvar = "SYSVAR";
constexpr std::string_view kErrorLocal = "_error";
constexpr std::string_view kOutField = "out";
constexpr std::string_view kValueField = "value";
constexpr std::string_view kTmpFolder = ".tmp/";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool non_ascii(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

bool code_identifier_byte(char c) {
  return base::is_ascii_alnum(c) || c == '_' || c == '$' || non_ascii(c);
}

bool template_word_byte(char c) {
  return base::is_ascii_alnum(c) || c == '_' || non_ascii(c);
}

// The code identifiers and template words of a JavaScript-like text, in one left-to-right scan.
struct SplitWords {
  std::vector<std::string_view> code;
  std::vector<std::string_view> templates;
};

std::size_t skip_quoted(std::string_view s, std::size_t i) {
  const char quote = s[i++];
  while (i < s.size()) {
    if (s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i++] == quote) {
      break;
    }
  }
  return std::min(i, s.size());
}

SplitWords split_words(std::string_view s) {
  SplitWords out;
  std::vector<std::size_t> template_depths;  // brace depth saved by each open "${"
  std::size_t depth = 0;
  bool in_template = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (in_template) {
      if (c == '\\') {
        i += 2;
      } else if (c == '`') {
        in_template = false;
        ++i;
      } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
        template_depths.push_back(depth);
        ++depth;
        in_template = false;
        i += 2;
      } else if (template_word_byte(c)) {
        const std::size_t start = i;
        while (i < s.size() && template_word_byte(s[i])) {
          ++i;
        }
        out.templates.push_back(s.substr(start, i - start));
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      i = skip_quoted(s, i);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      const auto end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const auto end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '`') {
      in_template = true;
      ++i;
    } else if (c == '{') {
      ++depth;
      ++i;
    } else if (c == '}') {
      depth = depth == 0 ? 0 : depth - 1;
      if (!template_depths.empty() && template_depths.back() == depth) {
        template_depths.pop_back();
        in_template = true;
      }
      ++i;
    } else if (code_identifier_byte(c)) {
      const std::size_t start = i;
      while (i < s.size() && code_identifier_byte(s[i])) {
        ++i;
      }
      out.code.push_back(s.substr(start, i - start));
    } else {
      ++i;
    }
  }
  return out;
}

// The field that holds the value at `path` when the path is inside the step `node`.
std::string_view field_of(std::string_view path, std::string_view node) {
  const std::string prefix = fmt::format("steps.{}.", node);
  if (!path.starts_with(prefix)) {
    return {};
  }
  const std::string_view rest = path.substr(prefix.size());
  return rest.substr(0, rest.find_first_of(".["));
}

bool identifier_character(char32_t c) {
  return c == U'_' || c == U'$' || base::js::is_unicode_alphanumeric(c);
}

// The character that ends just before byte `end`, or nothing at the start.
std::optional<char32_t> character_before(std::string_view s, std::size_t end) {
  if (end == 0) {
    return std::nullopt;
  }
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  const auto ch = base::js::decode_utf8(s, start);
  if (start + ch.length != end) {
    return U'\uFFFD';
  }
  return ch.code_point;
}

void report_js_scope(const ExpressionScope& scope,
                     std::string_view path,
                     const js_scope_contract::JsScopeError& error) {
  scope.diagnostics.push_back(InternalDiagnostic::error(
      error.code(), fmt::format(expression_text::kInvalidJsScope, scope.node, error.display()),
      std::string(path), std::string(scope.node)));
}

bool workflow_minimal_only(std::string_view profile) {
  return profile == kProfileIdeAgent || profile == kProfileKilnworksDag;
}

}  // namespace

void validate_expression_tree(const ExpressionScope& scope,
                              std::string_view path,
                              const json& value) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      validate_expression_tree(scope, fmt::format("{}[{}]", path, i), value[i]);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      validate_expression_tree(scope, fmt::format("{}.{}", path, key), member);
    }
  } else {
    validate_expression_value(scope, path, value);
  }
}

void validate_expression_value(const ExpressionScope& scope,
                               std::string_view path,
                               const json& value) {
  if (!value.is_string()) {
    return;
  }
  const std::string& text = value.get_ref<const std::string&>();
  if (!text.starts_with('=')) {
    return;
  }
  const std::string_view source = std::string_view(text).substr(1);
  const std::string node(scope.node);
  if (scope.profile == kProfileFlowHost && !text.starts_with("==")) {
    if (auto reason =
            flow_host_shared_write_refused(scope.expressions, field_of(path, scope.node), source)) {
      scope.diagnostics.push_back(shared_write_diagnostic(scope.node, path, *reason));
      return;
    }
    if (node_split_admissible(scope.expressions, source)) {
      scope.expression_language_set.insert(std::string(kNodeSplitPrefix) + std::string(source));
      return;
    }
    if (scope.expressions.node_literal_source(source).outcome == NodeLiteralOutcome::Unanalysable) {
      scope.diagnostics.push_back(InternalDiagnostic::error(
          code::kFlowHostExpressionNodeSemantics,
          fmt::format(expression_text::kNodeSemantics, node), std::string(path), node));
      return;
    }
  }
  const auto evaluated = scope.expressions.evaluate_in_empty_context(text);
  if (evaluated) {
    return;
  }
  const expression::ExpressionError& error = evaluated.error();
  switch (error.kind) {
    case ExpressionKind::Syntax:
      scope.diagnostics.push_back(InternalDiagnostic::error(
          code::kInvalidExpression,
          fmt::format(expression_text::kInvalidExpression, node, error.display()),
          std::string(path), node));
      return;
    case ExpressionKind::UnsupportedConstruct:
      if (workflow_minimal_only(scope.profile)) {
        scope.diagnostics.push_back(InternalDiagnostic::error(
            code::kProfileJsScopeForbidden,
            fmt::format(expression_text::kProfileJsScopeForbidden, scope.profile),
            std::string(path), node));
        return;
      }
      if (auto valid = scope.expressions.validate_js_scope_source(source); !valid) {
        report_js_scope(scope, path, valid.error());
        return;
      }
      scope.expression_language_set.insert(std::string(source));
      return;
    case ExpressionKind::JsScope:
      report_js_scope(scope, path, error.js_scope);
      return;
  }
}

bool node_split_admissible(const expression_port::ExpressionPort& expressions,
                           std::string_view source) {
  const SplitWords words = split_words(source);
  for (std::string_view word : words.code) {
    if (listed(kSandboxEscapes, word) || listed(kHostFacilities, word)) {
      return false;
    }
  }
  for (std::string_view word : words.templates) {
    if (listed(kSandboxEscapes, word)) {
      return false;
    }
  }
  const auto valid = expressions.validate_js_scope_source(source);
  return valid || valid.error().kind == JsScopeKind::SyntaxError;
}

std::optional<std::string> flow_host_shared_write_refused(
    const expression_port::ExpressionPort& expressions,
    std::string_view field,
    std::string_view source) {
  auto reason = expressions.shared_write(source);
  if (!reason) {
    return std::nullopt;
  }
  if ((field == kOutField || field == kValueField) && node_split_admissible(expressions, source) &&
      !mentions_name(source, kSysvar) && !mentions_name(source, kErrorLocal)) {
    return std::nullopt;
  }
  return reason;
}

InternalDiagnostic shared_write_diagnostic(std::string_view node,
                                           std::string_view path,
                                           std::string_view reason) {
  return InternalDiagnostic::error(code::kFlowHostExpressionSharedWrite,
                                   fmt::format(expression_text::kSharedWrite, node, reason),
                                   std::string(path), std::string(node));
}

bool mentions_name(std::string_view source, std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (auto at = source.find(name); at != std::string_view::npos; at = source.find(name, at + 1)) {
    const auto before = character_before(source, at);
    const std::size_t end = at + name.size();
    const bool after_ok = end >= source.size() ||
                          !identifier_character(base::js::decode_utf8(source, end).code_point);
    if ((!before || !identifier_character(*before)) && after_ok) {
      return true;
    }
  }
  return false;
}

void validate_variable_target(std::string_view node,
                              std::string_view target,
                              const RegistryNames& registry,
                              Diagnostics& diagnostics) {
  const std::string path = fmt::format("steps.{}.target", node);
  std::string_view root;
  if (target.starts_with('$')) {
    root = target.substr(1);
    root = root.substr(0, root.find_first_of(".["));
  }
  if (root.empty()) {
    diagnostics.push_back(InternalDiagnostic::error(
        code::kInvalidVariableTarget,
        fmt::format(expression_text::kInvalidVariableTarget, node, target), path,
        std::string(node)));
    return;
  }
  if (registry.undeclared_targets_allowed || registry.vars.contains(std::string(root))) {
    return;
  }
  diagnostics.push_back(InternalDiagnostic::error(
      code::kVariableNotRegistered,
      fmt::format(expression_text::kVariableNotRegistered, node, root), path, std::string(node)));
}

void collect_string_reference(const json* value,
                              std::string_view node,
                              std::string_view field,
                              std::set<std::string>& referenced,
                              std::vector<std::string>& routes,
                              Diagnostics& diagnostics) {
  if (value == nullptr) {
    return;
  }
  if (!value->is_string()) {
    diagnostics.push_back(
        InternalDiagnostic::error(code::kInvalidNodeReference,
                                  fmt::format(expression_text::kInvalidNodeReference, node, field),
                                  fmt::format("steps.{}.{}", node, field), std::string(node)));
    return;
  }
  const std::string& target = value->get_ref<const std::string&>();
  if (is_control_keyword(target)) {
    return;
  }
  routes.push_back(target);
  referenced.insert(target);
}

bool flow_host_write_target(std::string_view path) {
  if (path.empty() || path == "/" || path.find_first_of("{\\:") != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  if (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  if (path.starts_with('/') || path.starts_with(kTmpFolder)) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    start = slash + 1;
  }
}

std::optional<PathTargetRoot> path_target_root_and_depth(std::string_view target) {
  target = base::js::trim_unicode(target);
  if (!(target.starts_with('$') || target.starts_with('_'))) {
    return std::nullopt;
  }
  const auto first = target.find_first_of(".[");
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(first);
  const auto depth = static_cast<std::size_t>(
      std::ranges::count_if(rest, [](char c) { return c == '.' || c == '['; }));
  return PathTargetRoot{std::string(target.substr(0, first)), depth};
}

expression_port::Freshness literal_fresh(const expression_port::ExpressionPort& expressions,
                                         const json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.starts_with('=') && !text.starts_with("==")) {
      return expressions.freshness(std::string_view(text).substr(1));
    }
    return 2;
  }
  if (!value.is_array() && !value.is_object()) {
    return 2;
  }
  for (const json& member : value) {
    if (literal_fresh(expressions, member) != 2) {
      return 1;
    }
  }
  return 2;
}

void expression_sources(const json& value, std::vector<std::string>& sources) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.starts_with('=') && !text.starts_with("==")) {
      sources.push_back(text.substr(1));
    }
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (const json& member : value) {
      expression_sources(member, sources);
    }
  }
}

}  // namespace workflow_engine::validation
