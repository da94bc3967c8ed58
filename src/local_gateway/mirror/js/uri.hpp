#pragma once
// Percent-encoding of texts placed inside URLs, as JavaScript's encodeURIComponent does it.

#include <string>
#include <string_view>

namespace local_gateway::mirror::js {

// encodeURIComponent: ASCII letters, digits and - _ . ! ~ * ' ( ) are copied; every other byte
// of the UTF-8 text becomes %XX with upper-case hexadecimal digits. Never fails.
[[nodiscard]] std::string encode_uri_component(std::string_view text);

}  // namespace local_gateway::mirror::js
