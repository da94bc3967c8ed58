#pragma once
// The workflow stack's one fingerprint: SHA-256 of a value's RFC 8785 canonical JSON, written
// as "sha256:" and 64 lowercase hexadecimal digits. Members ordered by UTF-16 code units, every
// number through a double in JavaScript's form, non-finite numbers refused. Pure; any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/json_out.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::canonical {

inline constexpr std::string_view kDigestPrefix = "sha256:";
inline constexpr std::string_view kCanonicalizationFailed = "RFC 8785 canonicalization failed: ";
inline constexpr std::string_view kInvalidFloat = "invalid float value";

// The canonical writer's failure (one case: the writer's message).
struct CanonicalizationError {
  std::string message;  // the writer's message, e.g. "invalid float value"

  // "RFC 8785 canonicalization failed: " and the message.
  [[nodiscard]] std::string display() const;
  bool operator==(const CanonicalizationError&) const = default;
};

// Appends two lowercase hexadecimal digits per byte, high nibble first.
void append_lower_hex(std::string& text, std::span<const std::uint8_t> bytes);

// Calls `write` with an RFC 8785 writer and appends the canonical text to `out`.
[[nodiscard]] std::expected<void, CanonicalizationError> write_canonical(
    std::string& out,
    void (*write)(codec::JsonOut& out, const void* value),
    const void* value);

// The digest text of what `write` writes.
[[nodiscard]] std::expected<std::string, CanonicalizationError> canonical_sha256_of(
    void (*write)(codec::JsonOut& out, const void* value),
    const void* value);

// The digest text of a generic JSON value.
[[nodiscard]] std::expected<std::string, CanonicalizationError> canonical_sha256(
    const nlohmann::json& value);

// The canonical text of a generic JSON value.
[[nodiscard]] std::expected<std::string, CanonicalizationError> canonical_json(
    const nlohmann::json& value);

// The digest text of any value with a codec writer (records, preimages, documents).
template <typename T>
[[nodiscard]] std::expected<std::string, CanonicalizationError> canonical_sha256(const T& value) {
  return canonical_sha256_of(
      [](codec::JsonOut& out, const void* v) { codec::Codec<T>::write(out, *static_cast<const T*>(v)); },
      &value);
}

}  // namespace workflow_protocol::canonical
