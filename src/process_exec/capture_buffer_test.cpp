#include "process_exec/capture_buffer.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "process_exec/utf8_scan.hpp"

namespace process_exec {
namespace {

// The validity rule read straight from its definition: parse from the cursor to the end.
bool reference_utf8(std::string_view bytes, std::size_t cursor, bool allow_incomplete_end) {
  for (std::size_t p = std::min(cursor, bytes.size()); p < bytes.size();) {
    const CharScan scan = scan_char(bytes, p);
    if (scan.kind == CharKind::Invalid) {
      return false;
    }
    if (scan.kind == CharKind::Incomplete) {
      return allow_incomplete_end;
    }
    p += scan.length;
  }
  return true;
}

// Pieces that exercise every class of sequence: ASCII, two-, three- and four-byte characters,
// invalid bytes and maximal subparts, and the first bytes of characters cut short.
const std::vector<std::string> kPieces = {
    "a", "xyz\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xC0",
    "\xE0\x80", "\xED\xA0\x80", "\xF4\x90", "\xC3", "\xE2\x82", "\xF0\x9F\x98"};

// Appends random pieces in random chunks to captures with small blocks, so sequences straddle
// block edges, and checks every read against the same read of one contiguous string.
TEST(CaptureBuffer, AgreesWithContiguousBytes) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::size_t block = 1 + rng() % 9;
    SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(block));
    CaptureBuffer capture(block);
    std::string all;
    std::string pending;
    for (int i = 0; i < 40; ++i) {
      pending += kPieces[rng() % kPieces.size()];
      const std::size_t cut = rng() % (pending.size() + 1);
      capture.append(std::string_view(pending).substr(0, cut), std::nullopt);
      all += pending.substr(0, cut);
      pending.erase(0, cut);
      ASSERT_EQ(capture.size(), all.size());

      const std::size_t cursor = rng() % (all.size() + 2);
      const std::size_t limit = rng() % 4 == 0 ? kNoLimit : rng() % 12;
      const bool final = rng() % 2 == 0;
      const DecodedPart want = decode_bounded(all, cursor, limit, final);
      const DecodedPart got = capture.decode(cursor, limit, final);
      EXPECT_EQ(got.text, want.text) << "cursor " << cursor << " limit " << limit;
      EXPECT_EQ(got.position, want.position);
      EXPECT_EQ(got.truncated, want.truncated);

      const bool allow = rng() % 2 == 0;
      EXPECT_EQ(capture.utf8_from(cursor, allow), reference_utf8(all, cursor, allow))
          << "cursor " << cursor;

      std::size_t position = 0;
      bool truncated = false;
      const std::string encoded = capture.base64_from(cursor, limit, position, truncated);
      const std::size_t s = std::min(cursor, all.size());
      const std::size_t e = limit >= all.size() - s ? all.size() : s + limit;
      EXPECT_EQ(encoded, base::base64::encode(std::string_view(all).substr(s, e - s)));
      EXPECT_EQ(position, e);
      EXPECT_EQ(truncated, e < all.size());
    }
    EXPECT_EQ(capture.str(), all);
  }
}

TEST(CaptureBuffer, KeepsTheHeadUnderTheLimit) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> chunks;
    std::optional<std::size_t> limit;
    std::vector<std::size_t> kept;
    std::string_view held;
  };
  const Case cases[] = {
      {"no limit", {"abc", "de"}, std::nullopt, {3, 2}, "abcde"},
      {"cut inside a chunk", {"abc", "def"}, 4, {3, 1}, "abcd"},
      {"full before the chunk", {"abcd", "ef"}, 4, {4, 0}, "abcd"},
      {"zero limit", {"abc"}, 0, {0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureBuffer capture(3);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(capture.append(c.chunks[i], c.limit), c.kept[i]);
    }
    EXPECT_EQ(capture.str(), c.held);
  }
}

}  // namespace
}  // namespace process_exec
