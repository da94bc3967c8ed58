#pragma once
// The one error of the HTTP model API wire: a kind and a one-sentence message.

#include <cstdint>
#include <string>

namespace ai_provider_adapters::api::error {

// The class of a failure; the numeric value is the kind's stable code.
enum class TransportErrorKind : std::uint8_t {
  Canceled = 0,
  Config = 1,
  Provider = 2,
  InvalidResponse = 3,
  Disconnected = 4,
  Timeout = 5,
};

// A wire failure. Its display form is the message alone.
struct TransportError {
  TransportErrorKind kind = TransportErrorKind::Config;
  std::string message;

  // An error of `kind` with `message`.
  [[nodiscard]] static TransportError make(TransportErrorKind kind, std::string message) {
    return TransportError{kind, std::move(message)};
  }
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace ai_provider_adapters::api::error
