// The effort, thinking, environment and request fields of one provider lane.

#include <fmt/format.h>

#include "base/js/string.hpp"
#include "orrery_client/worker/effort.hpp"

namespace orrery_client::worker::effort {

namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json();
}

json value_or_null(const std::optional<json>& value) {
  return value ? *value : json();
}

std::optional<json> configured(const std::optional<std::string>& text) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  return json(*text);
}

bool analysis_only(const json& packet) {
  const json::json_pointer pointer("/constraints/analysisOnly");
  if (!packet.is_object() || !packet.contains(pointer)) {
    return false;
  }
  const json& value = packet.at(pointer);
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    return number == number && number != 0;
  }
  if (value.is_string()) {
    return !value.get_ref<const std::string&>().empty();
  }
  return !value.is_null();
}

}  // namespace

std::expected<Launch, std::string> for_lane(const json& packet,
                                            const provider::BoundProvider& bound,
                                            std::string_view model,
                                            bool claude_model_allowed,
                                            const CatalogLoader& loader,
                                            bool session_plan) {
  const std::optional<json> configured_effort = configured(bound.effort);
  const std::optional<json> configured_thinking = configured(bound.thinking);
  const std::optional<json> option_effort = option(packet, "effort");
  const std::optional<json> requested = option_effort ? option_effort : configured_effort;
  const std::optional<json> option_thinking = option(packet, "thinking");
  const std::optional<json> thinking = option_thinking ? option_thinking : configured_thinking;
  std::optional<json> launch_effort = option_effort;
  if (!launch_effort) {
    launch_effort = analysis_only(packet) ? std::optional<json>(json("low")) : configured_effort;
  }

  Launch launch{bound, {}, std::nullopt, json(), json()};
  switch (bound.family) {
    case provider::ProviderFamily::Grok: {
      launch.provider.effort = grok_reasoning_effort(thinking, launch_effort);
      launch.effort = grok_reasoning_effort(thinking, requested);
      launch.thinking = launch.effort;
      break;
    }
    case provider::ProviderFamily::Kimi:
    case provider::ProviderFamily::Gemini:
      launch.effort = value_or_null(requested);
      launch.thinking = value_or_null(thinking);
      break;
    case provider::ProviderFamily::Codex: {
      auto applied = codex_applied_effort(launch_effort, model, loader);
      if (!applied) {
        return std::unexpected(std::move(applied.error()));
      }
      if (session_plan) {
        launch.provider.effort = *applied;
        launch.effort = text_or_null(*applied);
      } else {
        launch.provider.effort = applied->value_or("low");
        auto asked = codex_applied_effort(requested, model, loader);
        if (!asked) {
          return std::unexpected(std::move(asked.error()));
        }
        launch.effort = text_or_null(*asked);
      }
      launch.thinking = value_or_null(thinking);
      break;
    }
    case provider::ProviderFamily::Api: {
      std::string family;
      if (bound.api) {
        family = bound.api->provider.value_or(std::string(provider::kWireChatCompletions));
      }
      auto fields =
          api_wire::request_fields(family, model, api_wire::WireOptions::from_packet(packet));
      if (!fields) {
        return std::unexpected(std::move(fields.error()));
      }
      launch.effort = text_or_null(fields->effort);
      launch.thinking = text_or_null(fields->thinking);
      launch.wire_body = std::move(*fields);
      break;
    }
    case provider::ProviderFamily::Claude: {
      if (claude_model_allowed) {
        auto applied = claude_applied_effort(launch_effort, model, loader);
        if (!applied) {
          return std::unexpected(std::move(applied.error()));
        }
        launch.provider.effort = *applied;
        if (requested) {
          auto asked = claude_applied_effort(requested, model, loader);
          if (!asked) {
            return std::unexpected(std::move(asked.error()));
          }
          launch.effort = text_or_null(*asked);
        }
      } else {
        launch.provider.effort.reset();
      }
      launch.thinking = value_or_null(thinking);
      if (launch_effort) {
        launch.env.emplace_back(std::string(kDoerEffort), base::js::js_string(*launch_effort));
      }
      if (thinking) {
        launch.env.emplace_back(std::string(kDoerThinking), base::js::js_string(*thinking));
      }
      break;
    }
  }
  return launch;
}

}  // namespace orrery_client::worker::effort
