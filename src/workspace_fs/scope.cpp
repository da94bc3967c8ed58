#include "workspace_fs/scope.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workspace_fs {
namespace {

using json = nlohmann::json;

constexpr std::string_view kExpansionMode = "new-authority-only";

struct CodeRow {
  ScopeErrorCode code;
  std::string_view text;
};

constexpr CodeRow kCodes[] = {
    {ScopeErrorCode::Invalid, "workspace_scope_invalid"},
    {ScopeErrorCode::SchemaInvalid, "workspace_scope_schema_invalid"},
    {ScopeErrorCode::PatternInvalid, "workspace_scope_pattern_invalid"},
    {ScopeErrorCode::PathInvalid, "workspace_scope_path_invalid"},
    {ScopeErrorCode::CapabilityMismatch, "workspace_scope_capability_mismatch"},
    {ScopeErrorCode::ExpansionInvalid, "workspace_scope_expansion_invalid"},
    {ScopeErrorCode::LimitInvalid, "workspace_scope_limit_invalid"},
    {ScopeErrorCode::Denied, "workspace_scope_denied"},
    {ScopeErrorCode::Outside, "workspace_scope_outside"},
    {ScopeErrorCode::LeaseCapabilitiesInvalid, "lease_capabilities_invalid"},
};

std::unexpected<ScopeError> fail(ScopeErrorCode code, std::string message) {
  return std::unexpected(make_scope_error(code, std::move(message)));
}

// --- glob matching over code points -------------------------------------------------------

enum class Tok { Char, Star, DoubleStar, DoubleStarSlash };
struct Token {
  Tok tok;
  char32_t c = 0;
};

std::u32string code_points(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = 0;
    std::size_t n = base::decode_valid_utf8(s, pos, c);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    out.push_back(c);
    pos += n;
  }
  return out;
}

bool is_double_star(const Token& t) {
  return t.tok == Tok::DoubleStar || t.tok == Tok::DoubleStarSlash;
}

std::vector<Token> tokenize(const std::u32string& p) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'*' && i + 1 < p.size() && p[i + 1] == U'*') {
      const bool slash = i + 2 < p.size() && p[i + 2] == U'/';
      i += slash ? 2 : 1;
      const Token token{slash ? Tok::DoubleStarSlash : Tok::DoubleStar};
      if (!out.empty() && is_double_star(out.back())) {
        // Two in a row match what one matches: "**/" twice is "**/", with "**" on either side
        // it is "**". Merged, a long run needs no recursion per element.
        if (token.tok == Tok::DoubleStar) {
          out.back() = token;
        }
        continue;
      }
      out.push_back(token);
    } else if (p[i] == U'*') {
      out.push_back({Tok::Star});
    } else {
      out.push_back({Tok::Char, p[i]});
    }
  }
  return out;
}

// Backtracking match; `seen` marks (token, position) pairs already known to fail.
bool match_tokens(const std::vector<Token>& t,
                  std::size_t ti,
                  const std::u32string& s,
                  std::size_t si,
                  std::vector<char>& seen) {
  if (ti == t.size()) {
    return si == s.size();
  }
  const std::size_t key = ti * (s.size() + 1) + si;
  if (seen[key] != 0) {
    return false;
  }
  bool ok = false;
  switch (t[ti].tok) {
    case Tok::Char:
      ok = si < s.size() && s[si] == t[ti].c && match_tokens(t, ti + 1, s, si + 1, seen);
      break;
    case Tok::Star:
      for (std::size_t k = si; !ok && k <= s.size(); ++k) {
        ok = match_tokens(t, ti + 1, s, k, seen);
        if (k < s.size() && s[k] == U'/') {
          break;
        }
      }
      break;
    case Tok::DoubleStar:
      for (std::size_t k = si; !ok && k <= s.size(); ++k) {
        ok = match_tokens(t, ti + 1, s, k, seen);
      }
      break;
    case Tok::DoubleStarSlash:
      ok = match_tokens(t, ti + 1, s, si, seen);
      for (std::size_t k = si + 1; !ok && k <= s.size(); ++k) {
        if (s[k - 1] == U'/') {
          ok = match_tokens(t, ti + 1, s, k, seen);
        }
      }
      break;
  }
  if (!ok) {
    seen[key] = 1;
  }
  return ok;
}

bool glob_points(const std::u32string& pattern, const std::u32string& path) {
  if (pattern == U"**") {
    return true;
  }
  if (pattern.size() >= 3 && pattern.ends_with(U"/**")) {
    // "P/**/**" matches exactly what "P/**" matches (a prefix ending before a "/" of a prefix
    // ending before a "/" is one of the path itself), so repeats are dropped: tried one by one
    // they cost time exponential in their number.
    std::u32string prefix = pattern.substr(0, pattern.size() - 3);
    while (prefix.size() >= 3 && prefix.ends_with(U"/**")) {
      prefix.resize(prefix.size() - 3);
    }
    if (glob_points(prefix, path)) {
      return true;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == U'/' && glob_points(prefix, path.substr(0, i))) {
        return true;
      }
    }
    return false;
  }
  const auto tokens = tokenize(pattern);
  std::vector<char> seen((tokens.size() + 1) * (path.size() + 1), 0);
  return match_tokens(tokens, 0, path, 0, seen);
}

// Text of a pattern up to its first "*", with one trailing "/" removed.
std::string_view literal_prefix(std::string_view pattern) {
  std::string_view p = pattern.substr(0, pattern.find('*'));
  if (p.ends_with('/')) {
    p.remove_suffix(1);
  }
  return p;
}

std::expected<std::uint64_t, ScopeError> read_limit(const json& limits,
                                                    const char* member,
                                                    std::uint64_t bound) {
  const auto it = limits.find(member);
  if (it == limits.end() || it->is_null()) {
    return bound;
  }
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v >= 1 && v <= bound) {
      return v;
    }
  } else if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 1 && static_cast<std::uint64_t>(v) <= bound) {
      return static_cast<std::uint64_t>(v);
    }
  }
  return fail(ScopeErrorCode::LimitInvalid,
              fmt::format("workspaceScope.limits.{} must be an integer in 1..{}", member, bound));
}

}  // namespace

std::string_view scope_error_code_text(ScopeErrorCode code) {
  for (const auto& row : kCodes) {
    if (row.code == code) {
      return row.text;
    }
  }
  return "workspace_scope_invalid";
}

std::string ScopeError::display() const {
  return fmt::format("{}: {}", code_text(), message);
}

ScopeError make_scope_error(ScopeErrorCode code, std::string message) {
  return ScopeError{code, std::move(message)};
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  return glob_points(code_points(pattern), code_points(path));
}

std::expected<std::string, ScopeError> normalize_relative_path(std::string_view text,
                                                               bool allow_root) {
  const auto unsafe = [&] {
    return fail(ScopeErrorCode::PathInvalid,
                fmt::format("unsafe Workspace-relative path: {}", text));
  };
  std::string t(base::js::trim_unicode(text));
  std::replace(t.begin(), t.end(), '\\', '/');
  if (t == "./") {
    t.clear();
  } else if (t.starts_with("./")) {
    t.erase(0, 2);
  }
  std::string collapsed;
  for (char c : t) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') {
      continue;
    }
    collapsed.push_back(c);
  }
  if (collapsed.ends_with('/')) {
    collapsed.pop_back();
  }
  if (collapsed.empty() || collapsed == ".") {
    if (allow_root) {
      return std::string(".");
    }
    return unsafe();
  }
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (collapsed[0] == '/' || collapsed[0] == '~' ||
      (collapsed.size() >= 3 && is_alpha(collapsed[0]) && collapsed[1] == ':' &&
       collapsed[2] == '/') ||
      collapsed.find('\0') != std::string::npos) {
    return unsafe();
  }
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto slash = collapsed.find('/', pos);
    const auto seg = std::string_view(collapsed).substr(
        pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (seg == "..") {
      return unsafe();
    }
    if (seg != ".") {
      if (!out.empty()) {
        out.push_back('/');
      }
      out.append(seg);
    }
    if (slash == std::string::npos) {
      break;
    }
    pos = slash + 1;
  }
  if (out.empty()) {
    if (allow_root) {
      return std::string(".");
    }
    return unsafe();
  }
  return out;
}

std::expected<std::vector<std::string>, ScopeError> normalize_patterns(const json* value,
                                                                       std::string_view field,
                                                                       bool required) {
  if (value == nullptr || value->is_null()) {
    if (required) {
      return fail(ScopeErrorCode::Invalid, fmt::format("{} must be an array", field));
    }
    return std::vector<std::string>{};
  }
  if (!value->is_array()) {
    return fail(ScopeErrorCode::Invalid, fmt::format("{} must be an array", field));
  }
  if (value->size() > kScopeMaxPatterns) {
    return fail(ScopeErrorCode::Invalid, fmt::format("{} exceeds 64 patterns", field));
  }
  std::vector<std::string> out;
  for (const auto& element : *value) {
    if (!element.is_string()) {
      return fail(ScopeErrorCode::Invalid, fmt::format("{} must contain strings", field));
    }
    const auto& given = element.get_ref<const std::string&>();
    auto normalized = normalize_relative_path(given, false);
    if (!normalized) {
      return std::unexpected(std::move(normalized.error()));
    }
    if (normalized->find("***") != std::string::npos ||
        normalized->find_first_of("![]{}") != std::string::npos) {
      return fail(ScopeErrorCode::PatternInvalid,
                  fmt::format("unsupported Workspace pattern: {}", given));
    }
    out.push_back(std::move(*normalized));
  }
  std::sort(out.begin(), out.end());
  if (std::adjacent_find(out.begin(), out.end()) != out.end()) {
    return fail(ScopeErrorCode::Invalid, fmt::format("{} must contain unique patterns", field));
  }
  return out;
}

std::expected<WorkspaceScope, ScopeError> WorkspaceScope::normalize(const json& doc,
                                                                    LeaseCapabilities caps) {
  if (!doc.is_object()) {
    return fail(ScopeErrorCode::Invalid, "workspaceScope must be an object");
  }
  const auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != kWorkspaceScopeSchema) {
    return fail(ScopeErrorCode::SchemaInvalid,
                fmt::format("workspaceScope.schema must be {}", kWorkspaceScopeSchema));
  }
  const auto member = [&](const char* key) -> const json* {
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
  };
  WorkspaceScope scope;
  auto read = normalize_patterns(member("read"), "workspaceScope.read", true);
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  auto write = normalize_patterns(member("write"), "workspaceScope.write", false);
  if (!write) {
    return std::unexpected(std::move(write.error()));
  }
  auto deny = normalize_patterns(member("deny"), "workspaceScope.deny", false);
  if (!deny) {
    return std::unexpected(std::move(deny.error()));
  }
  if (!write->empty() && !caps.write) {
    return fail(ScopeErrorCode::CapabilityMismatch,
                "workspaceScope.write requires the lease write capability");
  }
  if (const json* exp = member("expansion"); exp != nullptr && !exp->is_null()) {
    const bool ok = exp->is_object() && exp->contains("mode") && (*exp)["mode"].is_string() &&
                    (*exp)["mode"].get_ref<const std::string&>() == kExpansionMode;
    if (!ok) {
      return fail(ScopeErrorCode::ExpansionInvalid,
                  fmt::format("workspaceScope.expansion.mode must be {}", kExpansionMode));
    }
  }
  if (const json* limits = member("limits"); limits != nullptr && limits->is_object()) {
    auto r = read_limit(*limits, "maxReadBytes", kScopeMaxBytes);
    if (!r) {
      return std::unexpected(std::move(r.error()));
    }
    auto w = read_limit(*limits, "maxWriteBytes", kScopeMaxBytes);
    if (!w) {
      return std::unexpected(std::move(w.error()));
    }
    auto l = read_limit(*limits, "maxListEntries", kScopeMaxListEntries);
    if (!l) {
      return std::unexpected(std::move(l.error()));
    }
    scope.max_read_bytes = *r;
    scope.max_write_bytes = *w;
    scope.max_list_entries = *l;
  }
  scope.read = std::move(*read);
  scope.write = std::move(*write);
  scope.deny = std::move(*deny);
  return scope;
}

WorkspaceScope WorkspaceScope::workspace_root(bool writable) {
  WorkspaceScope s;
  s.read = {"**"};
  if (writable) {
    s.write = {"**"};
  }
  return s;
}

bool WorkspaceScope::whole_root_writable() const {
  return read == std::vector<std::string>{"**"} && write == std::vector<std::string>{"**"} &&
         deny.empty();
}

std::expected<ScopedPath, ScopeError> WorkspaceScope::access(ScopeAccess kind,
                                                             std::string_view text) const {
  auto path = normalize_relative_path(text, kind == ScopeAccess::List);
  if (!path) {
    return std::unexpected(std::move(path.error()));
  }
  const bool root = *path == ".";
  if (!root) {
    for (const auto& p : deny) {
      if (glob_matches(p, *path)) {
        return fail(ScopeErrorCode::Denied,
                    fmt::format("{} is denied by the issued Workspace scope", *path));
      }
    }
  }
  const auto& list = kind == ScopeAccess::Write ? write : read;
  for (const auto& p : list) {
    if (glob_matches(p, *path)) {
      return ScopedPath{std::move(*path), false};
    }
  }
  if (kind == ScopeAccess::List) {
    if (root && !read.empty()) {
      return ScopedPath{std::move(*path), true};
    }
    for (const auto& p : read) {
      const auto prefix = literal_prefix(p);
      if (prefix == *path || (prefix.size() > path->size() && prefix.starts_with(*path) &&
                              prefix[path->size()] == '/')) {
        return ScopedPath{std::move(*path), true};
      }
    }
  }
  return fail(ScopeErrorCode::Outside,
              fmt::format("{} is outside the issued Workspace scope", *path));
}

bool WorkspaceScope::visible_entry(std::string_view dir, std::string_view name, bool is_dir) const {
  auto d = normalize_relative_path(dir, true);
  if (!d) {
    return false;
  }
  const std::string entry = *d == "." ? std::string(name) : fmt::format("{}/{}", *d, name);
  return access(is_dir ? ScopeAccess::List : ScopeAccess::Read, entry).has_value();
}

json WorkspaceScope::to_value() const {
  json out = json::object();
  out["schema"] = kWorkspaceScopeSchema;
  out["read"] = read;
  out["write"] = write;
  out["deny"] = deny;
  out["limits"] = json{{"maxReadBytes", max_read_bytes},
                       {"maxWriteBytes", max_write_bytes},
                       {"maxListEntries", max_list_entries}};
  out["expansion"] = json{{"mode", kExpansionMode}};
  return out;
}

std::expected<LeaseCapabilities, ScopeError> LeaseCapabilities::parse(const json* value) {
  if (value == nullptr || !value->is_array()) {
    return fail(ScopeErrorCode::LeaseCapabilitiesInvalid,
                "lease capabilities must be a non-empty subset of read/write");
  }
  LeaseCapabilities caps;
  for (const auto& element : *value) {
    const std::string_view t =
        element.is_string() ? base::js::trim_unicode(element.get_ref<const std::string&>()) : "";
    if (element.is_string() && t == "read") {
      caps.read = true;
    } else if (element.is_string() && t == "write") {
      caps.write = true;
    } else {
      return fail(ScopeErrorCode::LeaseCapabilitiesInvalid,
                  fmt::format("unsupported lease capability {}", element.dump()));
    }
  }
  if (!caps.read && !caps.write) {
    return fail(ScopeErrorCode::LeaseCapabilitiesInvalid, "lease capabilities must not be empty");
  }
  return caps;
}

std::expected<LeaseCapabilities, ScopeError> LeaseCapabilities::parse_list(std::string_view text) {
  json arr = json::array();
  std::size_t pos = 0;
  for (;;) {
    const auto comma = text.find(',', pos);
    const auto piece = base::js::trim_unicode(
        text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (!piece.empty()) {
      arr.push_back(std::string(piece));
    }
    if (comma == std::string_view::npos) {
      break;
    }
    pos = comma + 1;
  }
  return parse(&arr);
}

std::string LeaseCapabilities::as_list() const {
  if (read && write) {
    return "read,write";
  }
  return write ? "write" : "read";
}

}  // namespace workspace_fs
