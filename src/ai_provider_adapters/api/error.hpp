#pragma once
// The one error of the HTTP model API wire: a code and a one-sentence message.

#include <cstdint>
#include <string>
#include <utility>

namespace ai_provider_adapters::api::error {

// The class of a failure; the numeric value is the code's stable number (the codes have no
// text form).
enum class TransportErrorCode : std::uint8_t {
  Canceled = 0,
  Config = 1,
  Provider = 2,
  InvalidResponse = 3,
  Disconnected = 4,
  Timeout = 5,
};

// A wire failure. Its display form is the message alone.
struct TransportError {
  TransportErrorCode code = TransportErrorCode::Config;
  std::string message;

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// An error of `code` with `message`.
[[nodiscard]] inline TransportError make_transport_error(TransportErrorCode code,
                                                         std::string message) {
  return TransportError{code, std::move(message)};
}

}  // namespace ai_provider_adapters::api::error
