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

// Recursion over (token, position) with each pair's outcome remembered.
class Matcher {
public:
  Matcher(std::string_view path, std::vector<Token> tokens)
      : path_(path),
        tokens_(std::move(tokens)),
        memo_((tokens_.size() + 1) * (path.size() + 1), 0) {}

  bool run(std::size_t t, std::size_t p) {
    std::int8_t& cell = memo_[t * (path_.size() + 1) + p];
    if (cell != 0) {
      return cell > 0;
    }
    const bool result = step(t, p);
    cell = result ? 1 : -1;
    return result;
  }

private:
  bool step(std::size_t t, std::size_t p) {
    if (t == tokens_.size()) {
      return p == path_.size();
    }
    const Token& token = tokens_[t];
    switch (token.kind) {
      case TokenKind::Literal:
        return p < path_.size() && path_[p] == token.literal && run(t + 1, p + 1);
      case TokenKind::SegmentRun:
        for (std::size_t q = p;; ++q) {
          if (run(t + 1, q)) {
            return true;
          }
          if (q == path_.size() || path_[q] == '/') {
            return false;
          }
        }
      case TokenKind::AnyText:
        for (std::size_t q = p;; ++q) {
          if (run(t + 1, q)) {
            return true;
          }
          if (q == path_.size() || terminator_at(path_, q) != 0) {
            return false;
          }
        }
      case TokenKind::WholeSegments:
        if (run(t + 1, p)) {
          return true;
        }
        for (std::size_t q = p; q < path_.size() && terminator_at(path_, q) == 0; ++q) {
          if (path_[q] == '/' && run(t + 1, q + 1)) {
            return true;
          }
        }
        return false;
      case TokenKind::Subtree:
        if (p == path_.size()) {
          return true;
        }
        if (path_[p] != '/') {
          return false;
        }
        for (std::size_t q = p + 1; q < path_.size(); ++q) {
          if (terminator_at(path_, q) != 0) {
            return false;
          }
        }
        return true;
    }
    return false;
  }

  std::string_view path_;
  std::vector<Token> tokens_;
  std::vector<std::int8_t> memo_;
};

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
  Matcher matcher(path, tokenize(pattern));
  return matcher.run(0, 0);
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
