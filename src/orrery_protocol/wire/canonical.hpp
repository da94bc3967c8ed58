#pragma once
// Canonical JSON text and HMAC-SHA256 signatures of the remote tool envelopes. Both ends of a
// lease produce the same text byte for byte from the same value, whatever member order they read.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/error.hpp"

namespace orrery_protocol::wire {

// Top-level member left out of the signed body.
inline constexpr std::string_view kSigKey = "sig";
// Smallest accepted per-lease secret, in UTF-8 bytes.
inline constexpr std::size_t kMinSecretBytes = 32;
inline constexpr std::string_view kEnvelopeNotObjectMessage = "envelope must be an object";
inline constexpr std::string_view kSecretTooShortMessage =
    "remote tool channel requires a per-lease secret of at least 32 chars";

// Canonical text of a value: no white space, object keys in UTF-8 byte order, integers in
// decimal, floats in their shortest round-trip digits (whole floats end in ".0"; outside 1e-5 to
// 1e16 exponent form with an explicit sign, 1e+16). Strings are escaped minimally and written as
// UTF-8. Never fails. Thread-safe.
[[nodiscard]] std::string canonical_json(const nlohmann::json& value);
// Appends the canonical text of `value` to `out`.
void append_canonical_json(std::string& out, const nlohmann::json& value);

// Canonical text of an envelope without its top-level "sig" member. Fails with
// `envelope_invalid` when the value is not an object.
[[nodiscard]] std::expected<std::string, WireError> signed_body(const nlohmann::json& envelope);

// HMAC-SHA256 of `text` under `secret` as 64 lowercase hex digits. Fails with `secret_invalid`
// when the secret is shorter than 32 bytes.
[[nodiscard]] std::expected<std::string, WireError> hmac_hex(std::string_view secret,
                                                             std::string_view text);

// `hmac_hex` of `signed_body` of the envelope; the envelope is examined before the secret.
[[nodiscard]] std::expected<std::string, WireError> sign_envelope(std::string_view secret,
                                                                  const nlohmann::json& envelope);

// True when both texts have the same length and the same bytes. When the lengths are equal every
// byte is examined (constant time) before deciding.
[[nodiscard]] bool signatures_equal(std::string_view expected, std::string_view given);

}  // namespace orrery_protocol::wire
