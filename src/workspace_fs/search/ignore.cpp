#include "workspace_fs/search/ignore.hpp"

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workspace_fs::search {
namespace {

// Removes trailing Unicode white space (ill-formed bytes stay).
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Find the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           s.size() - start < 4) {
      --start;
    }
    char32_t cp = 0;
    if (base::decode_valid_utf8(s, start, cp) != s.size() - start ||
        !base::js::is_unicode_white_space(cp)) {
      break;
    }
    s.remove_suffix(s.size() - start);
  }
  return s;
}

}  // namespace

std::expected<void, std::string> IgnoreRuleSetBuilder::add_line(std::string_view origin,
                                                                std::string_view raw) {
  if (raw.starts_with('#')) {
    return {};
  }
  std::string_view line = raw;
  if (!line.ends_with("\\ ")) {
    line = trim_end(line);
  }
  if (line.empty()) {
    return {};
  }
  bool negated = false;
  bool directory_only = false;
  std::string_view g = line;
  bool anchored = false;
  std::string glob;
  if (g.starts_with("\\!") || g.starts_with("\\#")) {
    glob = std::string(g.substr(1));
  } else {
    if (g.starts_with('!')) {
      negated = true;
      g.remove_prefix(1);
    }
    if (g.starts_with('/')) {
      anchored = true;
      g.remove_prefix(1);
    }
    glob = std::string(g);
  }
  if (glob.ends_with('/')) {
    directory_only = true;
    glob.pop_back();
    if (glob.ends_with('\\')) {
      glob.pop_back();
    }
  }
  if (!anchored && glob.find('/') == std::string::npos && glob != "**") {
    glob = "**/" + glob;
  }
  if (glob.ends_with("/**")) {
    glob += "/*";
  }
  auto m = PathGlob::compile(glob, GlobSettings{false, true});
  if (!m) {
    return std::unexpected(glob_error_text(line, m.error()));
  }
  IgnoreRule rule{std::string(line), std::move(glob),     negated,
                  directory_only,    std::string(origin), std::move(*m)};
  if (rule.negated) {
    ++set_.whitelists_;
  } else {
    ++set_.ignores_;
  }
  set_.rules_.push_back(std::move(rule));
  return {};
}

std::expected<IgnoreRuleSet, std::string> IgnoreRuleSetBuilder::build() && {
  return std::move(set_);
}

IgnoreVerdict IgnoreRuleSet::matched(std::string_view path, bool is_dir) const {
  if (rules_.empty()) {
    return IgnoreVerdict::None;
  }
  if (path.starts_with("./")) {
    path.remove_prefix(2);
  }
  if (base_ != "." && path.find('/') != std::string_view::npos && path.starts_with(base_)) {
    path.remove_prefix(base_.size());
    if (path.starts_with('/')) {
      path.remove_prefix(1);
    }
  }
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->directory_only && !is_dir) {
      continue;
    }
    if (it->matcher.matches(path)) {
      return it->negated ? IgnoreVerdict::Whitelist : IgnoreVerdict::Ignore;
    }
  }
  return IgnoreVerdict::None;
}

bool ignored_by(const IgnoreStack& stack, std::string_view path, bool is_dir) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const auto v = it->ignore.matched(path, is_dir);
    if (v != IgnoreVerdict::None) {
      return v == IgnoreVerdict::Ignore;
    }
  }
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const auto v = it->gitignore.matched(path, is_dir);
    if (v != IgnoreVerdict::None) {
      return v == IgnoreVerdict::Ignore;
    }
  }
  return false;
}

}  // namespace workspace_fs::search
