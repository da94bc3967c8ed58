#pragma once
// Percent-encoding of texts placed inside URLs, as JavaScript's encodeURIComponent does it, its
// inverse decodeURIComponent, and the value of a hexadecimal digit, which URL, JSON and
// regular-expression escapes share.

#include <optional>
#include <string>
#include <string_view>

namespace base::js {

// encodeURIComponent: ASCII letters, digits and - _ . ! ~ * ' ( ) are copied; every other byte
// of the UTF-8 text becomes %XX with upper-case hexadecimal digits. Never fails.
[[nodiscard]] std::string encode_uri_component(std::string_view text);

// decodeURIComponent: each "%XX" escape is decoded ("+" stays "+"); escapes of bytes from 0x80
// must together form one valid UTF-8 character (no over-long form, surrogate or value above
// U+10FFFF). Nothing where JavaScript throws URIError. Other bytes are copied as they are.
[[nodiscard]] std::optional<std::string> decode_uri_component(std::string_view text);

// The value of `c` as a hexadecimal digit (0-9, a-f, A-F give 0 to 15); -1 for any other byte.
[[nodiscard]] int hex_digit_value(char c);

}  // namespace base::js
