#pragma once
// Base64 (RFC 4648): the standard alphabet with padding, the URL-safe alphabet without padding,
// and the two decoders (strict, and lenient for texts written by other tools). Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace base::base64 {

// `bytes` in the standard alphabet ("+/"), padded with "=" to a multiple of four.
[[nodiscard]] std::string encode(std::string_view bytes);

// `bytes` in the URL-safe alphabet ("-_"), without padding.
[[nodiscard]] std::string encode_url(std::string_view bytes);

// The bytes of a canonical standard-alphabet text: length a multiple of four, "=" only as the
// final one or two characters, unused bits zero. Nothing else is accepted (no white space, no
// URL-safe characters); otherwise nullopt.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

// The bytes of a text in either alphabet (both may be mixed), with ASCII white space anywhere
// ignored, padding optional and everything from the first "=" on ignored. Unused trailing bits
// are dropped. nullopt for any other character or a lone final symbol (which holds no byte).
[[nodiscard]] std::optional<std::string> decode_lenient(std::string_view text);

// The bytes Node's Buffer.from(text, "base64") gives: both alphabets at once, everything from the
// first "=" on ignored, every other character outside the alphabets skipped, leftover bits
// (fewer than 8) dropped. Never fails; n characters give at most 3n/4 bytes.
[[nodiscard]] std::string decode_node(std::string_view text);

}  // namespace base::base64
