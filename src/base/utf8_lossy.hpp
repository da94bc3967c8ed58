#pragma once
// Lossy UTF-8 decoding as Node's and the WHATWG decoder do it: each maximal ill-formed subpart
// becomes one U+FFFD. Stateless.

#include <string>
#include <string_view>

namespace base::utf8_lossy {

// `bytes` as well-formed UTF-8: valid sequences kept, each maximal ill-formed subpart (the
// longest prefix of a valid sequence, or one stray byte) replaced by U+FFFD.
[[nodiscard]] std::string decode(std::string_view bytes);

}  // namespace base::utf8_lossy
