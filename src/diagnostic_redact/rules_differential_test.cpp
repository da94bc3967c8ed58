// The rule tables against a backtracking engine: the same patterns written as JavaScript regular
// expressions (whose non-unicode case folding is ASCII-only for ASCII letters, like the rules'
// own dialect) and applied by node give the same texts.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostic_redact/redact.hpp"
#include "testing/node_oracle.hpp"

namespace diagnostic_redact {
namespace {

constexpr const char* kScript = R"JS(
const fs = require('fs');
const WS = '\\t\\n\\x0B\\x0C\\r \\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF';
const S = `[${WS}]`, N = `[^${WS}]`, s = WS;
const ci = (w) => w.replace(/[a-z]/gi, (c) => `[${c.toLowerCase()}${c.toUpperCase()}]`);
const val = `(?:"[^"]*"|'[^']*'|${N}+)`;
const lit = (src, text) => ({ re: new RegExp(src, 'g'), f: () => text });
const kv = (key) => ({ re: new RegExp(`${key}${S}*[:=]${S}*${val}`, 'g'),
  f: (m) => m.slice(0, m.search(/[:=]/)) + '=[REDACTED]' });
const path = (src, text, suffix) => ({ re: new RegExp(src, 'g'),
  f: (m, g1) => text + (g1 ? suffix : '') });
const tok = '[A-Za-z0-9._~+/=-]';
const redactions = [
  lit(`\\beyJ[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}\\.[A-Za-z0-9_-]{5,}\\b`, '[REDACTED_JWT]'),
  lit(`\\b(?:${ci('proxy-')})?${ci('authorization')}${S}*[:=]${S}*[^\\r\\n]+`, 'authorization=[REDACTED]'),
  lit(`\\b${ci('bearer')}${S}+${tok}{8,}`, 'Bearer [REDACTED]'),
  lit(`\\b(?:${ci('set-')})?${ci('cookie')}${S}*[:=]${S}*[^\\r\\n]+`, 'cookie=[REDACTED]'),
  kv(`\\b[\\w.-]*(?:${ci('api')}[_-]?${ci('key')}|${ci('secret')}|${ci('token')}|${ci('password')}|${ci('passwd')}|${ci('passphrase')}|${ci('credential')})${ci('s')}?\\b`),
  kv(`\\bORRERY_[A-Z0-9_]*SESSION[A-Z0-9_]*`),
  kv(`\\b(?:${ci('session')}[_-]?(?:${ci('token')}|${ci('id')}|${ci('secret')})|${ci('access')}[_-]?${ci('token')}|${ci('refresh')}[_-]?${ci('token')}|${ci('id')}[_-]?${ci('token')}|${ci('auth')}[_-]?${ci('session')})${ci('s')}?\\b`),
  lit(`\\b${ci('session')}${S}*[:=]${S}*(?:"${tok}{16,}"|'${tok}{16,}'|${tok}{16,})`, 'session=[REDACTED]'),
  lit(`\\borst_[A-Za-z0-9_-]{8,}`, '[REDACTED_SESSION]'),
  lit(`\\bsk-[A-Za-z0-9_-]{12,}`, '[REDACTED_KEY]'),
  lit(`\\bgh[pousr]_[A-Za-z0-9]{16,}`, '[REDACTED_KEY]'),
  lit(`\\bAKIA[A-Z0-9]{12,}`, '[REDACTED_KEY]'),
  lit(`\\bxox[abposr]-[A-Za-z0-9-]{10,}`, '[REDACTED_KEY]'),
  path(`/(?:${ci('Users')}|${ci('home')})/[^${s}/:]+((?:/[^${s}:]*)?)`, '/<home>', '/\u2026'),
  path(`\\\\\\\\[^${s}\\\\/"'{}\\[\\],:]+\\\\+[^${s}\\\\/"'{}\\[\\],:]+((?:\\\\+[^${s}"'{}\\[\\],:]*)?)`, '<unc>', '\\\u2026'),
  path(`[A-Za-z]:[\\\\/]+${ci('Users')}[\\\\/]+[^${s}\\\\/]+((?:[\\\\/]+${N}*)?)`, '<home>', '\\\u2026'),
];
const terminal = [
  lit('\\x1B\\][\\s\\S]*?(?:\\x07|\\x1B\\\\|\\x9C)', ''),
  lit('\\x9D[\\s\\S]*?(?:\\x07|\\x1B\\\\|\\x9C)', ''),
  lit('\\x1B\\[[0-?]*[ -/]*[@-~]', ''),
  lit('\\x9B[0-?]*[ -/]*[@-~]', ''),
  lit('\\x1B[@-Z\\\\-_]', ''),
  lit('\\x1B[ -/]*[0-~]', ''),
  lit('\\r\\n?', '\n'),
  lit('[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F\\x80-\\x9F]', ''),
  lit('[\\u200B-\\u200F\\u202A-\\u202E\\u2066-\\u2069\\uFEFF]', ''),
];
const run = (rules, t) => rules.reduce((acc, r) => acc.replace(r.re, r.f), t);
const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
fs.writeFileSync(process.argv[3], JSON.stringify(texts.map((t) => [run(redactions, t), run(terminal, t)])));
)JS";

TEST(RedactionRules, MatchBacktrackingEngine) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> pieces = {"Authorization",
                                           "proxy-AUTHORIZATION",
                                           "Bearer ",
                                           "bearer",
                                           "Set-Cookie",
                                           "token",
                                           "api_key",
                                           "API-KEY",
                                           "x.password",
                                           "tokens",
                                           "=",
                                           ":",
                                           " ",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\"",
                                           "'",
                                           "abcdefgh",
                                           "0123456789abcdefXYZ",
                                           "eyJhbGciOi",
                                           ".",
                                           "eyJzdWIiOjE",
                                           "ORRERY_X_SESSION",
                                           "session",
                                           "sessionId",
                                           "access-token",
                                           "orst_",
                                           "sk-",
                                           "ghp_",
                                           "AKIA",
                                           "ABCDEFGHIJKLMNOP",
                                           "xoxb-",
                                           "/home/",
                                           "/Users/",
                                           "alice",
                                           "/",
                                           "\\\\",
                                           "\\",
                                           "srv",
                                           "C:",
                                           "Users",
                                           "\u00e9",
                                           "\U0001F600",
                                           "\x1b[",
                                           "31m",
                                           "\x1b]",
                                           "\x07",
                                           "\x1b",
                                           "\u202E",
                                           "\u00a0",
                                           "-",
                                           "_",
                                           "\u017F",
                                           "\u212A",
                                           "\t",
                                           "\u0085",
                                           "\u009b",
                                           "{",
                                           "]",
                                           "secret",
                                           "Credentials",
                                           "\u3000",
                                           "passphrase"};
  std::mt19937 rng(8675309);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 14);
    for (int k = 0; k < count; ++k) {
      text += pieces[rng() % pieces.size()];
    }
    texts.push_back(text);
  }
  const auto output = orrery_testing::run_node(kScript, nlohmann::json(texts).dump());
  ASSERT_TRUE(output.has_value());
  const nlohmann::json want = nlohmann::json::parse(*output);
  int changed = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(nlohmann::json(texts[i]).dump());
    const std::string redacted = redact_plain_text(texts[i]);
    EXPECT_EQ(redacted, want[i][0].get<std::string>());
    EXPECT_EQ(strip_terminal_controls(texts[i]), want[i][1].get<std::string>());
    changed += redacted != texts[i];
  }
  EXPECT_GT(changed, 500);
}

}  // namespace
}  // namespace diagnostic_redact
