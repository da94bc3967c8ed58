#include "local_runtime/random_id.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace local_runtime {

std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Without randomness no identifier can be trusted to be unique; this is not recoverable.
    std::abort();
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      hex.push_back('-');
    }
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

}  // namespace local_runtime
