#include "local_gateway/terminal_failure.hpp"

#include <string>

#include <gtest/gtest.h>

namespace local_gateway::terminal_failure {
namespace {

TEST(TerminalFailure, DecidesByCodeThenMessage) {
  struct Case {
    std::string_view name;
    std::string code;
    std::string message;
    bool terminal;
  };
  const std::string gap32(32, 'x');
  const std::string gap33(33, 'x');
  const Case cases[] = {
      {"code upper case with blanks", "  AUTH_EXPIRED\t", "", true},
      {"code trimmed of no-break and ideographic space", "\u00a0cli_unavailable\u3000", "", true},
      {"code only starting with a terminal code", "auth_expired_soon", "", false},
      {"api key has expired", "", "Your API key has now expired", true},
      {"token colon invalid", "", "token: invalid", true},
      {"invalid token by the third rule", "", "invalid token", true},
      {"subscription is not active", "", "subscription is not active", true},
      {"plan inactive", "", "plan inactive", true},
      {"line feed between words", "", "credential\nexpired", false},
      {"blank between words", "", "credential expired", true},
      {"second word 32 units after", "", "token" + gap32 + "revoked", true},
      {"second word 33 units after", "", "token" + gap33 + "revoked", false},
      {"first word inside a longer word", "", "tokens revoked", true},
      {"line separator stops the look-ahead", "", "token\u2028revoked", false},
      {"nothing", "", "", false},
      {"unrelated", "rate_limited", "try again later", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_local_connection_failure(c.code, c.message), c.terminal);
  }
}

TEST(TerminalFailure, LowerCasesFullMappingsAndKeepsLoneSurrogates) {
  // U+0130 lowers to "i" and a combining dot; a lone high surrogate passes unchanged; a code
  // point outside the BMP (U+10400) lowers to U+10428; final sigma gets no context rule.
  EXPECT_EQ(js_to_lower_case(u"\u0130X"), std::u16string(u"i\u0307x"));
  EXPECT_EQ(js_to_lower_case(std::u16string(1, char16_t{0xD801}) + u"A"),
            std::u16string(1, char16_t{0xD801}) + u"a");
  EXPECT_EQ(js_to_lower_case(u"\U00010400"), std::u16string(u"\U00010428"));
  EXPECT_EQ(js_to_lower_case(u"ΑΣ"), std::u16string(u"ασ"));
}

}  // namespace
}  // namespace local_gateway::terminal_failure
