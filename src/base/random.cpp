#include "base/random.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <openssl/rand.h>

namespace base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t b) {
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0xF]);
}

// 16 random bytes with the version (4) and RFC 4122 variant bits set.
std::array<std::uint8_t, 16> uuid_v4_bytes(Random& random) {
  std::array<std::uint8_t, 16> b{};
  if (!random.fill(b)) {
    // The generator fails only when the system has no entropy source; an id made without it
    // could collide, so nothing can go on.
    std::fputs("[base] random generator failed\n", stderr);
    std::abort();
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

}  // namespace

bool SystemRandom::fill(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length; fill in pieces so any span size is honoured.
  constexpr std::size_t kChunk = 1 << 30;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(kChunk, out.size() - done);
    if (RAND_bytes(out.data() + done, static_cast<int>(n)) != 1) {
      return false;
    }
    done += n;
  }
  return true;
}

Random& system_random() {
  static SystemRandom random;
  return random;
}

std::string uuid_v4(Random& random) {
  const auto b = uuid_v4_bytes(random);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    append_hex(out, b[i]);
  }
  return out;
}

std::string uuid_v4_hex(Random& random) {
  const auto b = uuid_v4_bytes(random);
  std::string out;
  out.reserve(32);
  for (std::uint8_t x : b) {
    append_hex(out, x);
  }
  return out;
}

std::string random_hex(Random& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (!random.fill(bytes)) {
    return {};
  }
  std::string out;
  out.reserve(2 * count);
  for (std::uint8_t x : bytes) {
    append_hex(out, x);
  }
  return out;
}

}  // namespace base
