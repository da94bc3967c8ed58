#include "workspace_fs/search/literal_finder.hpp"

#include <string.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace workspace_fs::search {
namespace {

// Rank of each byte value by how often it occurs in C, C++ and Python sources, headers and
// plain-text documentation (0 = rarest, 255 = most common), measured once on such a mix.
// Only the order matters: a wrong guess costs speed, never a result.
constexpr std::array<std::uint8_t, 256> kByteRank = {
    0,   1,   2,   3,   4,   5,   6,   7,   8,   182, 245, 9,   70,  74,  10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  48,  20,  21,  22,  23,  24,  25,  26,  255, 167, 196, 202, 158, 160,
    187, 186, 230, 231, 222, 170, 240, 210, 212, 235, 217, 224, 211, 204, 197, 198, 193, 189, 191,
    194, 236, 208, 214, 205, 215, 159, 168, 226, 203, 216, 201, 227, 195, 190, 181, 225, 166, 180,
    213, 199, 218, 228, 221, 169, 219, 233, 234, 192, 185, 171, 188, 175, 164, 178, 174, 177, 157,
    251, 173, 249, 220, 244, 241, 254, 237, 223, 232, 248, 176, 207, 243, 239, 250, 247, 242, 172,
    246, 252, 253, 238, 209, 200, 206, 229, 179, 184, 165, 183, 161, 27,  152, 140, 135, 122, 104,
    93,  101, 138, 134, 108, 80,  76,  103, 95,  85,  143, 120, 132, 105, 113, 147, 115, 144, 90,
    116, 141, 112, 89,  137, 131, 84,  153, 162, 127, 87,  114, 128, 97,  102, 125, 106, 148, 79,
    139, 82,  96,  100, 81,  121, 119, 118, 111, 123, 117, 133, 98,  150, 136, 110, 109, 130, 129,
    126, 107, 28,  29,  163, 154, 77,  92,  58,  56,  61,  65,  62,  53,  64,  51,  146, 124, 155,
    145, 59,  57,  54,  60,  94,  142, 91,  88,  55,  52,  30,  31,  32,  33,  149, 86,  156, 83,
    69,  78,  75,  73,  72,  71,  68,  67,  66,  63,  34,  99,  151, 35,  36,  49,  46,  37,  47,
    38,  39,  40,  45,  41,  42,  50,  43,  44,
};

// Candidates that fail the check, and the bytes per failure below which memchr gives way.
constexpr std::size_t kMinFailures = 16;
constexpr std::size_t kBytesPerFailure = 32;

std::size_t memmem_from(std::string_view text, std::size_t from, std::string_view needle) {
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

LiteralFinder::LiteralFinder(std::string needle) : needle_(std::move(needle)) {
  const auto rank = [&](std::size_t i) {
    return kByteRank[static_cast<unsigned char>(needle_[i])];
  };
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    if (rank(i) < rank(rare1_)) {
      rare1_ = i;
    }
  }
  rare2_ = rare1_ == 0 && needle_.size() > 1 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i) {
    if (i != rare1_ && rank(i) < rank(rare2_)) {
      rare2_ = i;
    }
  }
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
  const std::size_t n = needle_.size();
  if (n == 0 || from > text.size() || text.size() - from < n) {
    return std::string_view::npos;
  }
  const char* const base = text.data();
  const auto r1 = static_cast<unsigned char>(needle_[rare1_]);
  const char r2 = needle_[rare2_];
  // Places of the rarest byte that leave room for the needle around them.
  std::size_t at = from + rare1_;
  const std::size_t stop = text.size() - n + rare1_ + 1;
  std::size_t failures = 0;
  while (at < stop) {
    const void* hit = std::memchr(base + at, r1, stop - at);
    if (hit == nullptr) {
      return std::string_view::npos;
    }
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    const std::size_t start = pos - rare1_;
    if (base[start + rare2_] == r2 && std::memcmp(base + start, needle_.data(), n) == 0) {
      return start;
    }
    at = pos + 1;
    if (++failures >= kMinFailures && at - from < failures * kBytesPerFailure) {
      return memmem_from(text, start + 1, needle_);
    }
  }
  return std::string_view::npos;
}

}  // namespace workspace_fs::search
