#pragma once
// Test helpers for the workflow record readers: one input read in all three input modes (JSON
// text with positions, a buffered value parsed from the same text, an nlohmann tree) and the
// checks that a refusal reads the same in each. Header-only; tests only.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace testing_workflow {

template <typename T>
struct Reads {
  workflow_protocol::codec::Result<T> text;
  workflow_protocol::codec::Result<T> buffered;
  workflow_protocol::codec::Result<T> tree;
};

template <typename T>
Reads<T> read_all(std::string_view input) {
  using workflow_protocol::codec::ReadError;
  using workflow_protocol::codec::Result;
  workflow_protocol::codec::TextReader reader(input);
  auto buffered = reader.buffer_value();
  const auto tree = nlohmann::json::parse(input, nullptr, false);
  return Reads<T>{workflow_protocol::codec::read_text<T>(input),
                  buffered ? workflow_protocol::codec::read_buffered<T>(*buffered)
                           : Result<T>(std::unexpected(buffered.error())),
                  tree.is_discarded()
                      ? Result<T>(std::unexpected(ReadError{"not JSON", std::nullopt}))
                      : workflow_protocol::codec::read_tree<T>(tree)};
}

// `input` reads as `expected` in all three modes, and its written text, read back, too.
template <typename T>
void expect_reads(std::string_view input, const T& expected) {
  const Reads<T> r = read_all<T>(input);
  ASSERT_TRUE(r.text.has_value()) << r.text.error().text();
  ASSERT_TRUE(r.buffered.has_value()) << r.buffered.error().text();
  ASSERT_TRUE(r.tree.has_value()) << r.tree.error().text();
  EXPECT_EQ(*r.text, expected);
  EXPECT_EQ(*r.buffered, expected);
  EXPECT_EQ(*r.tree, expected);
  const std::string written = workflow_protocol::codec::write_text(expected);
  EXPECT_EQ(workflow_protocol::codec::read_text<T>(written), expected) << written;
}

// `input` is refused: from text with `text_error` (message and position), from a buffered value
// with `message`, from a tree with `tree_message` (default: `message`; an empty text when the
// tree reads, because a tree keeps only the last of repeated keys).
template <typename T>
void expect_refused(std::string_view input,
                    std::string_view text_error,
                    std::string_view message,
                    std::optional<std::string_view> tree_message = std::nullopt) {
  const Reads<T> r = read_all<T>(input);
  ASSERT_FALSE(r.text.has_value());
  EXPECT_EQ(r.text.error().text(), text_error) << "text";
  ASSERT_FALSE(r.buffered.has_value());
  EXPECT_EQ(r.buffered.error().text(), message) << "buffered";
  if (tree_message && tree_message->empty()) {
    EXPECT_TRUE(r.tree.has_value()) << r.tree.error().text();
    return;
  }
  ASSERT_FALSE(r.tree.has_value());
  EXPECT_EQ(r.tree.error().text(), tree_message.value_or(message)) << "tree";
}

// Seeded mutations of valid inputs (bit flips, cuts, splices of JSON pieces, deep nesting), read
// from text: each input gives a record that survives writing and reading again, or one failure
// whose text fits the reader's grammar and, when `placed` is true, carries a position. Nothing
// crashes or hangs.
template <typename T>
void expect_mutations_read_cleanly(const std::vector<std::string>& seeds,
                                   std::uint64_t seed,
                                   int count = 100000,
                                   bool placed = true) {
  static constexpr std::string_view kPrefixes[] = {
      "EOF while parsing",        "expected",          "invalid",
      "number out of range",      "control character", "key must be a string",
      "lone leading surrogate",   "trailing",          "unexpected end of hex escape",
      "recursion limit exceeded", "missing field `",   "duplicate field `",
      "unknown variant `",        "unknown field `"};
  static const std::string kPieces[] = {"[",
                                        "]",
                                        "{",
                                        "}",
                                        ",",
                                        ":",
                                        "\"",
                                        "\\u",
                                        "-0",
                                        "1.0",
                                        "9223372036854775808",
                                        "-9223372036854775809",
                                        "null",
                                        "\xFF",
                                        "\n",
                                        "\"inline\"",
                                        "\"extension\""};
  std::mt19937_64 rng(seed);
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
          input.insert(at, kPieces[rng() % std::size(kPieces)]);
          break;
        default:
          input.insert(at, std::string(rng() % 200, '['));
          break;
      }
    }
    const auto r = workflow_protocol::codec::read_text<T>(input);
    if (r.has_value()) {
      const std::string written = workflow_protocol::codec::write_text(*r);
      ASSERT_EQ(workflow_protocol::codec::read_text<T>(written), *r) << input;
      continue;
    }
    if (placed) {
      ASSERT_TRUE(r.error().position.has_value()) << input << " -> " << r.error().text();
    }
    bool fits = false;
    for (std::string_view p : kPrefixes) {
      fits = fits || r.error().message.starts_with(p);
    }
    ASSERT_TRUE(fits) << input << " -> " << r.error().text();
  }
}

}  // namespace testing_workflow
