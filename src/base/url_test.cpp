#include "base/url.hpp"

#include <gtest/gtest.h>

namespace base::url {
namespace {

constexpr std::nullopt_t kNone = std::nullopt;

TEST(UrlSplit, KeepsPartsAsWritten) {
  struct Case {
    std::string_view input;
    std::string_view scheme;
    bool special;
    std::string_view username;
    std::string_view password;
    std::string_view host;
    std::optional<std::string_view> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
  };
  const Case cases[] = {
      {"HTTPS://U:P@H.Example:0443/A/../b?Q#F", "HTTPS", true, "U", "P", "H.Example", "0443",
       "/A/../b", "Q", "F"},
      {"https://a:b:c@d@h/x@y", "https", true, "a", "b:c@d", "h", kNone, "/x@y", kNone, kNone},
      {"https://@h", "https", true, "", "", "h", kNone, "", kNone, kNone},
      {"https://::@h", "https", true, "", ":", "h", kNone, "", kNone, kNone},
      {"wss://[::1]:8080/", "wss", true, "", "", "[::1]", "8080", "/", kNone, kNone},
      {"https://[1:2]x:3:4/", "https", true, "", "", "[1:2]x", "3:4", "/", kNone, kNone},
      {"https://h:", "https", true, "", "", "h", "", "", kNone, kNone},
      {"https:h/v1", "https", true, "", "", "h", kNone, "/v1", kNone, kNone},
      {"https:///h/v1", "https", true, "", "", "h", kNone, "/v1", kNone, kNone},
      {"https:\\\\h\\a/b", "https", true, "", "", "h", kNone, "\\a/b", kNone, kNone},
      {"https://u\\@h/", "https", true, "", "", "u", kNone, "\\@h/", kNone, kNone},
      {"https://h%41/%2e", "https", true, "", "", "h%41", kNone, "/%2e", kNone, kNone},
      {"https://h?q#f?", "https", true, "", "", "h", kNone, "", "q", "f?"},
      {"https://h/p#f?q", "https", true, "", "", "h", kNone, "/p", kNone, "f?q"},
      {"https://h/p?", "https", true, "", "", "h", kNone, "/p", "", kNone},
      {"https://u@?x@y", "https", true, "u", "", "", kNone, "", "x@y", kNone},
      {"https://", "https", true, "", "", "", kNone, "", kNone, kNone},
      {"FTP://h", "FTP", true, "", "", "h", kNone, "", kNone, kNone},
      {"mailto:a@b", "mailto", false, "", "", "", kNone, "", kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parts = split(c.input);
    ASSERT_TRUE(parts.has_value()) << parts.error();
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->special, c.special);
    EXPECT_EQ(parts->username, c.username);
    EXPECT_EQ(parts->password, c.password);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->query, c.query);
    EXPECT_EQ(parts->fragment, c.fragment);
  }
}

TEST(UrlSplit, SchemeLengthAndRefusal) {
  struct Case {
    std::string_view input;
    std::size_t scheme_length;  // 0: no scheme, split refuses
  };
  const Case cases[] = {
      {"https://h", 5}, {"h+s-x.y:", 7},  {"a:", 1},    {"HTTP:x", 4}, {"", 0},
      {"1a:", 0},       {"https", 0},     {"//h", 0},   {":x", 0},     {"http//h:1", 0},
      {" http://h", 0}, {"ht tp://h", 0}, {"h_t:x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scheme_length(c.input), c.scheme_length);
    const auto parts = split(c.input);
    if (c.scheme_length == 0) {
      ASSERT_FALSE(parts.has_value());
      EXPECT_EQ(parts.error(), "relative URL without a base");
    } else {
      ASSERT_TRUE(parts.has_value()) << parts.error();
      EXPECT_EQ(parts->scheme.size(), c.scheme_length);
    }
  }
}

TEST(UrlParsePort, DigitsUpTo65535WithoutTheDefault) {
  struct Case {
    std::string_view text;
    std::string_view scheme;
    std::optional<std::uint16_t> port;
    bool ok = true;
  };
  const Case cases[] = {
      {"", "https", kNone},
      {"443", "https", kNone},
      {"0443", "https", kNone},
      {"80", "ws", kNone},
      {"21", "ftp", kNone},
      {"80", "https", 80},
      {"000", "http", 0},
      {"65535", "https", 65535},
      {"65536", "https", kNone, false},
      {"100000", "https", kNone, false},
      {"99999999999999999999999", "https", kNone, false},
      {"+1", "https", kNone, false},
      {"-1", "https", kNone, false},
      {" 1", "https", kNone, false},
      {"0x1", "https", kNone, false},
      {"1:2", "https", kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + std::string(c.text));
    const auto port = parse_port(c.text, c.scheme);
    if (!c.ok) {
      ASSERT_FALSE(port.has_value());
      EXPECT_EQ(port.error(), "invalid port number");
      continue;
    }
    ASSERT_TRUE(port.has_value()) << port.error();
    EXPECT_EQ(*port, c.port);
  }
}

// The browser-style reading interprets what the parts leave as written: dot segments and
// backslashes in paths, blanks, case, default ports, percent-encoded hosts.
TEST(UrlParse, InterpretsTheParts) {
  struct Case {
    std::string_view input;
    std::string_view scheme;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query = kNone;
    std::optional<std::string_view> fragment = kNone;
    bool credentials = false;
  };
  const Case cases[] = {
      {"HTTPS://H.EXAMPLE:443/V1", "https", "h.example", kNone, "/V1"},
      {"https://h:0443", "https", "h", kNone, "/"},
      {"https://h:0/", "https", "h", 0, "/"},
      {"https://h:", "https", "h", kNone, "/"},
      {"https://h/a/./b/../c", "https", "h", kNone, "/a/c"},
      {"https://h/a/%2e%2E/c", "https", "h", kNone, "/c"},
      {"https://h/a/..", "https", "h", kNone, "/"},
      {"https:\\\\h\\a\\b", "https", "h", kNone, "/a/b"},
      {"https:h/v1", "https", "h", kNone, "/v1"},
      {"https:///h/v1", "https", "h", kNone, "/v1"},
      {"https://h//", "https", "h", kNone, "//"},
      {"  \x01https://h/a\tb\n", "https", "h", kNone, "/ab"},
      {"https://h\t.example/", "https", "h.example", kNone, "/"},
      {"https://h%2Eexample/", "https", "h.example", kNone, "/"},
      {"https://h.example./", "https", "h.example.", kNone, "/"},
      {"https://h.1a/", "https", "h.1a", kNone, "/"},
      {"https://h/v1?", "https", "h", kNone, "/v1", ""},
      {"https://h/v1?q#", "https", "h", kNone, "/v1", "q", ""},
      {"https://h/v1#x?y", "https", "h", kNone, "/v1", kNone, "x?y"},
      {"https://@h/", "https", "h", kNone, "/"},
      {"https://:@h/", "https", "h", kNone, "/"},
      {"https://::@h/", "https", "h", kNone, "/", kNone, kNone, true},
      {"https://u@h/", "https", "h", kNone, "/", kNone, kNone, true},
      {"https://:p@h/", "https", "h", kNone, "/", kNone, kNone, true},
      {"wss://u@[::1]:443/", "wss", "[::1]", kNone, "/", kNone, kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_TRUE(url->special);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->has_credentials(), c.credentials);
  }
  const auto other = parse("Mailto:a@b");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(other->scheme, "mailto");
  EXPECT_FALSE(other->special);
  EXPECT_EQ(other->host, "");
}

TEST(UrlParse, RefusesWithTheFirstFault) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"h.example/v1", "relative URL without a base"},
      {"  ", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://u@/", "empty host"},
      {"https://:443/", "empty host"},
      {"https://h:65536/", "invalid port number"},
      {"https://h: 1/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[::1]x/", "invalid IPv6 address"},
      {"https://h.09/", "invalid IPv4 address"},
      {"https://a%3Cb/", "invalid domain character"},
      {"https://a^b/", "invalid domain character"},
      {"https://xn--a/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(UrlHref, SerialisesWhatParseRead) {
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://h.example:443/a/../b", "https://h.example/b"},
      {"https://h.example:8443/v1?", "https://h.example:8443/v1?"},
      {"https://u:p@h.example/#", "https://u:p@h.example/#"},
      {"https://u@h.example/x?q=1#f", "https://u@h.example/x?q=1#f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(href(*url), c.href);
  }
}

}  // namespace
}  // namespace base::url
