#pragma once
// Project rules of coding-agent programs: the records of a rule collection, agent families,
// workspace-relative path arithmetic, UTF-8 byte budgets, loading a rule file with its "@"
// imports, and the per-family discovery of rule files (rule_discovery.cpp).

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workspace_fs/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs {

inline constexpr std::uint64_t kDefaultRuleBudget = 32768;
inline constexpr std::string_view kSkipEmpty = "empty";
inline constexpr std::string_view kSkipNotFound = "not_found";

// The agent family whose rule files are collected.
enum class CliFamily : std::uint8_t { Codex = 0, Claude = 1, Grok = 2, Gemini = 3, Kimi = 4 };

// Accepts the family names and their aliases, trimmed and ASCII-lower-cased.
[[nodiscard]] std::optional<CliFamily> parse_cli_family(std::string_view text);
// "codex", "claude", "grok", "gemini" or "kimi".
[[nodiscard]] std::string_view cli_family_name(CliFamily family);

// Where a rule applies.
struct RuleScope {
  enum class Kind { Workspace, Directory, Paths };
  Kind kind = Kind::Workspace;
  std::string value;  // the folder (Directory) or the joined patterns (Paths)

  // "workspace", "directory:<folder>" or "paths:<patterns>".
  [[nodiscard]] std::string as_label() const;
  friend bool operator==(const RuleScope&, const RuleScope&) = default;
};

// One loaded rule file; `content` is never empty.
struct ProjectRule {
  CliFamily family = CliFamily::Codex;
  std::string source;
  RuleScope scope;
  std::string content;
  std::uint64_t depth = 0;
};

// An import that was not loaded, with "empty", a file-error code or "not_found".
struct SkippedImport {
  std::string from;
  std::string path;
  std::string reason;
};

// What a caller asks: the family, the folder asked from and optionally a file or folder.
struct RuleQuery {
  CliFamily family = CliFamily::Codex;
  std::string cwd = ".";
  std::optional<std::string> path;
  std::optional<std::string> fallback_name;  // Codex only
  std::optional<std::string> filename;       // Gemini only
  std::uint64_t max_bytes = 0;               // 0 means 32768
};

// The collected rules in collection order.
struct RuleSet {
  CliFamily family = CliFamily::Codex;
  std::string cwd;
  std::optional<std::string> target;
  std::optional<std::string> project_root;
  std::vector<ProjectRule> rules;
  std::vector<SkippedImport> skipped;
  bool truncated = false;
};

// State of one collection pass, handed by reference to every loading step.
struct RulePass {
  std::uint64_t budget = 0;
  std::uint64_t used = 0;
  bool truncated = false;
  std::set<std::string> visited;
  std::vector<SkippedImport> skipped;
  std::vector<ProjectRule> rules;

  // Budget minus bytes used, or 0.
  [[nodiscard]] std::uint64_t remaining() const { return used >= budget ? 0 : budget - used; }
};

// Workspace-relative path arithmetic ("/" separators, "." for the root).
// Trimmed, leading "./" removed, "\\" as "/", trailing "/" removed; "." for the root.
[[nodiscard]] std::string normalize_rel(std::string_view path);
// `name` (leading "./" removed) below `base`; "." or empty `base` gives `name` alone.
[[nodiscard]] std::string join_rel(std::string_view base, std::string_view name);
// The folder holding `path`; "." for a single name and for the root.
[[nodiscard]] std::string parent_rel(std::string_view path);
// True when `path` is `folder` or lies below it by whole components ("." holds everything).
[[nodiscard]] bool path_in_dir(std::string_view path, std::string_view folder);

// The whole file decoded as UTF-8 (invalid sequences replaced); none on any failure.
[[nodiscard]] std::optional<std::string> read_text_file(const WorkspaceFs& fs,
                                                        std::string_view path);

// The longest start of `text` of at most `remaining` bytes ending on a character boundary, and
// whether anything was cut.
[[nodiscard]] std::pair<std::string_view, bool> take_budget(std::string_view text,
                                                            std::uint64_t remaining);
// Appends as much of `text` as fits under `limit` bytes of `buffer`; gives the bytes appended
// and whether anything was cut.
std::pair<std::size_t, bool> append_utf8_budget(std::string& buffer,
                                                std::string_view text,
                                                std::size_t limit);
// Shortens `text` to at most `max` bytes on a character boundary.
void truncate_utf8_by_bytes(std::string& text, std::size_t max);

// Loads one rule file and, depth first, the files it imports (at most four levels below it),
// within the pass's budget. Gives the rules in order; updates the pass's used count, truncated
// flag, visited set and skipped list.
std::vector<ProjectRule> load_with_imports(const WorkspaceFs& fs,
                                           CliFamily family,
                                           const std::string& source,
                                           std::string_view text,
                                           const RuleScope& scope,
                                           std::uint64_t depth,
                                           std::uint64_t import_depth,
                                           RulePass& pass);

// Collects the rule files the query's family reads for its folder or path. Never fails today;
// the error arm is kept for callers.
[[nodiscard]] std::expected<RuleSet, FsError> read_project_rules(const WorkspaceFs& fs,
                                                                 const RuleQuery& query);
// The Claude collection (also the second part of the Grok family) from normalized texts.
[[nodiscard]] RuleSet claude_rules(const WorkspaceFs& fs,
                                   const std::string& cwd,
                                   const std::optional<std::string>& path,
                                   std::uint64_t budget,
                                   bool for_grok);
// The folder the rules are wanted for.
[[nodiscard]] std::string target_dir(const std::string& cwd,
                                     const std::optional<std::string>& path);
// Folders from `start` down to `target`.
[[nodiscard]] std::vector<std::string> dir_chain(std::string_view start, std::string_view target);
// The nearest folder at or above `start` holding ".git", inside the workspace.
[[nodiscard]] std::optional<std::string> find_git_root(const WorkspaceFs& fs,
                                                       const std::string& start);

}  // namespace workspace_fs
