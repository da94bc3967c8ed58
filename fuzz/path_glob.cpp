// Fuzz harness of the search's path globs and ignore files. Input: one option byte (bit 0 case
// insensitive, bit 1 an unclosed '[' is literal), the lines of an ignore file up to a NUL byte,
// then paths, one per line. Each ignore line is also compiled as a glob of its own.
// Properties: a glob without special characters matches exactly its own text; what a glob
// matches case-sensitively it matches case-insensitively too; in an ignore file the last
// matching rule decides, so a final "*" ignores and a final "!*" whitelists every plain path.

#include "workspace_fs/search/path_glob.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "workspace_fs/search/ignore.hpp"

namespace {

namespace search = workspace_fs::search;

constexpr std::string_view kBase = "/ws";
constexpr std::string_view kOrigin = "/ws/.gitignore";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A relative path of named components: what the search hands an ignore rule set.
bool plain_path(std::string_view path) {
  return !path.empty() && !path.starts_with('/') && !path.ends_with('/') &&
         !path.starts_with("./") && path.find("//") == std::string_view::npos &&
         path.find('\r') == std::string_view::npos;
}

void check_glob(std::string_view glob,
                const std::vector<std::string_view>& paths,
                search::GlobSettings settings) {
  const auto exact = search::PathGlob::compile(glob, {false, settings.allow_unclosed_class});
  const auto folded = search::PathGlob::compile(glob, {true, settings.allow_unclosed_class});
  fuzz::require(exact.has_value() == folded.has_value(),
                "case folding changes whether a glob compiles");
  if (!exact) {
    (void)search::glob_error_text(glob, exact.error());
    return;
  }
  if (glob.find_first_of("*?[]{}\\,!") == std::string_view::npos) {
    fuzz::require(exact->matches(glob), "a glob without special characters misses its own text");
  }
  for (const auto path : paths) {
    if (exact->matches(path)) {
      fuzz::require(folded->matches(path), "the case-insensitive glob misses a match");
    }
  }
}

// At most this many rules and paths are used: each rule is compiled several times, which
// costs milliseconds in an instrumented build, and more of them find nothing new.
constexpr std::size_t kMaxLines = 16;

std::vector<std::string_view> first_lines(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() > kMaxLines) {
    lines.resize(kMaxLines);
  }
  return lines;
}

search::IgnoreRuleSet build(search::IgnoreRuleSetBuilder builder, std::string_view last) {
  if (!last.empty()) {
    fuzz::require(builder.add_line(kOrigin, last).has_value(), "a plain rule is refused");
  }
  auto set = std::move(builder).build();
  fuzz::require(set.has_value(), "building a rule set failed");
  return std::move(*set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t options = in.byte();
  const search::GlobSettings settings{(options & 1) != 0, (options & 2) != 0};
  const auto rules = first_lines(in.until('\0'));
  const auto paths = first_lines(in.rest());

  search::IgnoreRuleSetBuilder builder{std::string(kBase)};
  for (const auto rule : rules) {
    check_glob(rule, paths, settings);
    (void)builder.add_line(kOrigin, rule);
  }
  const search::IgnoreRuleSet file = build(builder, "");
  const search::IgnoreRuleSet ignore_all = build(builder, "*");
  const search::IgnoreRuleSet keep_all = build(builder, "!*");
  search::IgnoreStack stack(2);
  stack[0].gitignore = file;
  stack[1].ignore = keep_all;
  for (const auto path : paths) {
    for (const bool is_dir : {false, true}) {
      (void)file.matched(path, is_dir);
      (void)search::ignored_by(stack, path, is_dir);
      if (plain_path(path)) {
        fuzz::require(ignore_all.matched(path, is_dir) == search::IgnoreVerdict::Ignore,
                      "a final \"*\" does not ignore a path");
        fuzz::require(keep_all.matched(path, is_dir) == search::IgnoreVerdict::Whitelist,
                      "a final \"!*\" does not whitelist a path");
      }
    }
  }
  return 0;
}
