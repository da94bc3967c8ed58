// Fuzz harness of the search pattern compiler and matcher. Input: one option byte (bit 0
// ignore case, bit 1 multiline), the pattern up to a line feed, then the text searched, cut into
// lines at line feeds as the search does.
// Properties, for each line the pattern matches: the pattern's required literal appears in the
// line's bytes (the search skips text without it) and the line filter lets the line through
// (it may only over-approximate); searching again from the match start finds the same start.
// Over the whole text, the matcher that keeps its lookahead tables agrees with a plain find.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "workspace_fs/search_regex/regex.hpp"
#include "workspace_fs/search_regex/utf16.hpp"

namespace {

namespace sr = workspace_fs::search_regex;

void check_line(const sr::Regex& re, sr::LineFilter& filter, std::string_view line) {
  std::u16string units;
  sr::to_utf16(line, units);
  const auto found = re.find(units);
  if (!found.found) {
    return;
  }
  fuzz::require(found.start <= units.size(), "a match starts past the end of the line");
  const std::string& literal = re.required_literal();
  fuzz::require(line.find(literal) != std::string_view::npos,
                "a matching line lacks the required literal");
  fuzz::require(filter.may_match(line), "the line filter drops a matching line");
  const auto from_start = re.find_from(units, found.start);
  fuzz::require(from_start.found && from_start.start == found.start,
                "searching from the match start finds another start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t options = in.byte();
  const std::string_view pattern = in.until('\n');
  const std::string_view text = in.rest();

  std::u16string pattern_units;
  sr::to_utf16(pattern, pattern_units);
  auto re = sr::Regex::make(pattern_units, (options & 1) != 0);
  if (!re) {
    (void)re.error().text();
    return 0;
  }
  re->set_multiline((options & 2) != 0);
  sr::LineFilter filter(*re);
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    check_line(*re, filter, rest.substr(0, end));
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }

  std::u16string whole;
  sr::to_utf16(text, whole);
  sr::TextMatcher matcher(*re, whole);
  const auto kept = matcher.find_from(0);
  const auto plain = re->find(whole);
  fuzz::require(kept.found == plain.found && (!kept.found || kept.start == plain.start),
                "the text matcher and a plain find disagree");
  return 0;
}
