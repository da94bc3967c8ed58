#include "local_gateway/satellite/brain_hand/serve/wscope.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/js/string.hpp"

namespace local_gateway::satellite::brain_hand::serve::wscope {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

enum class TokenKind : std::uint8_t { Literal, SegmentRun, AnyText, WholeSegments, Subtree };

struct Token {
  TokenKind kind;
  char literal = 0;
};

std::vector<Token> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  if (pattern == "**") {
    tokens.push_back({TokenKind::AnyText});
    return tokens;
  }
  bool subtree = false;
  if (pattern.size() >= 3 && pattern.ends_with("/**")) {
    pattern.remove_suffix(3);
    subtree = true;
  }
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, 3) == "**/") {
      tokens.push_back({TokenKind::WholeSegments});
      i += 3;
    } else if (pattern.substr(i, 2) == "**") {
      tokens.push_back({TokenKind::AnyText});
      i += 2;
    } else if (pattern[i] == '*') {
      tokens.push_back({TokenKind::SegmentRun});
      i += 1;
    } else {
      tokens.push_back({TokenKind::Literal, pattern[i]});
      i += 1;
    }
  }
  if (subtree) {
    tokens.push_back({TokenKind::Subtree});
  }
  return tokens;
}

// Bytes of a line terminator starting at `pos` (LF, CR, U+2028, U+2029), else 0.
std::size_t terminator_at(std::string_view text, std::size_t pos) {
  if (text[pos] == '\n' || text[pos] == '\r') {
    return 1;
  }
  if (pos + 2 < text.size() && static_cast<unsigned char>(text[pos]) == 0xE2 &&
      static_cast<unsigned char>(text[pos + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[pos + 2]) == 0xA8 ||
       static_cast<unsigned char>(text[pos + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// Whether `path` from each position on matches the tokens from each token on, filled from the
// last token and the path's end backwards, two rows at a time: every (token, position) pair is
// decided once from its neighbours, so a match costs tokens × path length steps whatever the
// pattern (a run of stars no longer retries every split of the path).
bool match_tokens(std::string_view path, const std::vector<Token>& tokens) {
  const std::size_t size = path.size();
  // no_terminator_from[q]: no line terminator starts at q or after it.
  std::vector<std::uint8_t> no_terminator_from(size + 1, 1);
  for (std::size_t q = size; q-- > 0;) {
    no_terminator_from[q] = terminator_at(path, q) == 0 && no_terminator_from[q + 1] != 0;
  }
  std::vector<std::uint8_t> next(size + 1, 0);  // the row of the following token
  std::vector<std::uint8_t> row(size + 1, 0);
  next[size] = 1;  // past the last token, only the path's end matches
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const Token& token = tokens[t];
    bool slash_ahead = false;  // WholeSegments: a '/' at or after p, before a terminator, ends a match
    for (std::size_t p = size + 1; p-- > 0;) {
      const bool more = p < size;
      const bool plain = more && terminator_at(path, p) == 0;
      bool result = false;
      switch (token.kind) {
        case TokenKind::Literal:
          result = more && path[p] == token.literal && next[p + 1] != 0;
          break;
        case TokenKind::SegmentRun:
          result = next[p] != 0 || (more && path[p] != '/' && row[p + 1] != 0);
          break;
        case TokenKind::AnyText:
          result = next[p] != 0 || (plain && row[p + 1] != 0);
          break;
        case TokenKind::WholeSegments:
          slash_ahead = plain && ((path[p] == '/' && next[p + 1] != 0) || slash_ahead);
          result = next[p] != 0 || slash_ahead;
          break;
        case TokenKind::Subtree:
          result = !more || (path[p] == '/' && no_terminator_from[p + 1] != 0);
          break;
      }
      row[p] = result ? 1 : 0;
    }
    std::swap(row, next);
  }
  return next[0] != 0;
}

bool string_list(const JsValue* value) {
  const JsArray* array = value == nullptr ? nullptr : value->get_if<JsArray>();
  if (array == nullptr) {
    return false;
  }
  for (const JsValue& v : *array) {
    if (!v.is<std::string>()) {
      return false;
    }
  }
  return true;
}

const JsArray* array_member(const JsValue& scope, std::string_view key) {
  const JsObject* object = scope.get_if<JsObject>();
  const JsValue* value = object == nullptr ? nullptr : object->get(key);
  return value == nullptr ? nullptr : value->get_if<JsArray>();
}

std::string_view literal_prefix(std::string_view pattern) {
  const std::size_t star = pattern.find('*');
  std::string_view prefix = star == std::string_view::npos ? pattern : pattern.substr(0, star);
  if (prefix.ends_with('/')) {
    prefix.remove_suffix(1);
  }
  return prefix;
}

}  // namespace

std::optional<std::string> narrowed_scope_gate(const JsValue& scope) {
  const JsObject* object = scope.get_if<JsObject>();
  if (object == nullptr) {
    return std::string(kNotObject);
  }
  for (std::string_view key : {"read", "write", "deny"}) {
    if (!string_list(object->get(key))) {
      return fmt::format(fmt::runtime(kPatternsNotList), key);
    }
  }
  const JsValue* limits = object->get("limits");
  const JsObject* limit_object = limits == nullptr ? nullptr : limits->get_if<JsObject>();
  const JsValue* max = limit_object == nullptr ? nullptr : limit_object->get("maxListEntries");
  const double* n = max == nullptr ? nullptr : max->get_if<double>();
  if (n == nullptr || !(*n >= 1)) {
    return std::string(kLimitInvalid);
  }
  return std::nullopt;
}

std::optional<std::string> normalize_relative(std::string_view path, bool allow_dot) {
  std::string text(base::js::js_trim(path));
  for (char& c : text) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (text == "./") {
    text.clear();
  } else if (text.starts_with("./")) {
    text.erase(0, 2);
  }
  std::string collapsed;
  for (char c : text) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
      continue;
    }
    collapsed.push_back(c);
  }
  if (!collapsed.empty() && collapsed.back() == '/') {
    collapsed.pop_back();
  }
  if (collapsed.empty()) {
    if (!allow_dot) {
      return std::nullopt;
    }
    return std::string(".");
  }
  if (collapsed == "." && !allow_dot) {
    return std::nullopt;
  }
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (collapsed.size() >= 3 && is_alpha(collapsed[0]) && collapsed[1] == ':' &&
      collapsed[2] == '/') {
    return std::nullopt;
  }
  if (collapsed[0] == '/' || collapsed[0] == '~' || collapsed.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= collapsed.size()) {
    const std::size_t slash = collapsed.find('/', start);
    const std::size_t end = slash == std::string::npos ? collapsed.size() : slash;
    if (std::string_view(collapsed).substr(start, end - start) == "..") {
      return std::nullopt;
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  return collapsed;
}

bool glob_matches(std::string_view path, std::string_view pattern) {
  return match_tokens(path, tokenize(pattern));
}

std::optional<Access> workspace_scope_access(const JsValue& scope,
                                             std::string_view operation,
                                             std::string_view path) {
  const bool list = operation == "list";
  auto normalized = normalize_relative(path, list);
  if (!normalized) {
    return std::nullopt;
  }
  Access access{std::move(*normalized), std::nullopt};
  if (access.path != ".") {
    if (const JsArray* deny = array_member(scope, "deny")) {
      for (const JsValue& p : *deny) {
        if (p.is<std::string>() && glob_matches(access.path, *p.get_if<std::string>())) {
          access.refusal = kScopeDenied;
          return access;
        }
      }
    }
  }
  const JsArray* grants = array_member(scope, operation == "write" ? "write" : "read");
  if (grants != nullptr) {
    for (const JsValue& p : *grants) {
      if (p.is<std::string>() && glob_matches(access.path, *p.get_if<std::string>())) {
        return access;
      }
    }
    if (list && !grants->empty()) {
      if (access.path == ".") {
        return access;
      }
      for (const JsValue& p : *grants) {
        if (!p.is<std::string>()) {
          continue;
        }
        const std::string_view prefix = literal_prefix(*p.get_if<std::string>());
        if (prefix == access.path ||
            (prefix.size() > access.path.size() && prefix.starts_with(access.path) &&
             prefix[access.path.size()] == '/')) {
          return access;
        }
      }
    }
  }
  access.refusal = kScopeOutside;
  return access;
}

int entry_visible(const JsValue& scope, std::string_view dir, std::string_view name, bool is_dir) {
  auto directory = normalize_relative(dir, true);
  if (!directory) {
    return 2;
  }
  const std::string child =
      *directory == "." ? std::string(name) : fmt::format("{}/{}", *directory, name);
  auto access = workspace_scope_access(scope, is_dir ? "list" : "read", child);
  if (!access) {
    return 2;
  }
  return access->allowed() ? 1 : 0;
}

}  // namespace local_gateway::satellite::brain_hand::serve::wscope
