#include "workspace_fs/rules.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "base/utf8_lossy.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

constexpr std::uint64_t kMaxImportDepth = 4;

struct FamilyRow {
  CliFamily family;
  std::string_view names[3];
};

constexpr FamilyRow kFamilies[] = {
    {CliFamily::Codex, {"codex", "", ""}},
    {CliFamily::Claude, {"claude", "claude_code", "claude-code"}},
    {CliFamily::Grok, {"grok", "", ""}},
    {CliFamily::Gemini, {"gemini", "gemini_cli", "gemini-cli"}},
    {CliFamily::Kimi, {"kimi", "kimi_code", "kimi-code"}},
};

std::string_view strip_leading_dot_slash(std::string_view s) {
  while (s.starts_with("./")) {
    s.remove_prefix(2);
  }
  return s;
}

bool is_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::size_t floor_boundary(std::string_view text, std::size_t pos) {
  while (!is_boundary(text, pos)) {
    --pos;
  }
  return pos;
}

// The text without code: fenced blocks first, then single-backtick spans.
std::string strip_code(std::string_view rest) {
  std::string kept;
  for (;;) {
    const auto fence = rest.find("```");
    if (fence != std::string_view::npos) {
      kept.append(rest.substr(0, fence));
      const auto after = rest.substr(fence + 3);
      const auto close = after.find("```");
      if (close == std::string_view::npos) {
        return kept;
      }
      rest = after.substr(close + 3);
      continue;
    }
    const auto tick = rest.find('`');
    if (tick != std::string_view::npos) {
      kept.append(rest.substr(0, tick));
      const auto after = rest.substr(tick + 1);
      const auto close = after.find('`');
      if (close == std::string_view::npos) {
        return kept;
      }
      rest = after.substr(close + 1);
      continue;
    }
    kept.append(rest);
    return kept;
  }
}

// "@" imports of `text` (code removed), trailing dots stripped, in order of appearance.
std::vector<std::string> find_imports(std::string_view text) {
  const std::string kept = strip_code(text);
  const std::string_view s = kept;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (s[pos] != '@' || pos + 1 >= s.size()) {
      ++pos;
      continue;
    }
    std::size_t end = pos + 1;
    while (end < s.size()) {
      char32_t c = 0;
      std::size_t n = base::decode_valid_utf8(s, end, c);
      if (n == 0) {
        n = 1;
        c = 0xFFFD;
      }
      if (base::js::is_unicode_white_space(c) || c == U')' || c == U',' || c == U';' || c == U']') {
        break;
      }
      end += n;
    }
    std::string_view token = s.substr(pos + 1, end - pos - 1);
    pos = end;
    if (token.empty() || token.find_first_of("/.") == std::string_view::npos) {
      continue;
    }
    while (token.ends_with('.')) {
      token.remove_suffix(1);
    }
    out.emplace_back(token);
  }
  return out;
}

// `resolved` relative to `root` with "/" separators, "." for the root itself, or the full path
// when it is not below the root.
std::string relative_source(const std::filesystem::path& root, const std::filesystem::path& p) {
  if (!is_inside(root, p)) {
    return p.native();
  }
  const auto r = path_components(root.native());
  const auto c = path_components(p.native());
  std::string out;
  for (std::size_t i = r.size(); i < c.size(); ++i) {
    if (!out.empty()) {
      out.push_back('/');
    }
    out.append(c[i]);
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out.empty() ? "." : out;
}

}  // namespace

std::optional<CliFamily> parse_cli_family(std::string_view text) {
  std::string t(base::js::trim_unicode(text));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (t.empty()) {
    return std::nullopt;
  }
  for (const auto& row : kFamilies) {
    for (auto name : row.names) {
      if (!name.empty() && name == t) {
        return row.family;
      }
    }
  }
  return std::nullopt;
}

std::string_view cli_family_name(CliFamily family) {
  return kFamilies[static_cast<std::size_t>(family)].names[0];
}

std::string RuleScope::as_label() const {
  switch (kind) {
    case Kind::Workspace:
      return "workspace";
    case Kind::Directory:
      return fmt::format("directory:{}", value);
    case Kind::Paths:
      break;
  }
  return fmt::format("paths:{}", value);
}

std::string normalize_rel(std::string_view path) {
  std::string_view t = strip_leading_dot_slash(base::js::trim_unicode(path));
  if (t.empty() || t == ".") {
    return ".";
  }
  std::string out(t);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.ends_with('/')) {
    out.pop_back();
  }
  return out;
}

std::string join_rel(std::string_view base, std::string_view name) {
  const std::string_view rest = strip_leading_dot_slash(name);
  if (base.empty() || base == ".") {
    return rest.empty() ? "." : std::string(rest);
  }
  if (rest.empty()) {
    return std::string(base);
  }
  return fmt::format("{}/{}", base, rest);
}

std::string parent_rel(std::string_view path) {
  const std::string n = normalize_rel(path);
  if (n == ".") {
    return ".";
  }
  std::string parent = std::filesystem::path(n).parent_path().native();
  std::replace(parent.begin(), parent.end(), '\\', '/');
  return parent.empty() ? "." : parent;
}

bool path_in_dir(std::string_view path, std::string_view folder) {
  const std::string p = normalize_rel(path);
  const std::string f = normalize_rel(folder);
  return f == "." || p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/');
}

std::optional<std::string> read_text_file(const WorkspaceFs& fs, std::string_view path) {
  auto bytes = fs.read_file(path);
  if (!bytes) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(*bytes);
}

std::pair<std::string_view, bool> take_budget(std::string_view text, std::uint64_t remaining) {
  if (remaining == 0) {
    return {std::string_view(), !text.empty()};
  }
  if (remaining >= text.size()) {
    return {text, false};
  }
  return {text.substr(0, floor_boundary(text, static_cast<std::size_t>(remaining))), true};
}

std::pair<std::size_t, bool> append_utf8_budget(std::string& buffer,
                                                std::string_view text,
                                                std::size_t limit) {
  if (buffer.size() >= limit) {
    return {0, !text.empty()};
  }
  const std::size_t room = limit - buffer.size();
  if (room < text.size()) {
    const std::size_t n = floor_boundary(text, room);
    buffer.append(text.substr(0, n));
    return {n, true};
  }
  buffer.append(text);
  return {text.size(), false};
}

void truncate_utf8_by_bytes(std::string& text, std::size_t max) {
  if (max >= text.size()) {
    return;
  }
  text.resize(floor_boundary(text, max));
}

std::vector<ProjectRule> load_with_imports(const WorkspaceFs& fs,
                                           CliFamily family,
                                           const std::string& source,
                                           std::string_view text,
                                           const RuleScope& scope,
                                           std::uint64_t depth,
                                           std::uint64_t import_depth,
                                           RulePass& pass) {
  std::vector<ProjectRule> out;
  if (!pass.visited.insert(source).second) {
    return out;
  }
  const auto [taken, cut] = take_budget(text, pass.remaining());
  pass.used += taken.size();
  pass.truncated = pass.truncated || cut;
  if (!taken.empty()) {
    out.push_back(ProjectRule{family, source, scope, std::string(taken), depth});
  }
  if (import_depth >= kMaxImportDepth) {
    return out;
  }
  const std::string base = parent_rel(source);
  for (const auto& import : find_imports(text)) {
    const std::string_view trimmed = base::js::trim_unicode(import);
    if (trimmed.empty()) {
      pass.skipped.push_back({source, import, std::string(kSkipEmpty)});
      continue;
    }
    const std::string candidate =
        trimmed.starts_with('/') ? std::string(trimmed) : join_rel(base, trimmed);
    auto resolved = fs.resolve(candidate);
    if (!resolved) {
      pass.skipped.push_back({source, import, std::string(resolved.error().code_text())});
      continue;
    }
    const std::string imported = relative_source(fs.root(), *resolved);
    auto imported_text = read_text_file(fs, imported);
    if (!imported_text) {
      pass.skipped.push_back({source, import, std::string(kSkipNotFound)});
      continue;
    }
    auto more = load_with_imports(fs, family, imported, *imported_text, scope, depth,
                                  import_depth + 1, pass);
    std::move(more.begin(), more.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace workspace_fs
