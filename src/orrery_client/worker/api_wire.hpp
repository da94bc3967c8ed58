#pragma once
// The request fields an API lane sends for an instruction: the packet's wire options and the
// fields a wire family takes from them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_client::worker::api_wire {

// The packet's wire options: "executionOptions"/"maxCompletionTokens" when greater than 0, and
// the truthy "thinking" and "effort" members, as JSON text. Plain value.
struct WireOptions {
  std::optional<double> max_completion_tokens;
  std::optional<std::string> thinking_json;
  std::optional<std::string> effort_json;

  [[nodiscard]] static WireOptions from_packet(const nlohmann::json& packet);
};

// The fields of one request: the thinking and effort texts and the body members, as compact
// JSON of an object. Plain value.
struct WireBody {
  std::optional<std::string> thinking;
  std::optional<std::string> effort;
  std::string fields_json = "{}";
};

// The request fields of `family` (a provider name or "chat_completions") for `model`.
[[nodiscard]] std::expected<WireBody, std::string> request_fields(std::string_view family,
                                                                  std::string_view model,
                                                                  const WireOptions& options);

}  // namespace orrery_client::worker::api_wire
