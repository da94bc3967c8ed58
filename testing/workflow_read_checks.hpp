#pragma once
// Test checks for the workflow record readers, beside the three-mode read of workflow_reads.hpp:
// a table runner for refusals with their byte positions, and the seeded mutation loop that every
// record reader goes through. Header-only; tests only.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/workflow_reads.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace testing_workflow {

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

// One refusal of a record reader, expected in all three input modes.
struct Refusal {
  std::string_view name;
  std::string text;
  std::string_view message;
  // The failure from text is placed just past the first `needle` (at the end when empty).
  std::string_view needle;
  // The buffered value's message when it differs (empty: `message`).
  std::string_view from_buffered;
  // The tree's message when it differs (empty: as the buffered value), or one of:
  // The tree reads: its parser keeps no repeated key, and takes -0 as the integer 0.
  static constexpr std::string_view kTreeReads = "-";
  static constexpr std::string_view kTextOnly = "!";  // not JSON: no buffered value nor tree
  std::string_view from_tree;
};

template <typename T>
void expect_refusals(std::span<const Refusal> cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_all<T>(c.text);
    ASSERT_FALSE(r.text.has_value());
    EXPECT_EQ(r.text.error().text(), placed(c.message, c.text, c.needle));
    if (c.from_tree == Refusal::kTextOnly) {
      continue;
    }
    const std::string_view buffered = c.from_buffered.empty() ? c.message : c.from_buffered;
    ASSERT_FALSE(r.buffered.has_value());
    EXPECT_EQ(r.buffered.error().text(), buffered);
    if (c.from_tree == Refusal::kTreeReads) {
      EXPECT_TRUE(r.tree.has_value());
      continue;
    }
    ASSERT_FALSE(r.tree.has_value());
    EXPECT_EQ(r.tree.error().text(), c.from_tree.empty() ? buffered : c.from_tree);
  }
}

// The beginnings of every failure text a record reader gives from JSON text.
inline constexpr std::string_view kFailurePrefixes[] = {
    "EOF while parsing",        "expected",          "invalid",
    "number out of range",      "control character", "key must be a string",
    "lone leading surrogate",   "trailing",          "unexpected end of hex escape",
    "recursion limit exceeded", "missing field `",   "duplicate field `",
    "unknown variant `",        "unknown field `"};

// Reads `count` seeded mutations of the seeds (bit flips, cuts, splices of JSON pieces, deep
// nesting) as T from text: each gives a record that reads back equal from its own written text,
// or one placed failure whose text fits the failure grammar. Nothing may crash or hang.
template <typename T>
void run_mutation_loop(std::span<const std::string> seeds, std::uint64_t seed, int count) {
  using workflow_protocol::codec::read_text;
  using workflow_protocol::codec::write_text;
  std::mt19937_64 rng(seed);
  static constexpr std::string_view kSplices[] = {
      "[",    "]",    "{", "}", ",", ":", "\"", "\\u", "-0", "1.0", "9223372036854775808",
      "null", "\xFF", "\n"};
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
    ASSERT_TRUE(r.error().position.has_value()) << input << " -> " << r.error().text();
    bool fits = false;
    for (std::string_view p : kFailurePrefixes) {
      fits = fits || r.error().message.starts_with(p);
    }
    ASSERT_TRUE(fits) << input << " -> " << r.error().text();
  }
}

}  // namespace testing_workflow
