#pragma once
// The HTTP request of a model API call: the request URL of a protocol and the JSON body built
// from a provider-neutral request, after checking its tool-call history, its images and the
// Messages output limit, with the caller's extra body fields merged last.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai_provider_adapters/api/error.hpp"
#include "ai_provider_adapters/api/protocol.hpp"
#include "ai_provider_adapters/api/wire/request.hpp"

namespace ai_provider_adapters::api::wire {

inline constexpr std::string_view kToolResultMissingId =
    "tool result is missing its formal tool_call_id";
inline constexpr std::string_view kToolResultUnmatched =
    "tool result tool_call_id has no unmatched preceding assistant call";
inline constexpr std::string_view kToolCallIdentity =
    "assistant tool call has missing or duplicate identity";
inline constexpr std::string_view kUnsupportedImageFormat =
    "unsupported image MIME type {}; protocol encoding is not a vision claim";
inline constexpr std::string_view kMessagesMaxTokensRequired =
    "Messages requires caller-supplied max_tokens; refusing a product default";
inline constexpr std::string_view kToolCallUnanswered =
    "assistant tool call has no corresponding tool result";
inline constexpr std::string_view kBodyNotObject = "protocol body is not an object";
inline constexpr std::string_view kExtraConflictsFormat =
    "extra_body {0} conflicts with the formal {0}";
inline constexpr std::string_view kExtraInexpressibleFormat =
    "extra_body {} cannot be expressed on this protocol";
inline constexpr std::string_view kExtraStoreConflict =
    "extra_body store conflicts with the protocol store flag";
inline constexpr std::string_view kExtraMaxTokensConflict =
    "extra_body max_tokens conflicts with the formal messages_max_tokens";
inline constexpr std::string_view kExtraToolChoiceWithoutTools =
    "extra_body tool_choice cannot be expressed without tools";
// The text part that introduces the images a tool returned (Chat Completions), before the id.
inline constexpr std::string_view kToolImagesPrefix = "Images returned by tool call ";

// The request URL: the trimmed endpoint without trailing "/", then "/" and the protocol's path
// ("chat/completions", "responses", "messages") unless it already ends with them. Never fails.
[[nodiscard]] std::string protocol_url(std::string_view endpoint, protocol::ApiProtocol protocol);

// The JSON body (an object) of `request` on its protocol, or a config refusal; nothing is sent
// and the request is unchanged on refusal.
[[nodiscard]] std::expected<nlohmann::json, error::TransportError> structured_body(
    const StructuredCompletionRequest& request);

// The body before the extra fields are merged (used by structured_body).
[[nodiscard]] std::expected<nlohmann::json, error::TransportError> structured_base_body(
    const StructuredCompletionRequest& request, protocol::ApiProtocol protocol);

// The "content" value of a message: its text as a string, or with images an array of a text
// part and one image part per image.
[[nodiscard]] nlohmann::json text_content(const ApiMessage& message,
                                          protocol::ApiProtocol protocol);

// The JSON part of one image (Base64 of its bytes) on `protocol`.
[[nodiscard]] nlohmann::json image_content(const ImagePart& image, protocol::ApiProtocol protocol);

// JSON equality that tells an integer from a floating-point number (1 differs from 1.0), as
// the body merge compares values.
[[nodiscard]] bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace ai_provider_adapters::api::wire
