#include "diagnostic_redact/redact.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace diagnostic_redact {
namespace {

struct Case {
  std::string_view name;
  std::string_view in;
  std::string_view want;
};

TEST(RedactPlainText, Table) {
  const Case cases[] = {
      {"empty", "", ""},
      {"nothing to redact", "plain words, nothing here: 42", "plain words, nothing here: 42"},
      {"jwt", "t eyJhbGciOi.eyJzdWIiOjE.c2lnbmF0dXJl end", "t [REDACTED_JWT] end"},
      {"authorization header", "Authorization: Basic abc def\nnext",
       "authorization=[REDACTED]\nnext"},
      {"proxy authorization", "PROXY-AUTHORIZATION=xyz", "authorization=[REDACTED]"},
      {"authorization value on next line", "authorization:\nsecret line\nrest",
       "authorization=[REDACTED]\nrest"},
      {"bearer", "use bearer abcdefgh123 now", "use Bearer [REDACTED] now"},
      {"short bearer stays", "bearer abc1234", "bearer abc1234"},
      {"cookie", "Set-Cookie: a=b; path=/\nx", "cookie=[REDACTED]\nx"},
      {"password colon", "password : hunter2 rest", "password =[REDACTED] rest"},
      {"api key forms", "api_key=1 apikey=2 API-KEY=3 x.api-keys=4",
       "api_key=[REDACTED] apikey=[REDACTED] API-KEY=[REDACTED] x.api-keys=[REDACTED]"},
      {"quoted value across lines", "secret=\"a b\nc\" tail", "secret=[REDACTED] tail"},
      {"unclosed quote", "token='abc def", "token=[REDACTED] def"},
      {"word inside longer word", "tokens2=abc tokenize=abc", "tokens2=abc tokenize=abc"},
      {"json quoted key untouched", "{\"password\":\"x\"}", "{\"password\":\"x\"}"},
      {"jwt inside token setting", "token=eyJhbGciOi.eyJzdWIiOjE.c2lnbmF0dXJl", "token=[REDACTED]"},
      {"product session variable", "ORRERY_X_SESSION_KEY=abc", "ORRERY_X_SESSION_KEY=[REDACTED]"},
      {"session id key", "sessionId: 1234", "sessionId=[REDACTED]"},
      {"session long value", "session=abcdefghijklmnop1", "session=[REDACTED]"},
      {"session short value", "session=abc", "session=abc"},
      {"runtime session token", "tok orst_abcdefgh12 end", "tok [REDACTED_SESSION] end"},
      {"vendor key", "key sk-abcdefghijkl0 end", "key [REDACTED_KEY] end"},
      {"github token", "ghp_abcdefghijklmnop12", "[REDACTED_KEY]"},
      {"aws key", "AKIAABCDEFGHIJKL", "[REDACTED_KEY]"},
      {"slack token", "xoxb-1234567890-abc", "[REDACTED_KEY]"},
      {"unix home with rest", "open /Users/alice/project/a.txt: failed",
       "open /<home>/\u2026: failed"},
      {"bare unix home", "in /home/bob now", "in /<home> now"},
      {"windows home", "at C:\\Users\\alice\\repo\\x.ts", "at <home>\\\u2026"},
      {"windows home bare", "d:\\USERS\\bob", "<home>"},
      {"unix rule first", "d:/USERS/bob", "d:/<home>"},
      {"unc path", "\\\\server\\share\\dir\\f.txt", "<unc>\\\u2026"},
      {"unc path without rest", "\\\\server\\share", "<unc>"},
      {"non ascii letter is no word", "\u00e9bearer abcdefghij", "\u00e9Bearer [REDACTED]"},
      {"long s does not fold", "\u017Fecret=1", "\u017Fecret=1"},
      {"invalid utf8 repaired",
       "password=a\xff"
       "b",
       "password=[REDACTED]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_plain_text(c.in), c.want);
  }
}

TEST(StripTerminalControls, Table) {
  const Case cases[] = {
      {"empty", "", ""},
      {"colour", "\x1b[1;31mred\x1b[0m", "red"},
      {"title bel", "a\x1b]0;title\x07z", "az"},
      {"title st", "a\x1b]2;t\x1b\\z", "az"},
      {"c1 osc", "a\u009d8;;x\u009cz", "az"},
      {"osc without end keeps payload", "a\x1b]0;title", "a0;title"},
      {"csi c1", "a\u009b2Jz", "az"},
      {"crlf and cr", "a\r\nb\rc", "a\nb\nc"},
      {"tabs stay", "a\tb\nc", "a\tb\nc"},
      {"controls", "a\x01\x7f\u0085b", "ab"},
      {"bidi and zero width", "a\u202Eb\u200Bc\uFEFFd\u2066e", "abcde"},
      {"lone escape", "a\x1b", "a"},
      {"escape charset", "a\x1b(Bz", "az"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_terminal_controls(c.in), c.want);
  }
}

TEST(RedactPlainText, SharedTablesAcrossThreads) {
  std::vector<std::jthread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = redact_plain_text("password=x"); });
  }
  threads.clear();
  for (const std::string& r : results) {
    EXPECT_EQ(r, "password=[REDACTED]");
  }
  EXPECT_EQ(redactions::rules().size(), 16u);
  EXPECT_EQ(terminal_control::rules().size(), 9u);
}

}  // namespace
}  // namespace diagnostic_redact
