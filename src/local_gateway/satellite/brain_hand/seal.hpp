#pragma once
// The sealed pairing message "orrery.vuzed-avov-pairing-seal.v1": X25519 between a fresh Derod
// key and the Dezi's one-time key, HKDF-SHA-256 salted with the digest of the canonical
// authority text, and AES-256-GCM with that text as associated data, so the Cloud that relays
// the message can neither read it nor move it to another pairing. Pure functions of their
// arguments and the random source; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"

namespace base {
class Random;
}  // namespace base

namespace local_gateway::satellite::brain_hand::seal {

inline constexpr std::string_view kSealSchema = "orrery.vuzed-avov-pairing-seal.v1";
inline constexpr std::string_view kSealPrefix = "[vuzed-avov-pairing-seal] ";

// Thrown texts, written after `kSealPrefix`.
inline constexpr std::string_view kPairingRequired = "pairing string is required";
inline constexpr std::string_view kRecipientMismatch =
    "authority.handEphemeralPublicKey must be the exact recipient key";
inline constexpr std::string_view kPublicKeyForm =
    "X25519 public key must be 32 raw bytes in base64url";
inline constexpr std::string_view kPrivateKeyForm = "X25519 private key must be base64url";
inline constexpr std::string_view kSealedTooShort = "sealed pairing is too short to be well formed";
inline constexpr std::string_view kAuthenticationFailed =
    "sealed pairing failed authentication \u2014 key, ciphertext or authority facts do not match";
inline constexpr std::string_view kMissingFields = "authority is missing required field(s): ";
inline constexpr std::string_view kSchemaMustBe = "authority.schema must be ";
// Thrown texts without the prefix.
inline constexpr std::string_view kAuthorizationMissing = "authorization is missing";
inline constexpr std::string_view kAuthorizationInvalidPrefix = "authorization_invalid: ";
// Unsupported texts.
inline constexpr std::string_view kNoRandomness = "no system randomness";
inline constexpr std::string_view kPkcs8Unread =
    "a Dezi private key in a PKCS#8 form this gateway does not read";
inline constexpr std::string_view kKeyNotLoaded = "X25519 key could not be loaded";
inline constexpr std::string_view kPublicNotComputed = "X25519 public key could not be computed";
inline constexpr std::string_view kPeerRefused = "X25519 agreement refused the peer key";
inline constexpr std::string_view kAesRefused = "AES-GCM refused the input";

// Member names the seal reads or writes.
inline constexpr std::string_view kHandKeyMember = "handEphemeralPublicKey";
inline constexpr std::string_view kBrainKeyMember = "brainEphemeralPublicKey";
inline constexpr std::string_view kAuthorizationMember = "authorization";

// One authority member; an empty value is a property that is present but undefined.
struct AuthorityMember {
  std::string key;
  std::optional<base::js::JsValue> value;
};

// The facts both sides agreed to through the Cloud, as an ordered member list (keys may repeat;
// lookups take the first). Plain data.
struct Authority {
  std::vector<AuthorityMember> members;

  // The value of the first member named `key`; empty when there is none or it is undefined.
  [[nodiscard]] std::optional<base::js::JsValue> get(std::string_view key) const;
  // Whether a member named `key` exists (an undefined one counts).
  [[nodiscard]] bool has(std::string_view key) const;
  // A copy with the first `brainEphemeralPublicKey` member set to `value` (appended when none).
  [[nodiscard]] Authority with(base::js::JsValue value) const;
  // The members of an object value in property order.
  [[nodiscard]] static Authority from_object(const base::js::JsObject& object);
};

// A sealed pairing: the text and the Derod's ephemeral public key that travels beside it.
struct Sealed {
  std::string sealed;
  std::string brain_public_key;
};

// A Dezi key pair: 43-character base64url public key, 64-character base64url PKCS#8 private key.
struct HandKeyPair {
  std::string public_key;
  std::string private_key;
};

// Seals `pairing` to `recipient` (the Dezi public key the Derod received) under `authority`.
// Draws 32 bytes (the Derod key) and then 12 (the GCM nonce) from `random`.
[[nodiscard]] std::expected<Sealed, js::SealError> seal_pairing(
    std::string_view pairing,
    const std::optional<base::js::JsValue>& recipient,
    const Authority& authority,
    base::Random& random);

// Opens a sealed pairing with the Dezi's PKCS#8 private key text; gives the pairing string
// (ill-formed UTF-8 replaced by U+FFFD).
[[nodiscard]] std::expected<std::string, js::SealError> open_pairing(
    std::string_view sealed,
    std::string_view brain_public_key,
    std::string_view hand_private_key,
    const Authority& authority);

// `open_pairing` with the Derod key as a JavaScript value (absent: undefined).
[[nodiscard]] std::expected<std::string, js::SealError> open_pairing_value(
    std::string_view sealed,
    const std::optional<base::js::JsValue>& brain_public_key,
    std::string_view hand_private_key,
    const Authority& authority);

// A fresh Dezi key pair from 32 random bytes.
[[nodiscard]] std::expected<HandKeyPair, js::SealError> generate_hand_key_pair(
    base::Random& random);

// A 43-character base64url nonce of 32 random bytes.
[[nodiscard]] std::expected<std::string, js::SealError> generate_nonce(base::Random& random);

// Checks the authorization member, the required members and the schema, in that order.
[[nodiscard]] std::expected<void, js::SealError> assert_authority(const Authority& authority);

// The canonical text: members sorted by key in UTF-16 order (stably), each value canonical.
[[nodiscard]] std::string canonical_authority(const Authority& authority);

// The canonical text of one value: undefined and null "null", object members sorted by key in
// UTF-16 order, everything else as JSON.stringify writes it.
[[nodiscard]] std::string canonical_value(const std::optional<base::js::JsValue>& value);

}  // namespace local_gateway::satellite::brain_hand::seal
