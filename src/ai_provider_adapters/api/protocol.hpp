#pragma once
// The three wire protocols of the HTTP model APIs and their JSON names.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ai_provider_adapters::api::protocol {

// The wire protocol of a provider's API, in declaration order: Chat Completions (and the vendors
// compatible with it), OpenAI Responses, Anthropic Messages.
enum class ApiProtocol : std::uint8_t { ChatCompletions, Responses, Messages };

// JSON names, indexed by the enumerator's value.
inline constexpr std::array<std::string_view, 3> kProtocolNames = {"chat_completions", "responses",
                                                                   "messages"};

// The JSON name of `protocol`.
[[nodiscard]] constexpr std::string_view protocol_name(ApiProtocol protocol) {
  return kProtocolNames[static_cast<std::size_t>(protocol)];
}

// The protocol a JSON name stands for; none for any other text (compared byte for byte).
[[nodiscard]] constexpr std::optional<ApiProtocol> protocol_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kProtocolNames.size(); ++i) {
    if (kProtocolNames[i] == name) {
      return static_cast<ApiProtocol>(i);
    }
  }
  return std::nullopt;
}

}  // namespace ai_provider_adapters::api::protocol
