#include "orrery_protocol/receipt/reported.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"
#include "diagnostic_redact/redact.hpp"

namespace orrery_protocol::receipt::reported {
namespace {

namespace mirror = base::js;

bool is_alpha(char c) {
  return base::is_ascii_alpha(c);
}
bool is_digit(char c) {
  return base::is_ascii_digit(c);
}
bool is_alnum(char c) {
  return base::is_ascii_alnum(c);
}
bool is_upper(char c) {
  return base::is_ascii_upper(c);
}
bool is_word(char c) {
  return is_alnum(c) || c == '_';
}
bool is_token_char(char c) {
  return is_word(c) || c == '-';
}
bool fits_grammar(std::string_view id) {
  if (id.empty() || !is_alnum(id[0])) {
    return false;
  }
  for (char c : id.substr(1)) {
    if (!is_alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') {
      return false;
    }
  }
  return true;
}

bool invisible_or_control(char32_t cp) {
  return cp <= 0x08 || (cp >= 0x0B && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The id being matched; positions are byte offsets.
class Matcher {
public:
  explicit Matcher(std::string_view id) : id_(id) {}

  [[nodiscard]] bool word_at(std::size_t p) const { return p < id_.size() && is_word(id_[p]); }
  [[nodiscard]] bool boundary(std::size_t p) const {
    const bool before = p > 0 && is_word(id_[p - 1]);
    return before != word_at(p);
  }
  // Exact or ASCII-case-insensitive literal at p.
  [[nodiscard]] bool literal(std::size_t p, std::string_view lit, bool any_case) const {
    if (p + lit.size() > id_.size()) {
      return false;
    }
    for (std::size_t k = 0; k < lit.size(); ++k) {
      const char c = id_[p + k];
      if (any_case ? base::ascii_lower(c) != base::ascii_lower(lit[k]) : c != lit[k]) {
        return false;
      }
    }
    return true;
  }
  template <typename Pred>
  [[nodiscard]] std::size_t count(std::size_t p, Pred pred) const {
    std::size_t n = 0;
    while (p + n < id_.size() && pred(id_[p + n])) {
      ++n;
    }
    return n;
  }
  // ":" and at least one more character at p.
  [[nodiscard]] bool colon_and_more(std::size_t p) const {
    return p + 1 < id_.size() && id_[p] == ':';
  }
  // Optional "s", then ":" and more.
  [[nodiscard]] bool plural_colon(std::size_t p) const {
    if (colon_and_more(p)) {
      return true;
    }
    return p < id_.size() && base::ascii_lower(id_[p]) == 's' && colon_and_more(p + 1);
  }
  [[nodiscard]] std::size_t size() const { return id_.size(); }
  [[nodiscard]] std::string_view text() const { return id_; }
  [[nodiscard]] char at(std::size_t p) const { return id_[p]; }

private:
  std::string_view id_;
};

bool jwt_shape(const Matcher& m, std::size_t p) {
  if (!m.boundary(p) || !m.literal(p, "eyJ", false)) {
    return false;
  }
  std::size_t q = p + 3;
  for (int part = 0; part < 2; ++part) {
    const std::size_t n = m.count(q, is_token_char);
    if (n < 5 || q + n >= m.size() || m.at(q + n) != '.') {
      return false;
    }
    q += n + 1;
  }
  const std::size_t third = run(m.text(), q);
  for (std::size_t len = 5; len <= third; ++len) {
    if (m.boundary(q + len)) {
      return true;
    }
  }
  return false;
}

bool keyword_shape(const Matcher& m, std::size_t p) {
  static constexpr std::array<std::string_view, 9> kKeywords = {
      "apikey",   "api_key", "api-key",    "secret",    "token",
      "password", "passwd",  "passphrase", "credential"};
  bool matched = false;
  for (auto kw : kKeywords) {
    if (m.literal(p, kw, true) && m.plural_colon(p + kw.size())) {
      matched = true;
      break;
    }
  }
  if (!matched) {
    return false;
  }
  // Some word boundary at or before p with only [A-Za-z0-9._-] between it and p.
  std::size_t b = p;
  while (true) {
    if (m.boundary(b)) {
      return true;
    }
    if (b == 0) {
      return false;
    }
    const char c = m.at(b - 1);
    if (!is_alnum(c) && c != '.' && c != '_' && c != '-') {
      return false;
    }
    --b;
  }
}

bool orrery_session_shape(const Matcher& m, std::size_t p) {
  if (!m.boundary(p) || !m.literal(p, "ORRERY_", false)) {
    return false;
  }
  const std::size_t start = p + 7;
  const std::size_t n =
      m.count(start, [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
  bool has_session = false;
  for (std::size_t k = 0; k + 7 <= n; ++k) {
    has_session = has_session || m.literal(start + k, "SESSION", false);
  }
  return has_session && m.colon_and_more(start + n);
}

bool pair_shape(const Matcher& m, std::size_t p) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kPairs = {{
      {"session", "token"},
      {"session", "id"},
      {"session", "secret"},
      {"access", "token"},
      {"refresh", "token"},
      {"id", "token"},
      {"auth", "session"},
  }};
  if (!m.boundary(p)) {
    return false;
  }
  for (const auto& [first, second] : kPairs) {
    if (!m.literal(p, first, true)) {
      continue;
    }
    std::size_t q = p + first.size();
    if (m.literal(q, second, true) && m.plural_colon(q + second.size())) {
      return true;
    }
    if (q < m.size() && (m.at(q) == '_' || m.at(q) == '-') && m.literal(q + 1, second, true) &&
        m.plural_colon(q + 1 + second.size())) {
      return true;
    }
  }
  return false;
}

bool prefixed_run(const Matcher& m,
                  std::size_t p,
                  std::string_view prefix,
                  bool any_case,
                  std::size_t min,
                  bool (*allowed)(char)) {
  return m.boundary(p) && m.literal(p, prefix, any_case) &&
         m.count(p + prefix.size(), allowed) >= min;
}

bool home_path_shape(const Matcher& m, std::size_t p) {
  if (m.at(p) != '/') {
    return false;
  }
  for (std::string_view dir : {std::string_view("users"), std::string_view("home")}) {
    const std::size_t q = p + 1 + dir.size();
    if (m.literal(p + 1, dir, true) && q + 1 < m.size() && m.at(q) == '/' && m.at(q + 1) != ':' &&
        m.at(q + 1) != '/') {
      return true;
    }
  }
  return false;
}

bool drive_users_shape(const Matcher& m, std::size_t p) {
  if (!is_alpha(m.at(p)) || p + 1 >= m.size() || m.at(p + 1) != ':') {
    return false;
  }
  std::size_t q = p + 2;
  const std::size_t slashes = m.count(q, [](char c) { return c == '/'; });
  if (slashes == 0 || !m.literal(q + slashes, "users", true)) {
    return false;
  }
  q += slashes + 5;
  const std::size_t more = m.count(q, [](char c) { return c == '/'; });
  return more > 0 && q + more < m.size();
}

bool slack_prefix(const Matcher& m, std::size_t p) {
  static constexpr std::string_view kKinds = "abeprs";
  if (!m.literal(p, "xox", false) || p + 4 >= m.size() || m.at(p + 4) != '-') {
    return false;
  }
  return kKinds.find(m.at(p + 3)) != std::string_view::npos;
}

bool credential_at(const Matcher& m, std::size_t p) {
  const auto token_char = +[](char c) { return is_token_char(c); };
  const auto session_char = +[](char c) { return is_token_char(c) || c == '.' || c == '/'; };
  if (jwt_shape(m, p)) {
    return true;
  }
  if (m.boundary(p) && m.literal(p, "authorization", true) && m.colon_and_more(p + 13)) {
    return true;
  }
  if (m.boundary(p) && m.literal(p, "cookie", true) && m.colon_and_more(p + 6)) {
    return true;
  }
  if (keyword_shape(m, p) || orrery_session_shape(m, p) || pair_shape(m, p)) {
    return true;
  }
  if (prefixed_run(m, p, "session:", true, 16, session_char) ||
      prefixed_run(m, p, diagnostic_redact::kRuntimeSessionTokenPrefix, false, 8, token_char) ||
      prefixed_run(m, p, "sk-", false, 12, token_char)) {
    return true;
  }
  for (std::string_view gh : {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}) {
    if (prefixed_run(
            m, p, gh, false, 16, +[](char c) { return is_alnum(c); })) {
      return true;
    }
  }
  if (prefixed_run(
          m, p, "AKIA", false, 12, +[](char c) { return is_upper(c) || is_digit(c); })) {
    return true;
  }
  if (m.boundary(p) && slack_prefix(m, p) &&
      m.count(p + 5, [](char c) { return is_alnum(c) || c == '-'; }) >= 10) {
    return true;
  }
  return home_path_shape(m, p) || drive_users_shape(m, p);
}

bool credential_shaped(std::string_view id) {
  const Matcher m(id);
  for (std::size_t p = 0; p < id.size(); ++p) {
    if (credential_at(m, p)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::size_t run(std::string_view text, std::size_t index) {
  std::size_t n = 0;
  while (index + n < text.size() && is_token_char(text[index + n])) {
    ++n;
  }
  return n;
}

std::optional<std::string> reported_model_id_problem(std::string_view id) {
  if (id.empty()) {
    return std::string(kProblemEmpty);
  }
  const std::size_t units = mirror::utf16_length(id);
  if (units > kMaxModelIdUnits) {
    return fmt::format("{} characters exceeds the {}-character bound", units, kMaxModelIdUnits);
  }
  if (fits_grammar(id)) {
    if (credential_shaped(id)) {
      return std::string(kProblemCredentialShaped);
    }
    return std::nullopt;
  }
  bool invisible = false;
  for (std::size_t i = 0; i < id.size();) {
    const auto ch = mirror::decode_utf8(id, i);
    invisible = invisible || invisible_or_control(ch.code_point);
    i += ch.length;
  }
  return std::string(invisible ? kProblemInvisible : kProblemGrammar);
}

bool reported_model_is_requested(std::string_view reported,
                                 std::string_view requested,
                                 std::span<const std::string> accepted) {
  if (requested.empty() || reported_model_id_problem(reported)) {
    return false;
  }
  if (reported == requested) {
    return true;
  }
  for (const auto& ok : accepted) {
    if (reported == ok && !reported_model_id_problem(ok)) {
      return true;
    }
  }
  return false;
}

MismatchFacts reported_model_mismatch_facts(std::string_view reported, std::string_view requested) {
  MismatchFacts facts;
  facts.requested = std::string(requested);
  facts.reported_length = mirror::utf16_length(reported);
  for (char c : reported) {
    facts.reported_colon_count += c == ':' ? 1 : 0;
  }
  std::string_view relation = kRelationOther;
  if (!reported.empty() && !requested.empty() && reported != requested) {
    const std::string suffix = fmt::format(":{}", requested);
    const std::string prefix = fmt::format("{}:", requested);
    if (reported.ends_with(suffix) || reported.starts_with(prefix)) {
      relation = kRelationColonAffix;
    } else if (facts.reported_colon_count > 0) {
      relation = kRelationColonBearing;
    }
  }
  facts.relation = std::string(relation);
  return facts;
}

nlohmann::json MismatchFacts::to_value() const {
  return nlohmann::json{{"requested", requested},
                        {"reportedLength", reported_length},
                        {"reportedColonCount", reported_colon_count},
                        {"relation", relation}};
}

}  // namespace orrery_protocol::receipt::reported
