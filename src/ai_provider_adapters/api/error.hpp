#pragma once
// The one error of the HTTP model API wire: a code, a one-sentence message and the facts known
// when it happened (usage, response id, model, finish reason, HTTP status); the usage record a
// finished answer carries too; a provider error document's one-line text; the masking of the
// API key in texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/protocol.hpp"

namespace ai_provider_adapters::api::error {

// What replaces the API key in every text.
inline constexpr std::string_view kKeyMask = "***";
// The text of an error document that says nothing.
inline constexpr std::string_view kProviderErrorFallback = "provider error";
// Longest provider error text kept, in Unicode scalar values.
inline constexpr std::size_t kProviderTextLimit = 200;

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

// Token counts and cost of one answer, as the protocol named in `protocol` reported them.
struct UsageRecord {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cached_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> reasoning_tokens;
  std::optional<double> total_cost;
  std::optional<std::uint64_t> cost_in_usd_ticks;
  api::protocol::ApiProtocol protocol = api::protocol::ApiProtocol::ChatCompletions;

  // True when all eight values are absent: such a record counts as no usage at all.
  [[nodiscard]] bool empty() const;
  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

// A wire failure. Its display form is the message alone. Plain value.
struct TransportError {
  TransportErrorCode code = TransportErrorCode::Config;
  std::string message;
  std::optional<UsageRecord> usage;
  std::optional<std::string> response_id;
  std::optional<std::string> model;
  std::optional<std::string> finish_reason;
  std::optional<std::uint16_t> status;
  // Set only for time-outs: whether the time ran out while the response was being read.
  std::optional<bool> while_reading;

  // Masks every occurrence of `api_key` in the message (only there); an empty key changes
  // nothing.
  void redact(std::string_view api_key);
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// An error of `code` with `message` and no facts.
[[nodiscard]] inline TransportError make_transport_error(TransportErrorCode code,
                                                         std::string message) {
  TransportError out;
  out.code = code;
  out.message = std::move(message);
  return out;
}

// `text` with every occurrence of `api_key` replaced by kKeyMask; unchanged for an empty key.
[[nodiscard]] std::string redact_text(std::string_view text, std::string_view api_key);

// The one-line text of a provider's error document or error event: "code: message", or the
// message alone, trimmed and cut to kProviderTextLimit scalar values; kProviderErrorFallback
// when it says nothing.
[[nodiscard]] std::string provider_error_text(const nlohmann::json& value);

}  // namespace ai_provider_adapters::api::error
