#include "diagnostic_redact/redact.hpp"

#include <bitset>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "base/utf8_lossy.hpp"

namespace diagnostic_redact {
namespace {

// JavaScript whitespace and line terminators, as a class body.
constexpr std::string_view kWhitespaceBody =
    "\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

std::string repaired_utf8(std::string_view text) {
  return base::utf8_lossy::decode(text);
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char other_case(char c) {
  return static_cast<char>(c ^ 0x20);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Length of the escape starting at `at` (a backslash): "\x{...}", "\xHH" or a backslash and one
// character.
std::size_t escape_length(std::string_view src, std::size_t at) {
  if (at + 1 < src.size() && src[at + 1] == 'x') {
    if (at + 2 < src.size() && src[at + 2] == '{') {
      const std::size_t close = src.find('}', at + 3);
      return close == std::string_view::npos ? src.size() - at : close + 1 - at;
    }
    return std::min<std::size_t>(4, src.size() - at);
  }
  return std::min<std::size_t>(2, src.size() - at);
}

// Copies the bracketed class at `at` and returns its end. Under `icase`, ASCII letters and
// letter ranges gain their other case.
std::size_t copy_class(std::string_view src, std::size_t at, bool icase, std::string& out) {
  std::string extra;
  out += '[';
  std::size_t i = at + 1;
  if (i < src.size() && src[i] == '^') {
    out += '^';
    ++i;
  }
  while (i < src.size() && src[i] != ']') {
    if (src[i] == '\\') {
      const std::size_t n = escape_length(src, i);
      out.append(src.substr(i, n));
      i += n;
      continue;
    }
    const char c = src[i];
    const bool range = i + 2 < src.size() && src[i + 1] == '-' && src[i + 2] != ']';
    if (range && src[i + 2] != '\\') {
      const char last = src[i + 2];
      out.append(src.substr(i, 3));
      if (icase && is_ascii_letter(c) && is_ascii_letter(last) && (c < 'a') == (last < 'a')) {
        extra += other_case(c);
        extra += '-';
        extra += other_case(last);
      }
      i += 3;
      continue;
    }
    out += c;
    if (icase && is_ascii_letter(c)) {
      extra += other_case(c);
    }
    ++i;
  }
  out += extra;
  out += ']';
  return i + 1;
}

// Rewrites the source dialect into RE2's: RE2's \b and \w are already ASCII-only, so the
// "-u" groups only need ASCII case folding spelled out (RE2's (?i) would also fold non-ASCII
// letters such as the long s and the Kelvin sign).
std::string translate(std::string_view src) {
  constexpr std::string_view kAsciiBoundary = "(?-u:\\b)";
  constexpr std::string_view kAsciiFold = "(?i-u:";
  std::string out;
  std::vector<bool> groups;
  bool icase = false;
  std::size_t i = 0;
  while (i < src.size()) {
    const std::string_view rest = src.substr(i);
    if (rest.starts_with(kAsciiBoundary)) {
      out += "\\b";
      i += kAsciiBoundary.size();
    } else if (rest.starts_with(kAsciiFold)) {
      out += "(?:";
      groups.push_back(icase);
      icase = true;
      i += kAsciiFold.size();
    } else if (src[i] == '(') {
      out += '(';
      groups.push_back(icase);
      ++i;
    } else if (src[i] == ')') {
      out += ')';
      if (!groups.empty()) {
        icase = groups.back();
        groups.pop_back();
      }
      ++i;
    } else if (src[i] == '\\') {
      const std::size_t n = escape_length(src, i);
      out.append(src.substr(i, n));
      i += n;
    } else if (src[i] == '[') {
      i = copy_class(src, i, icase, out);
    } else if (icase && is_ascii_letter(src[i])) {
      out += '[';
      out += src[i];
      out += other_case(src[i]);
      out += ']';
      ++i;
    } else {
      out += src[i];
      ++i;
    }
  }
  return out;
}

std::string expand(std::string_view source) {
  std::string text(source);
  replace_all(text, "{S}", fmt::format("[{}]", kWhitespaceBody));
  replace_all(text, "{N}", fmt::format("[^{}]", kWhitespaceBody));
  replace_all(text, "{s}", kWhitespaceBody);
  return text;
}

std::string key_value_source(std::string_view key) {
  return fmt::format("{}{{S}}*[:=]{{S}}*(?:\"[^\"]*\"|'[^']*'|{{N}}+)", key);
}

// A rule table with a combined matcher that tells, in one pass, which rules match a text at all.
struct RuleTable {
  std::vector<Rule> rules;
  std::unique_ptr<RE2::Set> any;
};

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(int64_t{64} << 20);
  return options;
}

// Combines the rules' sources; no combined matcher when one does not compile, so every rule
// then runs on its own.
RuleTable with_combined(std::vector<Rule> rules) {
  RuleTable table{std::move(rules), std::make_unique<RE2::Set>(pattern_options(), RE2::UNANCHORED)};
  for (const Rule& rule : table.rules) {
    if (table.any->Add(rule.pattern->pattern(), nullptr) < 0) {
      table.any.reset();
      return table;
    }
  }
  if (!table.any->Compile()) {
    table.any.reset();
  }
  return table;
}

Rule literal(std::string_view source, std::string_view text) {
  return Rule{LiteralReplacement{std::string(text)}, pattern(source)};
}

Rule key_value(std::string_view key) {
  return Rule{KeyValueReplacement{}, pattern(key_value_source(key))};
}

Rule path(std::string_view source, std::string_view text, std::string_view suffix) {
  return Rule{PathReplacement{std::string(text), std::string(suffix)}, pattern(source)};
}

RuleTable build_redactions() {
  std::vector<Rule> rules;
  rules.push_back(
      literal("(?-u:\\b)eyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}(?-u:\\b)",
              kRedactedJwt));
  rules.push_back(
      literal("(?i-u:\\b(?:proxy-)?authorization){S}*[:=]{S}*[^\\r\\n]+", kRedactedAuthorization));
  rules.push_back(literal("(?i-u:\\bbearer){S}+[A-Za-z0-9._~+/=-]{8,}", kRedactedBearer));
  rules.push_back(literal("(?i-u:\\b(?:set-)?cookie){S}*[:=]{S}*[^\\r\\n]+", kRedactedCookie));
  rules.push_back(key_value(
      "(?i-u:\\b[\\w.-]*(?:api[_-]?key|secret|token|password|passwd|passphrase|credential)s?\\b)"));
  rules.push_back(key_value("(?-u:\\b)ORRERY_[A-Z0-9_]*SESSION[A-Z0-9_]*"));
  rules.push_back(
      key_value("(?i-u:\\b(?:session[_-]?(?:token|id|secret)|access[_-]?token|refresh[_-]?token|"
                "id[_-]?token|auth[_-]?session)s?\\b)"));
  rules.push_back(literal(
      "(?i-u:\\bsession){S}*[:=]{S}*(?:\"[A-Za-z0-9._~+/=-]{16,}\"|'[A-Za-z0-9._~+/=-]{16,}'|"
      "[A-Za-z0-9._~+/=-]{16,})",
      kRedactedSession));
  rules.push_back(literal(fmt::format("(?-u:\\b){}[A-Za-z0-9_-]{{8,}}", kRuntimeSessionTokenPrefix),
                          kRedactedSessionToken));
  rules.push_back(literal("(?-u:\\b)sk-[A-Za-z0-9_-]{12,}", kRedactedKey));
  rules.push_back(literal("(?-u:\\b)gh[pousr]_[A-Za-z0-9]{16,}", kRedactedKey));
  rules.push_back(literal("(?-u:\\b)AKIA[A-Z0-9]{12,}", kRedactedKey));
  rules.push_back(literal("(?-u:\\b)xox[abposr]-[A-Za-z0-9-]{10,}", kRedactedKey));
  rules.push_back(
      path("(?i-u:/(?:Users|home)/)[^{s}/:]+((?:/[^{s}:]*)?)", kUnixHome, kUnixElision));
  rules.push_back(
      path("\\\\\\\\[^{s}\\\\/\"'{}\\[\\],:]+\\\\+[^{s}\\\\/"
           "\"'{}\\[\\],:]+((?:\\\\+[^{s}\"'{}\\[\\],:]*)?)",
           kUncPath, kWindowsElision));
  rules.push_back(path("[A-Za-z]:[\\\\/]+(?i-u:Users)[\\\\/]+[^{s}\\\\/]+((?:[\\\\/]+{N}*)?)",
                       kWindowsHome, kWindowsElision));
  return with_combined(std::move(rules));
}

RuleTable build_terminal_control() {
  std::vector<Rule> rules;
  rules.push_back(literal("\\x1B\\](?s:.)*?(?:\\x07|\\x1B\\\\|\\x{9C})", ""));
  rules.push_back(literal("\\x{9D}(?s:.)*?(?:\\x07|\\x1B\\\\|\\x{9C})", ""));
  rules.push_back(literal("\\x1B\\[[0-?]*[ -/]*[@-~]", ""));
  rules.push_back(literal("\\x{9B}[0-?]*[ -/]*[@-~]", ""));
  rules.push_back(literal("\\x1B[@-Z\\\\-_]", ""));
  rules.push_back(literal("\\x1B[ -/]*[0-~]", ""));
  rules.push_back(literal("\\r\\n?", "\n"));
  rules.push_back(literal("[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F\\x{80}-\\x{9F}]", ""));
  rules.push_back(
      literal("[\\x{200B}-\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}\\x{FEFF}]", ""));
  return with_combined(std::move(rules));
}

// Which rules of `table` (at most 32) match somewhere in `text`; every rule when that cannot
// be told.
std::bitset<32> matching_rules(const RuleTable& table, std::string_view text) {
  std::bitset<32> hit;
  if (table.any == nullptr) {
    return hit.set();
  }
  std::vector<int> found;
  RE2::Set::ErrorInfo error{};
  if (!table.any->Match(re2::StringPiece(text.data(), text.size()), &found, &error) &&
      error.kind != RE2::Set::kNoError) {
    return hit.set();
  }
  for (int index : found) {
    hit.set(static_cast<std::size_t>(index));
  }
  return hit;
}

// Applies the rules in order. Rules that cannot match are skipped; after a rule changed the
// text the remaining rules are checked again against the new text.
std::string apply_all(const RuleTable& table, std::string_view text) {
  std::string current = repaired_utf8(text);
  std::bitset<32> hit = matching_rules(table, current);
  for (std::size_t i = 0; i < table.rules.size() && hit.any(); ++i) {
    if (!hit.test(i)) {
      continue;
    }
    std::string next = table.rules[i].apply(current);
    if (next != current) {
      current = std::move(next);
      hit = matching_rules(table, current);
    }
  }
  return current;
}

// Whether `text` may hold anything the terminal-control rules remove: every one of them needs
// a C0 control other than tab and line feed, DEL, a C1 control (C2 80..C2 9F), or one of the
// invisible characters U+200B..U+200F, U+202A..U+202E, U+2066..U+2069 and U+FEFF.
bool may_hold_terminal_controls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      continue;
    }
    if (b < 0x20) {
      if (b != '\t' && b != '\n') {
        return true;
      }
      continue;
    }
    if (b == 0x7F) {
      return true;
    }
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (b == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      return true;
    }
    if (b == 0xE2 && next(1) == 0x80 &&
        ((next(2) >= 0x8B && next(2) <= 0x8F) || (next(2) >= 0xAA && next(2) <= 0xAE))) {
      return true;
    }
    if (b == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) {
      return true;
    }
    if (b == 0xEF && next(1) == 0xBB && next(2) == 0xBF) {
      return true;
    }
  }
  return false;
}

}  // namespace

Pattern compile(std::string_view source) {
  auto compiled = std::make_shared<const RE2>(translate(source), pattern_options());
  if (!compiled->ok()) {
    // The tables hold fixed sources, so this is a programming error caught at first use.
    const std::string message =
        fmt::format(fmt::runtime(kPatternFatal), std::string(source), compiled->error());
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
  }
  return compiled;
}

Pattern pattern(std::string_view source) {
  return compile(expand(source));
}

std::string Rule::apply(std::string_view text) const {
  const RE2& re = *pattern;
  const bool wants_group = std::holds_alternative<PathReplacement>(replacement);
  re2::StringPiece groups[2];
  const int count = wants_group ? 2 : 1;
  const re2::StringPiece input(text.data(), text.size());
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  bool matched_any = false;
  while (at <= text.size() && re.Match(input, at, text.size(), RE2::UNANCHORED, groups, count)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    if (!matched_any) {
      out.reserve(text.size());
      matched_any = true;
    }
    out.append(text.substr(copied, start - copied));
    const std::string_view matched = text.substr(start, end - start);
    if (const auto* lit = std::get_if<LiteralReplacement>(&replacement)) {
      out += lit->text;
    } else if (std::holds_alternative<KeyValueReplacement>(replacement)) {
      out.append(matched.substr(0, matched.find_first_of(":=")));
      out += kRedactedValue;
    } else {
      const auto& p = std::get<PathReplacement>(replacement);
      out += p.text;
      if (groups[1].data() != nullptr && !groups[1].empty()) {
        out += p.suffix;
      }
    }
    copied = end;
    // No pattern here matches an empty text; the guard keeps the walk moving regardless.
    at = end > start ? end : end + 1;
  }
  if (!matched_any) {
    return std::string(text);
  }
  out.append(text.substr(copied));
  return out;
}

namespace redactions {
const RuleTable& table() {
  static const RuleTable built = build_redactions();
  return built;
}
const std::vector<Rule>& rules() {
  return table().rules;
}
}  // namespace redactions

namespace terminal_control {
const RuleTable& table() {
  static const RuleTable built = build_terminal_control();
  return built;
}
const std::vector<Rule>& rules() {
  return table().rules;
}
}  // namespace terminal_control

std::string redact_plain_text(std::string_view text) {
  return apply_all(redactions::table(), text);
}

std::string strip_terminal_controls(std::string_view text) {
  if (!may_hold_terminal_controls(text)) {
    return repaired_utf8(text);
  }
  return apply_all(terminal_control::table(), text);
}

}  // namespace diagnostic_redact
