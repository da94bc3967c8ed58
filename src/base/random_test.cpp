#include "base/random.hpp"

#include <array>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "testing/fake_random.hpp"

namespace base {
namespace {

TEST(Uuid, VersionAndVariantBitsOverRandomBytes) {
  // The fake streams 00 01 02 ...: the version nibble replaces 0x06's high half, the variant
  // bits replace 0x08's top two.
  orrery_testing::FakeRandom random;
  EXPECT_EQ(uuid_v4(random), "00010203-0405-4607-8809-0a0b0c0d0e0f");
  orrery_testing::FakeRandom high(0xF0);
  EXPECT_EQ(uuid_v4_hex(high), "f0f1f2f3f4f546f7b8f9fafbfcfdfeff");
}

TEST(Uuid, SystemGeneratorGivesDistinctWellFormedIds) {
  const std::regex hyphenated(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::regex plain("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    const std::string id = uuid_v4(system_random());
    EXPECT_TRUE(std::regex_match(id, hyphenated)) << id;
    EXPECT_TRUE(std::regex_match(uuid_v4_hex(system_random()), plain));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 32u);
}

TEST(RandomHex, EmptyWhenTheGeneratorFails) {
  orrery_testing::FakeRandom random(0xAB);
  EXPECT_EQ(random_hex(random, 3), "abacad");
  EXPECT_EQ(random_hex(random, 0), "");
  random.set_failing(true);
  EXPECT_EQ(random_hex(random, 8), "");
}

TEST(SystemRandom, FillsLargeSpans) {
  std::array<std::uint8_t, 4096> bytes{};
  ASSERT_TRUE(system_random().fill(bytes));
  std::set<std::uint8_t> distinct(bytes.begin(), bytes.end());
  EXPECT_GT(distinct.size(), 128u);  // all zero (untouched) would be one value
}

TEST(UuidDeathTest, AbortsWhenTheGeneratorFails) {
  orrery_testing::FakeRandom random;
  random.set_failing(true);
  EXPECT_DEATH((void)uuid_v4(random), "random generator failed");
}

}  // namespace
}  // namespace base
