#pragma once
// Test helpers for the workflow record readers: one input read in all three input modes (JSON
// text with positions, a buffered value parsed from the same text, an nlohmann tree), the checks
// that a record or a refusal reads the same in each, and a table runner for refusals with their
// byte positions. The mutation loop is in workflow_mutations.hpp. Header-only; tests only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/workflow_mutations.hpp"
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

// The mutation loop of workflow_mutations.hpp under the name the first record tests used.
template <typename T>
void expect_mutations_read_cleanly(const std::vector<std::string>& seeds,
                                   std::uint64_t seed,
                                   int count = 100000,
                                   bool placed = true) {
  run_mutation_loop<T>(seeds, seed, count, placed);
}

}  // namespace testing_workflow
