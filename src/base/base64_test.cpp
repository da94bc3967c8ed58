#include "base/base64.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace base::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {{"", ""},
                                                                 {"f", "Zg=="},
                                                                 {"fo", "Zm8="},
                                                                 {"foo", "Zm9v"},
                                                                 {"foob", "Zm9vYg=="},
                                                                 {"\xFF\xFE", "//4="},
                                                                 {"abc\xFF"
                                                                  "d",
                                                                  "YWJj/2Q="}};
  for (const auto& [raw, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode(raw), encoded);
    EXPECT_EQ(decode(encoded), std::string(raw));
    EXPECT_EQ(decode_lenient(encoded), std::string(raw));
  }
}

TEST(Base64, UrlSafeAlphabetWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xFF\xFE", "__4"}, {"\xFB\xEF", "--8"}};
  for (const auto& [raw, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode_url(raw), encoded);
    EXPECT_EQ(decode_lenient(encoded), std::string(raw));
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  EXPECT_EQ(decode(encode(all)), all);
  EXPECT_EQ(decode_lenient(encode_url(all)), all);
}

TEST(Base64, StrictAndLenientDecoding) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> strict;
    std::optional<std::string> lenient;
  };
  const Case cases[] = {
      {"canonical", "Zm9vYg==", "foob", "foob"},
      {"missing padding", "Zm9vYg", std::nullopt, "foob"},
      {"white space", "Zm9v\r\nYg==", std::nullopt, "foob"},
      {"url-safe symbols", "__4=", std::nullopt, "\xFF\xFE"},
      {"mixed alphabets", "+_4=", std::nullopt, "\xFB\xFE"},
      {"text after padding", "Zg==Zm8=", std::nullopt, "f"},
      {"padding inside", "Z=g=", std::nullopt, std::nullopt},
      {"foreign character", "Zm9v*", std::nullopt, std::nullopt},
      {"lone final symbol", "Zm9vY", std::nullopt, std::nullopt},
      {"non-zero unused bits", "Zh==", std::nullopt, "f"},
      {"too much padding", "Zg===", std::nullopt, "f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.text), c.strict);
    EXPECT_EQ(decode_lenient(c.text), c.lenient);
  }
}

TEST(Base64, NodeDecodingSkipsWhatItCannotRead) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"blank inside", "SGVs bG8=", "Hello"},
      {"no padding", "SGVsbG8", "Hello"},
      {"text after padding", "SGVsbG8=extra", "Hello"},
      {"url-safe pair", "-_", "\xFB"},
      {"standard pair", "+/", "\xFB"},
      {"punctuation and non-ASCII skipped",
       "SG*Vs\xC3\xA9"
       "bG8",
       "Hello"},
      {"lone final symbol dropped", "Zm9vY", "foo"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_node(c.text), c.bytes);
  }
}

}  // namespace
}  // namespace base::base64
