#pragma once
// The assembly of one streamed model API answer: each server-sent event's JSON data applied in
// turn (answer text, tool calls, reasoning, usage, ids, stop reasons), failures and protocol
// breaks refused as they arrive, and the whole answer checked when the stream ends.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/error.hpp"
#include "ai_provider_adapters/api/protocol.hpp"
#include "ai_provider_adapters/api/wire/request.hpp"
#include "orrery_protocol/wire/json_value.hpp"

namespace ai_provider_adapters::api::wire {

inline constexpr std::string_view kEventNotJson = "API SSE event is not JSON";
inline constexpr std::string_view kStreamFailedPrefix = "API stream failed: ";
inline constexpr std::string_view kCompletionStoppedPrefix = "API completion stopped with ";
inline constexpr std::string_view kResponsesStatusPrefix = "Responses completed with status ";
inline constexpr std::string_view kMessagesStoppedPrefix = "Messages stopped with ";
inline constexpr std::string_view kRefused = "API refused the request";
inline constexpr std::string_view kToolDeltaWithoutCall = "tool delta without a tool call";
inline constexpr std::string_view kFunctionCallMissingIndex =
    "function_call item missing output_index";
inline constexpr std::string_view kArgumentsMissingIdentity =
    "function arguments missing item identity";
inline constexpr std::string_view kArgumentsWithoutItem =
    "function arguments arrived without function item";
inline constexpr std::string_view kToolUseMissingIndex = "tool_use missing index";
inline constexpr std::string_view kToolDeltaMissingIndex = "tool delta missing index";
inline constexpr std::string_view kToolDeltaWithoutToolUse = "tool delta without tool_use";
inline constexpr std::string_view kEndedEarly = "API stream ended before its completion event";
inline constexpr std::string_view kCallIdentity = "API tool call has missing or duplicate identity";
inline constexpr std::string_view kArgumentsIncomplete =
    "API tool call arguments are not a complete JSON object";
inline constexpr std::string_view kArgumentsNotObject = "API tool arguments must be an object";
inline constexpr std::string_view kEmptyCompletion = "API returned an empty completion";

// A tool call while it streams in.
struct PartialToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  std::optional<orrery_protocol::wire::JsonValue> extra_content;
};

// The assembled answer. The text is as streamed (not trimmed).
struct CompletionResult {
  std::string text;
  std::vector<ApiToolCall> tool_calls;
  std::optional<error::UsageRecord> usage;
  std::optional<std::string> reasoning;
  std::optional<std::string> model;
  std::optional<std::string> response_id;
  std::optional<std::string> finish_reason;
  std::optional<std::uint16_t> status;
};

// One exchange's answer, filled event by event. Errors of kind provider, and every error of
// finish(), carry the stream's facts; the invalid_response errors of event() carry none (the
// exchange adds them). Confined to the exchange's task.
class CompletionStream {
public:
  CompletionStream() = default;

  // Applies the data of one event (one JSON document; "[DONE]" on Chat Completions).
  [[nodiscard]] std::expected<void, error::TransportError> event(protocol::ApiProtocol protocol,
                                                                 std::string_view data);
  // Takes identifiers, usage, reasoning and the finish reason from one parsed event or
  // document.
  void observe(protocol::ApiProtocol protocol, const nlohmann::json& value);
  // Merges a usage object read with the field names of `protocol`.
  void absorb(protocol::ApiProtocol protocol, const nlohmann::json& usage);
  // Consumes the stream: the result, or the first failed check.
  [[nodiscard]] std::expected<CompletionResult, error::TransportError> finish() &&;
  // A provider error carrying the stream's facts, with `message` (kRefused by default).
  [[nodiscard]] error::TransportError snapshot_error(
      std::string message = std::string(kRefused)) const;

  // The answer text so far.
  [[nodiscard]] const std::string& text() const { return text_; }
  // Whether the protocol's completion event has been seen.
  [[nodiscard]] bool done() const { return done_; }
  // Sets the HTTP status of the response (before the first event).
  void set_status(std::uint16_t status) { status_ = status; }
  [[nodiscard]] std::optional<std::uint16_t> status() const { return status_; }
  [[nodiscard]] const std::optional<error::UsageRecord>& usage() const { return usage_; }
  [[nodiscard]] const std::optional<std::string>& response_id() const { return response_id_; }
  [[nodiscard]] const std::optional<std::string>& model() const { return model_; }
  [[nodiscard]] const std::optional<std::string>& finish_reason() const { return finish_reason_; }

private:
  using Json = nlohmann::json;
  [[nodiscard]] std::expected<void, error::TransportError> chat_event(const Json& value,
                                                                      std::string& piece);
  [[nodiscard]] std::expected<void, error::TransportError> responses_event(const Json& value,
                                                                           std::string_view type,
                                                                           std::string& piece);
  [[nodiscard]] std::expected<void, error::TransportError> messages_event(const Json& value,
                                                                          std::string_view type,
                                                                          std::string& piece);
  [[nodiscard]] error::TransportError with_facts(error::TransportErrorCode code,
                                                 std::string message) const;

  std::optional<error::UsageRecord> usage_;
  std::string text_;
  std::optional<std::string> reasoning_;
  std::optional<std::string> model_;
  std::optional<std::string> response_id_;
  std::optional<std::string> finish_reason_;
  std::map<std::string, std::uint64_t, std::less<>> items_;  // Responses item id -> index
  std::map<std::uint64_t, PartialToolCall> calls_;
  std::optional<std::uint16_t> status_;
  bool done_ = false;
};

}  // namespace ai_provider_adapters::api::wire
