#include "workspace_fs/search/path_glob.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workspace_fs::search {
namespace {

namespace gm = glob_messages;
using search_regex::Ast;
using search_regex::Range;

Ast every_unit_run() {
  return Ast::repeat(Ast::klass({}, true), 0, false, 0);
}

Ast literal(char32_t cp) {
  if (cp < 0x10000) {
    return Ast::character(static_cast<char16_t>(cp));
  }
  cp -= 0x10000;
  return Ast::concat({Ast::character(static_cast<char16_t>(0xD800 + (cp >> 10))),
                      Ast::character(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)))});
}

Ast not_separator() {
  return Ast::klass({{u'/', u'/'}}, true);
}

// One character other than `/` (a surrogate pair counts as one).
Ast one_char() {
  return Ast::alternation(
      {Ast::concat({Ast::klass({{0xD800, 0xDBFF}}, false), Ast::klass({{0xDC00, 0xDFFF}}, false)}),
       not_separator()});
}

std::string utf8_of(char32_t cp) {
  std::string out;
  base::js::append_utf8(out, cp);
  return out;
}

// Deepest nesting of `{...}` groups.
constexpr int kMaxGroupNesting = 256;

class GlobParser {
public:
  GlobParser(std::vector<char32_t> cps, GlobSettings settings)
      : cps_(std::move(cps)), settings_(settings) {}

  std::expected<std::vector<Ast>, std::string> sequence(int depth) {
    std::vector<Ast> out;
    const auto n = cps_.size();
    while (i_ < n) {
      const char32_t c = cps_[i_];
      switch (c) {
        case U'\\':
          if (i_ + 1 >= n) {
            return std::unexpected(std::string(gm::kDanglingEscape));
          }
          out.push_back(literal(cps_[i_ + 1]));
          last_slash_ = cps_[i_ + 1] == U'/';
          i_ += 2;
          continue;
        case U'?':
          out.push_back(one_char());
          ++i_;
          break;
        case U'*':
          star(out, depth);
          continue;
        case U'[': {
          auto r = klass(out);
          if (!r) {
            return std::unexpected(r.error());
          }
          continue;
        }
        case U'{': {
          auto r = alternates(depth);
          if (!r) {
            return std::unexpected(r.error());
          }
          out.push_back(std::move(*r));
          break;
        }
        case U'}':
          if (depth == 0) {
            return std::unexpected(std::string(gm::kUnopenedAlternates));
          }
          return out;
        case U',':
          if (depth > 0) {
            return out;
          }
          out.push_back(literal(c));
          ++i_;
          break;
        default:
          out.push_back(literal(c));
          ++i_;
          last_slash_ = c == U'/';
          continue;
      }
      last_slash_ = false;
    }
    return out;
  }

private:
  void star(std::vector<Ast>& out, int depth) {
    const auto n = cps_.size();
    if (i_ + 1 >= n || cps_[i_ + 1] != U'*') {
      out.push_back(Ast::repeat(not_separator(), 0, false, 0));
      ++i_;
      last_slash_ = false;
      return;
    }
    const auto after = i_ + 2;
    const bool at_end = after >= n && depth == 0;
    const bool slash_next = after < n && cps_[after] == U'/';
    if (i_ == 0 && depth == 0) {
      if (slash_next) {
        // Leading "**/": any number of leading folders, none included.
        out.push_back(Ast::alternation({Ast::repeat(Ast::character(u'/'), 0, true, 1),
                                        Ast::concat({every_unit_run(), Ast::character(u'/')})}));
        i_ = after + 1;
        last_slash_ = true;
        return;
      }
      if (at_end) {
        out.push_back(every_unit_run());
        i_ = after;
        return;
      }
    } else if (last_slash_ && !out.empty() && (at_end || slash_next)) {
      out.pop_back();  // the "/" before "**"
      if (at_end) {
        out.push_back(Ast::concat({Ast::character(u'/'), every_unit_run()}));
        i_ = after;
      } else {
        out.push_back(Ast::alternation(
            {Ast::character(u'/'),
             Ast::concat({Ast::character(u'/'), every_unit_run(), Ast::character(u'/')})}));
        i_ = after + 1;
      }
      last_slash_ = false;
      return;
    }
    // Elsewhere "**" is one run without separators, like "*".
    out.push_back(Ast::repeat(not_separator(), 0, false, 0));
    i_ = after;
    last_slash_ = false;
  }

  std::expected<void, std::string> klass(std::vector<Ast>& out) {
    const auto n = cps_.size();
    std::size_t j = i_ + 1;
    bool negated = false;
    if (j < n && (cps_[j] == U'!' || cps_[j] == U'^')) {
      negated = true;
      ++j;
    }
    std::vector<Range> ranges;
    std::vector<Ast> astral;
    bool first = true;
    while (true) {
      if (j >= n) {
        if (!settings_.allow_unclosed_class) {
          return std::unexpected(std::string(gm::kUnclosedClass));
        }
        out.push_back(literal(U'['));
        ++i_;
        last_slash_ = false;
        return {};
      }
      const char32_t c = cps_[j];
      if (c == U']' && !first) {
        ++j;
        break;
      }
      first = false;
      char32_t lo = c;
      char32_t hi = c;
      if (j + 2 < n && cps_[j + 1] == U'-' && cps_[j + 2] != U']') {
        hi = cps_[j + 2];
        if (lo > hi) {
          return std::unexpected(
              fmt::format("invalid range; '{}' > '{}'", utf8_of(lo), utf8_of(hi)));
        }
        j += 3;
      } else {
        ++j;
      }
      if (hi < 0x10000) {
        ranges.emplace_back(static_cast<char16_t>(lo), static_cast<char16_t>(hi));
      } else if (lo == hi) {
        astral.push_back(literal(lo));
      } else if (lo < 0x10000) {
        ranges.emplace_back(static_cast<char16_t>(lo), char16_t{0xFFFF});
      }
    }
    Ast set = Ast::klass(std::move(ranges), negated);
    if (!negated && !astral.empty()) {
      astral.push_back(std::move(set));
      set = Ast::alternation(std::move(astral));
    }
    out.push_back(std::move(set));
    i_ = j;
    last_slash_ = false;
    return {};
  }

  std::expected<Ast, std::string> alternates(int depth) {
    // Groups are parsed and later compiled by recursion: bound the nesting.
    if (depth >= kMaxGroupNesting) {
      return std::unexpected(std::string(search_regex::regex_messages::kTooLarge));
    }
    ++i_;  // '{'
    std::vector<Ast> alternatives;
    while (true) {
      auto seq = sequence(depth + 1);
      if (!seq) {
        return std::unexpected(seq.error());
      }
      if (!seq->empty()) {
        alternatives.push_back(Ast::concat(std::move(*seq)));
      }
      if (i_ >= cps_.size()) {
        return std::unexpected(std::string(gm::kUnclosedAlternates));
      }
      const char32_t c = cps_[i_++];
      if (c == U'}') {
        break;
      }
    }
    if (alternatives.empty()) {
      return Ast::empty();
    }
    return Ast::alternation(std::move(alternatives));
  }

  std::vector<char32_t> cps_;
  GlobSettings settings_;
  std::size_t i_ = 0;
  bool last_slash_ = false;
};

}  // namespace

std::expected<PathGlob, std::string> PathGlob::compile(std::string_view glob,
                                                       GlobSettings settings) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < glob.size();) {
    char32_t cp = 0;
    const auto used = base::decode_valid_utf8(glob, i, cp);
    if (used == 0) {
      cps.push_back(0xFFFD);
      ++i;
    } else {
      cps.push_back(cp);
      i += used;
    }
  }
  GlobParser parser(std::move(cps), settings);
  auto seq = parser.sequence(0);
  if (!seq) {
    return std::unexpected(seq.error());
  }
  std::vector<Ast> items;
  items.push_back(Ast::assertion(search_regex::AssertKind::Start));
  for (auto& a : *seq) {
    items.push_back(std::move(a));
  }
  items.push_back(Ast::assertion(search_regex::AssertKind::End));
  auto re = search_regex::Regex::from_ast(Ast::concat(std::move(items)), settings.case_insensitive);
  if (!re) {
    return std::unexpected(re.error().text());
  }
  return PathGlob(std::move(*re));
}

bool PathGlob::matches(std::string_view path) const {
  thread_local std::u16string units;
  search_regex::to_utf16(path, units);
  return re_.find(units).found;
}

std::string glob_error_text(std::string_view glob, std::string_view reason) {
  return fmt::format("error parsing glob '{}': {}", glob, reason);
}

}  // namespace workspace_fs::search
