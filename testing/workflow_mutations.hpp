#pragma once
// Test helper for the workflow record readers: the one seeded mutation loop that every reader goes
// through (bit flips, cuts, splices of JSON pieces, deep nesting). Header-only; tests only.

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

// The pieces spliced into a valid input: JSON punctuation, numbers at the edges of i64, a byte
// that is never UTF-8, and tags that switch a variant's arm.
inline constexpr std::string_view kSplicePieces[] = {"[",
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

// Reads `count` seeded mutations of `seeds` as T from JSON text: each gives a record that writes
// and reads back equal, or one failure whose text fits kFailurePrefixes and, when `placed` is true,
// carries a position (a reader whose failures an enclosing record places passes false). Nothing
// may crash or hang. `paths` reads as request bodies do, naming the path down to each failure.
template <typename T>
void run_mutation_loop(std::span<const std::string> seeds,
                       std::uint64_t seed,
                       int count = 100000,
                       bool placed = true,
                       workflow_protocol::codec::Paths paths =
                           workflow_protocol::codec::Paths::Untracked) {
  using workflow_protocol::codec::read_text;
  using workflow_protocol::codec::write_text;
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
          input.insert(at, kSplicePieces[rng() % std::size(kSplicePieces)]);
          break;
        default:
          input.insert(at, std::string(rng() % 200, '['));
          break;
      }
    }
    const auto r = read_text<T>(input, paths);
    if (r.has_value()) {
      const std::string written = write_text(*r);
      ASSERT_EQ(read_text<T>(written), *r) << input << " -> " << written;
      continue;
    }
    if (placed) {
      ASSERT_TRUE(r.error().position.has_value()) << input << " -> " << r.error().text();
    }
    bool fits = false;
    for (std::string_view p : kFailurePrefixes) {
      fits = fits || r.error().message.starts_with(p);
    }
    ASSERT_TRUE(fits) << input << " -> " << r.error().text();
  }
}

}  // namespace testing_workflow
