#pragma once
// SHA-256 of bytes as lower-case hexadecimal text: the digest every content id, file digest and
// fingerprint of the program is written as. Pure, thread-safe.

#include <string>
#include <string_view>

namespace base {

// The 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace base
