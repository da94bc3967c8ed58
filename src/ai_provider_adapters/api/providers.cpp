#include "ai_provider_adapters/api/providers.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_provider_adapters/catalog.hpp"

namespace ai_provider_adapters::api::providers {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
    {"zhipu", "glm"},
    {"gemini", "google"},
    {"alibaba", "qwen"},
    {"moonshot", "kimi"},
    {"kimi-code", "kimi"},
}};
// The id whose default endpoint is that of another connection.
constexpr std::string_view kMoonshotAlias = "moonshot";
constexpr std::string_view kMoonshotConnection = "kimi-api";

constexpr std::array<std::string_view, 6> kProviderKeys = {"id",       "label",  "protocol",
                                                           "endpoint", "models", "verification"};

bool provider_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The first key given twice in any object of `text`, found while parsing.
struct DuplicateKeyWatch {
  std::vector<std::set<std::string>> open;  // the keys of each object being read
  std::optional<std::string> duplicate;

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    (void)depth;
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  }
};

std::expected<ApiProvider, std::string> provider_from(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(std::string("invalid type: expected an API provider object"));
  }
  for (const auto key : kProviderKeys) {
    if (!value.contains(key)) {
      return std::unexpected(fmt::format("missing field `{}`", key));
    }
  }
  ApiProvider out;
  const auto text = [&value](std::string_view key,
                             std::string& into) -> std::optional<std::string> {
    const Json& field = value.at(key);
    if (!field.is_string()) {
      return fmt::format("invalid type for `{}`: expected a string", key);
    }
    into = field.get<std::string>();
    return std::nullopt;
  };
  std::string protocol_text;
  for (const auto& [key, into] :
       {std::pair{"id", &out.id}, std::pair{"label", &out.label},
        std::pair{"protocol", &protocol_text}, std::pair{"endpoint", &out.endpoint},
        std::pair{"verification", &out.verification}}) {
    if (auto failed = text(key, *into)) {
      return std::unexpected(std::move(*failed));
    }
  }
  const auto protocol = protocol::protocol_from_name(protocol_text);
  if (!protocol) {
    return std::unexpected(fmt::format(
        "unknown variant `{}`, expected one of `chat_completions`, `responses`, `messages`",
        protocol_text));
  }
  out.protocol = *protocol;
  const Json& models = value.at("models");
  if (!models.is_array()) {
    return std::unexpected(std::string("invalid type for `models`: expected a sequence"));
  }
  for (const auto& model : models) {
    if (!model.is_string()) {
      return std::unexpected(std::string("invalid type for `models`: expected a string"));
    }
    out.models.push_back(model.get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<void, error::TransportError> ApiProvider::validate_model(
    std::string_view model) const {
  if (provider_blank(model)) {
    return std::unexpected(error::make_transport_error(error::TransportErrorCode::Config,
                                                       std::string(kExplicitModelRequired)));
  }
  return {};
}

Json ApiProvider::to_json() const {
  return Json{{"id", id},
              {"label", label},
              {"protocol", protocol::protocol_name(protocol)},
              {"endpoint", endpoint},
              {"models", models},
              {"verification", verification}};
}

std::expected<std::vector<ApiProvider>, std::string> read_api_providers(
    std::string_view json_text) {
  DuplicateKeyWatch watch;
  const Json value = Json::parse(
      json_text,
      [&watch](int depth, Json::parse_event_t event, Json& parsed) {
        return watch(depth, event, parsed);
      },
      false);
  if (value.is_discarded()) {
    return std::unexpected(std::string("not a JSON document"));
  }
  if (watch.duplicate) {
    return std::unexpected(fmt::format("duplicate field `{}`", *watch.duplicate));
  }
  if (!value.is_array()) {
    return std::unexpected(std::string("invalid type: expected a sequence of API providers"));
  }
  std::vector<ApiProvider> out;
  for (const auto& entry : value) {
    auto provider = provider_from(entry);
    if (!provider) {
      return std::unexpected(std::move(provider.error()));
    }
    out.push_back(std::move(*provider));
  }
  return out;
}

std::vector<ApiProvider> api_providers() {
  auto read = read_api_providers(catalog::builtin_vendor_catalog());
  if (!read) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(kBundledProvidersDefect.size()),
                 kBundledProvidersDefect.data(), read.error().c_str());
    std::abort();
  }
  return std::move(*read);
}

Json api_providers_json() {
  Json out = Json::array();
  for (const auto& provider : api_providers()) {
    out.push_back(provider.to_json());
  }
  return out;
}

std::optional<std::string> api_catalog_id(std::string_view id) {
  for (const auto& [alias, target] : kAliases) {
    if (id == alias) {
      id = target;
      break;
    }
  }
  for (const auto& vendor : catalog::vendor_catalog_tree()) {
    if (!vendor.is_object()) {
      continue;
    }
    const auto vendor_id = vendor.find("id");
    if (vendor_id == vendor.end() || !vendor_id->is_string()) {
      continue;
    }
    bool matches = vendor_id->get_ref<const std::string&>() == id;
    for (const auto& connection : vendor.value("technicalConnections", Json::array())) {
      if (matches) {
        break;
      }
      const auto connection_id = connection.is_object() ? connection.find("id") : connection.end();
      matches = connection.is_object() && connection_id != connection.end() &&
                connection_id->is_string() && connection_id->get_ref<const std::string&>() == id;
    }
    if (matches) {
      return vendor_id->get<std::string>();
    }
  }
  return std::nullopt;
}

std::expected<ApiProvider, error::TransportError> api_provider(std::string_view name) {
  const std::string id = api_catalog_id(name).value_or(std::string(name));
  for (auto& provider : api_providers()) {
    if (provider.id != id) {
      continue;
    }
    const std::string_view endpoint_key = name == kMoonshotAlias ? kMoonshotConnection : name;
    if (auto endpoint = catalog::default_endpoint(endpoint_key)) {
      provider.endpoint = std::move(*endpoint);
    }
    return std::move(provider);
  }
  return std::unexpected(
      error::make_transport_error(error::TransportErrorCode::InvalidResponse,
                                  std::string(kUnsupportedProviderPrefix) + std::string(name)));
}

}  // namespace ai_provider_adapters::api::providers
