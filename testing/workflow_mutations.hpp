#pragma once
// Test helper for the workflow record readers: the seeded mutation loop that every reader goes
// through (bit flips, cuts, splices of JSON punctuation, deep nesting). Header-only; tests only.

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "workflow_protocol/codec/record.hpp"

namespace testing_workflow {

// The beginnings of every failure text a record reader gives.
inline constexpr std::string_view kFailurePrefixes[] = {
    "EOF while parsing",        "expected",          "invalid",
    "number out of range",      "control character", "key must be a string",
    "lone leading surrogate",   "trailing",          "unexpected end of hex escape",
    "recursion limit exceeded", "missing field `",   "duplicate field `",
    "unknown variant `",        "unknown field `"};

// Runs `count` mutated inputs derived from `seeds` through the text reader of T. Valid texts are
// damaged by bit flips, cuts, splices of JSON punctuation and deep nesting; every input must give
// a record that writes and reads back equal, or one failure with a position whose text fits the
// reader's grammar.
template <typename T>
void run_mutation_loop(std::span<const std::string> seeds, std::uint64_t seed, int count) {
  std::mt19937_64 rng(seed);
  const std::string splice_pieces[] = {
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
          input.insert(at, splice_pieces[rng() % std::size(splice_pieces)]);
          break;
        default:
          input.insert(at, std::string(rng() % 200, '['));
          break;
      }
    }
    const auto r = workflow_protocol::codec::read_text<T>(input);
    if (r.has_value()) {
      ASSERT_EQ(workflow_protocol::codec::read_text<T>(workflow_protocol::codec::write_text(*r)),
                *r)
          << input;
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
