#include "task_store/keys.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace task_store::keys {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

bool in_range(const Range& range, const std::string& key) {
  return range.low <= key && key <= range.high;
}

TEST(Keys, ByteOrderIsValueOrder) {
  // Each list is in ascending value order; the keys must sort the same way.
  const std::vector<std::string> texts = {
      text(""),   text(std::string("\0", 1)),   text("A"),   text("a"),
      text("ab"), text(std::string("ab\0", 3)), text("abc"), text("b")};
  const std::vector<std::string> numbers = {
      text_number("t", kMin), text_number("t", -256), text_number("t", -1),
      text_number("t", 0),    text_number("t", 1),    text_number("t", 255),
      text_number("t", 256),  text_number("t", kMax), text_number("t0", kMin)};
  const std::vector<std::string> pairs = {text_text("a", ""), text_text("a", "z"),
                                          text_text("ab", ""), text_text("b", "a")};
  for (const auto* list : {&texts, &numbers, &pairs}) {
    for (std::size_t i = 1; i < list->size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LT((*list)[i - 1], (*list)[i]);
    }
  }
}

TEST(Keys, RangeHoldsOnlyItsOwnId) {
  const Range ab = all_numbers_of("ab");
  EXPECT_TRUE(in_range(ab, text_number("ab", kMin)));
  EXPECT_TRUE(in_range(ab, text_number("ab", 0)));
  EXPECT_TRUE(in_range(ab, text_number("ab", kMax)));
  EXPECT_FALSE(in_range(ab, text_number("abc", 1)));
  EXPECT_FALSE(in_range(ab, text_number("a", kMax)));
  EXPECT_FALSE(in_range(ab, text_number(std::string("ab\0", 3), 1)));
  EXPECT_FALSE(in_range(all_numbers_of(""), text_number("a", kMin)));
}

TEST(Keys, NumbersRoundTrip) {
  for (const std::int64_t n : {kMin, std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, kMax}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(number_of(text_number("x", n)), n);
    EXPECT_EQ(decode_i64(encode_i64(n)), n);
  }
  EXPECT_EQ(decode_i64("1234567"), std::nullopt);
  EXPECT_EQ(number_of("short"), std::nullopt);
}

}  // namespace
}  // namespace task_store::keys
