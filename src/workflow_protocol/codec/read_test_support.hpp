#pragma once
// Test support for record readers (included by tests only): one input read through all three
// input modes, and the seeded mutation loop that every reader's tests run.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::codec {

template <typename T>
struct Reads {
  Result<T> text;
  Result<T> buffered;  // from a buffered value parsed from the same text
  Result<T> tree;      // from an nlohmann tree parsed from the same text
};

// Reads `text` in all three input modes. A text that does not parse as JSON gives the parse
// failure as the buffered result and an empty failure as the tree result.
template <typename T>
Reads<T> read_all(std::string_view text) {
  TextReader reader(text);
  auto buffered = reader.buffer_value();
  const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
  return Reads<T>{read_text<T>(text),
                  buffered ? read_buffered<T>(*buffered) : Result<T>(std::unexpected(buffered.error())),
                  tree.is_discarded() ? Result<T>(std::unexpected(ReadError{})) : read_tree<T>(tree)};
}

// `message` placed just past the first `needle` in the one-line `text` (at its end when `needle`
// is empty), as a failure from JSON text is shown.
inline std::string placed(std::string_view message,
                          std::string_view text,
                          std::string_view needle = {}) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  const std::size_t column = needle.empty() ? text.size() : at + needle.size();
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

// The beginnings of every failure text a reader may give from JSON text.
inline constexpr std::string_view kFailurePrefixes[] = {
    "EOF while parsing", "expected", "invalid", "number out of range", "control character",
    "key must be a string", "lone leading surrogate", "trailing", "unexpected end of hex escape",
    "recursion limit exceeded", "missing field `", "duplicate field `", "unknown variant `",
    "unknown field `"};

// Reads `count` seeded mutations of the seeds (bit flips, cuts, splices of JSON pieces, deep
// nesting) as T from text: each gives a record that reads back equal from its own written text,
// or one placed failure whose text fits the failure grammar. Nothing may crash or hang.
template <typename T>
void expect_mutations_read_cleanly(std::span<const std::string> seeds,
                                   std::uint64_t seed,
                                   int count = 100000) {
  std::mt19937_64 rng(seed);
  static constexpr std::string_view kSplices[] = {"[", "]", "{", "}", ",", ":", "\"", "\\u",
                                                  "-0", "1.0", "9223372036854775808", "null",
                                                  "\xFF", "\n"};
  for (int i = 0; i < count; ++i) {
    std::string input = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = rng() % input.size();
      switch (rng() % 4) {
        case 0:
          input[at] = static_cast<char>(input[at] ^ (1 << (rng() % 8)));
          break;
        case 1:
          input.resize(at);
          break;
        case 2:
          input.insert(at, kSplices[rng() % std::size(kSplices)]);
          break;
        default:
          input.insert(at, std::string(rng() % 200, '['));
          break;
      }
    }
    const auto r = read_text<T>(input);
    if (r.has_value()) {
      ASSERT_EQ(read_text<T>(write_text(*r)), *r) << input;
      continue;
    }
    ASSERT_TRUE(r.error().position.has_value()) << input;
    bool fits = false;
    for (std::string_view p : kFailurePrefixes) {
      fits = fits || r.error().message.starts_with(p);
    }
    ASSERT_TRUE(fits) << input << " -> " << r.error().text();
  }
}

}  // namespace workflow_protocol::codec
