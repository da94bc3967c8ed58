// Which rule files each agent family reads: the folder chain from the start folder (workspace
// root or git root) down to the target folder, the named files per folder, and the path-scoped
// rule folders ".claude/rules" and ".grok/rules".

#include <sys/stat.h>

#include <algorithm>

#include "base/js/utf8.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/rules.hpp"

namespace workspace_fs {
namespace {

constexpr std::string_view kClaudeNames[] = {"CLAUDE.md", ".claude/CLAUDE.md", "CLAUDE.local.md"};
constexpr std::string_view kGrokNames[] = {"AGENTS.md", "Agents.md", "AGENT.md"};
constexpr std::string_view kClaudeRules = ".claude/rules";
constexpr std::string_view kGrokRules = ".grok/rules";

RuleScope directory(const std::string& folder) {
  return RuleScope{RuleScope::Kind::Directory, folder};
}

// A rule file of a family that does not follow imports: cut to the budget, not visited.
void add_plain_rule(RulePass& pass,
                    CliFamily family,
                    const std::string& path,
                    std::string_view text,
                    const std::string& folder,
                    std::uint64_t depth) {
  const auto [taken, cut] = take_budget(text, pass.remaining());
  pass.used += taken.size();
  pass.truncated = pass.truncated || cut;
  if (!taken.empty()) {
    pass.rules.push_back(ProjectRule{family, path, directory(folder), std::string(taken), depth});
  }
}

void append(RulePass& pass, std::vector<ProjectRule> rules) {
  std::move(rules.begin(), rules.end(), std::back_inserter(pass.rules));
}

bool has_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "..") {
    return false;
  }
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  return dot + 1 < last.size();
}

std::optional<std::pair<std::string, std::string>> first_nonempty_named(
    const WorkspaceFs& fs, const std::string& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const std::string path = join_rel(folder, name);
    auto text = read_text_file(fs, path);
    if (text && !base::js::trim_unicode(*text).empty()) {
      return std::make_pair(path, std::move(*text));
    }
  }
  return std::nullopt;
}

std::expected<void, FsError> walk_md(const WorkspaceFs& fs,
                                     const std::string& folder,
                                     std::vector<std::string>& out) {
  auto list = fs.list_dir(folder);
  if (!list) {
    if (list.error().code == FsErrorCode::NotFound) {
      return {};
    }
    return std::unexpected(std::move(list.error()));
  }
  for (const auto& entry : *list) {
    const std::string path = join_rel(folder, entry.name);
    if (entry.kind == EntryKind::Directory) {
      auto r = walk_md(fs, path, out);
      if (!r) {
        return r;
      }
    } else if (entry.kind == EntryKind::File && entry.name.ends_with(".md")) {
      out.push_back(path);
    }
  }
  return {};
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == c) {
    s.remove_suffix(1);
  }
  return s;
}

struct FrontMatter {
  std::string_view matter;
  std::string_view body;
  bool present = false;
};

FrontMatter split_front_matter(std::string_view text) {
  std::string_view rest = base::js::trim_unicode(text);
  // Only leading white space counts; trim_unicode also trimmed the end, so restart from the
  // first non-blank byte of the original text.
  rest = text.substr(static_cast<std::size_t>(rest.data() - text.data()));
  if (!rest.starts_with("---")) {
    return {{}, text, false};
  }
  while (rest.starts_with("---")) {
    rest.remove_prefix(3);
  }
  const auto end = rest.find("\n---");
  if (end == std::string_view::npos) {
    return {{}, text, false};
  }
  std::string_view body = rest.substr(end + 4);
  while (body.starts_with('\n')) {
    body.remove_prefix(1);
  }
  return {rest.substr(0, end), body, true};
}

std::vector<std::string> path_items(std::string_view matter) {
  std::vector<std::string> items;
  bool list_mode = false;
  std::size_t pos = 0;
  while (pos <= matter.size()) {
    const auto nl = matter.find('\n', pos);
    const auto raw =
        matter.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? matter.size() + 1 : nl + 1;
    const std::string_view line = base::js::trim_unicode(raw);
    if (line.starts_with("paths:")) {
      list_mode = true;
      const std::string_view value = base::js::trim_unicode(line.substr(6));
      if (value.empty()) {
        continue;
      }
      if (value.starts_with('[')) {
        std::string_view inner = value;
        while (!inner.empty() && (inner.front() == '[' || inner.front() == ']')) {
          inner.remove_prefix(1);
        }
        while (!inner.empty() && (inner.back() == '[' || inner.back() == ']')) {
          inner.remove_suffix(1);
        }
        std::size_t p = 0;
        while (p <= inner.size()) {
          const auto comma = inner.find(',', p);
          const auto piece =
              inner.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
          p = comma == std::string_view::npos ? inner.size() + 1 : comma + 1;
          const auto item = trim_char(trim_char(base::js::trim_unicode(piece), '"'), '\'');
          if (!item.empty()) {
            items.emplace_back(item);
          }
        }
      } else {
        items.emplace_back(trim_char(value, '"'));
      }
    } else if (list_mode) {
      if (line.empty()) {
        continue;
      }
      if (line.starts_with("- ") || line.starts_with("-\t")) {
        items.emplace_back(trim_char(base::js::trim_unicode(line.substr(2)), '"'));
      } else {
        list_mode = false;
      }
    }
  }
  return items;
}

bool patterns_match(std::string_view patterns, std::string_view match_target) {
  const std::string t = normalize_rel(match_target);
  std::size_t pos = 0;
  while (pos <= patterns.size()) {
    const auto cut = patterns.find_first_of(",\n", pos);
    const auto piece = base::js::trim_unicode(
        patterns.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    pos = cut == std::string_view::npos ? patterns.size() + 1 : cut + 1;
    if (piece.empty()) {
      continue;
    }
    std::string_view q = piece;
    while (q.starts_with("./")) {
      q.remove_prefix(2);
    }
    bool hit = false;
    if (q == "*" || q == "**") {
      hit = true;
    } else if (q.ends_with("/**")) {
      hit = path_in_dir(t, q.substr(0, q.size() - 3));
    } else if (q.ends_with("/*")) {
      hit = parent_rel(t) == normalize_rel(q.substr(0, q.size() - 2));
    } else {
      hit = normalize_rel(q) == t;
    }
    if (hit) {
      return true;
    }
  }
  return false;
}

void collect_scoped_rules(const WorkspaceFs& fs,
                          CliFamily family,
                          const std::string& folder,
                          const std::string& rules_folder,
                          const std::string& match_target,
                          std::uint64_t depth,
                          RulePass& pass) {
  std::vector<std::string> found;
  if (!walk_md(fs, rules_folder, found)) {
    return;
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    if (pass.truncated) {
      return;
    }
    auto text = read_text_file(fs, path);
    if (!text) {
      continue;
    }
    const FrontMatter fm = split_front_matter(*text);
    const auto items = fm.present ? path_items(fm.matter) : std::vector<std::string>{};
    RuleScope scope;
    if (!items.empty()) {
      std::string joined;
      for (const auto& item : items) {
        joined += (joined.empty() ? "" : ",") + item;
      }
      if (!patterns_match(joined, match_target)) {
        continue;
      }
      scope = RuleScope{RuleScope::Kind::Paths, std::move(joined)};
    } else {
      std::string scope_folder = folder;
      for (auto rules : {kClaudeRules, kGrokRules}) {
        const std::string prefix = join_rel(folder, rules) + "/";
        if (path.starts_with(prefix)) {
          const std::string_view rest = std::string_view(path).substr(prefix.size());
          const auto slash = rest.rfind('/');
          if (slash != std::string_view::npos) {
            scope_folder = join_rel(folder, rest.substr(0, slash));
          }
          break;
        }
      }
      if (!path_in_dir(match_target, scope_folder)) {
        continue;
      }
      scope = directory(scope_folder);
    }
    append(pass, load_with_imports(fs, family, path, fm.body, scope, depth, 0, pass));
  }
}

struct Prepared {
  std::string cwd;
  std::optional<std::string> path;
  std::uint64_t budget = kDefaultRuleBudget;
  std::string target;
  std::string match;
};

Prepared prepare(const std::string& cwd,
                 const std::optional<std::string>& path,
                 std::uint64_t budget) {
  Prepared p;
  p.cwd = normalize_rel(cwd);
  if (path && !base::js::trim_unicode(*path).empty()) {
    p.path = normalize_rel(base::js::trim_unicode(*path));
  }
  p.budget = budget;
  p.target = target_dir(p.cwd, p.path);
  p.match = p.path ? *p.path : p.cwd;
  return p;
}

RuleSet finish(CliFamily family,
               const Prepared& p,
               std::optional<std::string> project_root,
               RulePass& pass) {
  return RuleSet{family,
                 p.cwd,
                 p.path,
                 std::move(project_root),
                 std::move(pass.rules),
                 std::move(pass.skipped),
                 pass.truncated};
}

}  // namespace

std::string target_dir(const std::string& cwd, const std::optional<std::string>& path) {
  if (!path) {
    return cwd;
  }
  return has_extension(*path) ? parent_rel(*path) : normalize_rel(*path);
}

std::vector<std::string> dir_chain(std::string_view start, std::string_view target) {
  const std::string s = normalize_rel(start);
  const std::string t = normalize_rel(target);
  if (s == t) {
    return {s};
  }
  std::vector<std::string_view> rest;
  const auto tp = path_components(t);
  if (s == ".") {
    rest = tp;
  } else {
    const auto sp = path_components(s);
    if (sp.size() > tp.size() || !std::equal(sp.begin(), sp.end(), tp.begin())) {
      return {t};
    }
    rest.assign(tp.begin() + static_cast<std::ptrdiff_t>(sp.size()), tp.end());
  }
  std::vector<std::string> chain{s};
  for (auto piece : rest) {
    chain.push_back(join_rel(chain.back(), piece));
  }
  return chain;
}

std::optional<std::string> find_git_root(const WorkspaceFs& fs, const std::string& start) {
  std::string current = start;
  for (;;) {
    std::string candidate(base::js::trim_unicode(join_rel(current, ".git")));
    if (candidate.empty()) {
      candidate.push_back('.');
    }
    auto resolved = fs.resolve(candidate);
    struct stat st {};
    if (resolved && ::stat(resolved->c_str(), &st) == 0) {
      return current;
    }
    if (current == ".") {
      return std::nullopt;
    }
    current = parent_rel(current);
  }
}

RuleSet claude_rules(const WorkspaceFs& fs,
                     const std::string& cwd,
                     const std::optional<std::string>& path,
                     std::uint64_t budget,
                     bool for_grok) {
  const CliFamily family = for_grok ? CliFamily::Grok : CliFamily::Claude;
  const Prepared p = prepare(cwd, path, budget);
  RulePass pass;
  pass.budget = budget;
  const auto chain = dir_chain(".", p.target);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (auto name : kClaudeNames) {
      if (pass.truncated) {
        break;
      }
      const std::string file = join_rel(chain[i], name);
      if (auto text = read_text_file(fs, file)) {
        append(pass, load_with_imports(fs, family, file, *text, directory(chain[i]), i, 0, pass));
      }
    }
    collect_scoped_rules(fs, family, chain[i], join_rel(chain[i], kClaudeRules), p.match, i, pass);
  }
  return finish(family, p, std::string("."), pass);
}

std::expected<RuleSet, FsError> read_project_rules(const WorkspaceFs& fs, const RuleQuery& q) {
  const Prepared p = prepare(q.cwd, q.path, q.max_bytes == 0 ? kDefaultRuleBudget : q.max_bytes);
  RulePass pass;
  pass.budget = p.budget;
  switch (q.family) {
    case CliFamily::Claude:
      return claude_rules(fs, p.cwd, p.path, p.budget, false);
    case CliFamily::Codex:
    case CliFamily::Kimi: {
      const auto git_root = find_git_root(fs, p.target);
      const auto chain = dir_chain(git_root.value_or("."), p.target);
      for (std::size_t i = 0; i < chain.size() && !pass.truncated; ++i) {
        if (q.family == CliFamily::Codex) {
          std::vector<std::string> names = {"AGENTS.override.md", "AGENTS.md"};
          if (q.fallback_name && !base::js::trim_unicode(*q.fallback_name).empty()) {
            names.emplace_back(base::js::trim_unicode(*q.fallback_name));
          }
          if (auto found = first_nonempty_named(fs, chain[i], names)) {
            add_plain_rule(pass, q.family, found->first, found->second, chain[i], i);
          }
          continue;
        }
        for (auto name : {"AGENTS.md", ".kimi/AGENTS.md"}) {
          if (pass.truncated) {
            break;
          }
          const std::string file = join_rel(chain[i], name);
          if (auto text = read_text_file(fs, file)) {
            add_plain_rule(pass, q.family, file, *text, chain[i], i);
          }
        }
      }
      const auto root = q.family == CliFamily::Codex ? git_root : git_root.value_or(".");
      return finish(q.family, p, root, pass);
    }
    case CliFamily::Gemini: {
      const auto chain = dir_chain(".", p.target);
      std::string name = "GEMINI.md";
      if (q.filename && !base::js::trim_unicode(*q.filename).empty()) {
        name = std::string(base::js::trim_unicode(*q.filename));
      }
      for (std::size_t i = 0; i < chain.size() && !pass.truncated; ++i) {
        const std::string file = join_rel(chain[i], name);
        if (auto text = read_text_file(fs, file)) {
          append(pass,
                 load_with_imports(fs, q.family, file, *text, directory(chain[i]), i, 0, pass));
        }
      }
      return finish(q.family, p, std::string("."), pass);
    }
    case CliFamily::Grok:
      break;
  }
  const auto chain = dir_chain(".", p.target);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!pass.truncated) {
      for (auto name : kGrokNames) {
        const std::string file = join_rel(chain[i], name);
        if (auto text = read_text_file(fs, file)) {
          add_plain_rule(pass, q.family, file, *text, chain[i], i);
          break;
        }
      }
    }
    collect_scoped_rules(fs, q.family, chain[i], join_rel(chain[i], kGrokRules), p.match, i, pass);
  }
  RuleSet claude = claude_rules(fs, p.cwd, p.path, pass.remaining(), true);
  RuleSet out = finish(q.family, p, std::string("."), pass);
  std::move(claude.rules.begin(), claude.rules.end(), std::back_inserter(out.rules));
  std::move(claude.skipped.begin(), claude.skipped.end(), std::back_inserter(out.skipped));
  out.truncated = out.truncated || claude.truncated;
  return out;
}

}  // namespace workspace_fs
