#pragma once
// Test helpers for the workflow record readers: one input read in all three input modes (JSON
// text with positions, a buffered value parsed from the same text, an nlohmann tree) and the
// checks that a refusal reads the same in each. Header-only; tests only.

#include <optional>
#include <string>
#include <string_view>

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
// with `message`, from a tree with `tree_message` (default: `message`).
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
  ASSERT_FALSE(r.tree.has_value());
  EXPECT_EQ(r.tree.error().text(), tree_message.value_or(message)) << "tree";
}

}  // namespace testing_workflow
