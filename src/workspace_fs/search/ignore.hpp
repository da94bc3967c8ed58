#pragma once
// Rules of ".gitignore" and ".ignore" files: the line format, one file's compiled rule set, and
// the verdict of a stack of folders' rule sets for one entry.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/search/path_glob.hpp"

namespace workspace_fs::search {

// Names of the honoured ignore files, in load order.
inline constexpr std::string_view kGitignoreName = ".gitignore";
inline constexpr std::string_view kIgnoreName = ".ignore";

// Answer of one rule set for a path.
enum class IgnoreVerdict : std::uint8_t { None, Ignore, Whitelist };

// One accepted line.
struct IgnoreRule {
  std::string line;  // the line without trailing white space
  std::string glob;  // after the rewriting of the line format
  bool negated = false;
  bool directory_only = false;
  std::string origin;  // absolute path of the ignore file
  PathGlob matcher;
};

// The compiled rules of one ignore file. Immutable after build.
class IgnoreRuleSet {
public:
  // A rule set without rules (answers None without looking at the path).
  IgnoreRuleSet() = default;

  // The verdict for `path` (absolute, or relative to the base directory): the last matching
  // rule decides; directory-only rules are passed over for non-directories.
  [[nodiscard]] IgnoreVerdict matched(std::string_view path, bool is_dir) const;
  [[nodiscard]] bool empty() const { return rules_.empty(); }
  [[nodiscard]] std::size_t num_ignores() const { return ignores_; }
  [[nodiscard]] std::size_t num_whitelists() const { return whitelists_; }

private:
  friend class IgnoreRuleSetBuilder;
  std::string base_;
  std::vector<IgnoreRule> rules_;
  std::size_t ignores_ = 0;
  std::size_t whitelists_ = 0;
};

// Collects the lines of one ignore file for the folder `base` (absolute path text).
class IgnoreRuleSetBuilder {
public:
  explicit IgnoreRuleSetBuilder(std::string base) { set_.base_ = std::move(base); }

  // Adds one line; comments and blank lines add nothing. A refused line gives the matcher's
  // text "error parsing glob '<line>': <reason>" and adds nothing.
  [[nodiscard]] std::expected<void, std::string> add_line(std::string_view origin,
                                                          std::string_view line);
  // The rule set (rules compile one by one, so building never fails).
  [[nodiscard]] std::expected<IgnoreRuleSet, std::string> build() &&;

private:
  IgnoreRuleSet set_;
};

// The rule sets of one folder: ".gitignore" first, ".ignore" second.
struct DirectoryIgnore {
  IgnoreRuleSet gitignore;
  IgnoreRuleSet ignore;
};

// Outermost folder first.
using IgnoreStack = std::vector<DirectoryIgnore>;

// True when the stack drops the entry: the ".ignore" sets from the innermost folder outwards
// decide first, then the ".gitignore" sets likewise; the first verdict other than None wins.
[[nodiscard]] bool ignored_by(const IgnoreStack& stack, std::string_view path, bool is_dir);

}  // namespace workspace_fs::search
