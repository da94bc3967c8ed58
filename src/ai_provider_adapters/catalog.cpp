#include "ai_provider_adapters/catalog.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

namespace ai_provider_adapters::catalog {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 14> kPosixInstallDirs = {"~/.local/bin",
                                                                "~/.npm-global/bin",
                                                                "~/.volta/bin",
                                                                "~/.bun/bin",
                                                                "~/.local/share/pnpm",
                                                                "~/Library/pnpm",
                                                                "~/.yarn/bin",
                                                                "~/.cargo/bin",
                                                                "~/n/bin",
                                                                "~/.local/share/mise/shims",
                                                                "~/.asdf/shims",
                                                                "/opt/homebrew/bin",
                                                                "/usr/local/bin",
                                                                "/usr/bin"};
constexpr std::array<std::string_view, 3> kWindowsInstallDirs = {
    "%APPDATA%/npm", "%USERPROFILE%/.local/bin", "%LOCALAPPDATA%/Microsoft/WinGet/Links"};

// The default API connection of each vendor id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kDefaultConnections = {{
    {"openai", "openai-api"},
    {"xai", "xai-api"},
    {"anthropic", "anthropic-api"},
    {"kimi", "kimi-code-api"},
    {"deepseek", "deepseek-api"},
    {"google", "gemini-api"},
    {"glm", "glm-api"},
    {"qwen", "qwen-api"},
    {"minimax", "minimax-api"},
}};

// The endpoint a vendor gives one of its connections: its own entry in the vendor's
// "connections" list for the vendor with several hosts, the vendor's "endpoint" otherwise.
Json connection_endpoint(const Json& vendor, const Json& connection_id) {
  if (vendor.value("id", Json()) == "kimi") {
    for (const auto& entry : vendor.value("connections", Json::array())) {
      if (entry.is_object() && entry.value("id", Json()) == connection_id) {
        return entry.value("endpoint", Json());
      }
    }
    return Json();
  }
  return vendor.value("endpoint", Json());
}

}  // namespace

Json vendor_catalog_tree() {
  Json tree = Json::parse(builtin_vendor_catalog(), nullptr, false);
  if (tree.is_discarded() || !tree.is_array()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kBundledCatalogDefect.size()),
                 kBundledCatalogDefect.data());
    std::abort();
  }
  return tree;
}

Json connection_catalog() {
  const Json vendors = vendor_catalog_tree();
  Json connections = Json::array();
  for (const auto& vendor : vendors) {
    if (!vendor.is_object()) {
      continue;
    }
    for (const auto& connection : vendor.value("technicalConnections", Json::array())) {
      Json copy = connection;
      if (copy.is_object() && copy.contains("api") && copy["api"].is_object()) {
        const Json endpoint = connection_endpoint(vendor, copy.value("id", Json()));
        copy["api"]["baseUrl"] = endpoint;
        copy["api"]["nativeBaseUrl"] = endpoint;
        copy["api"]["protocol"] = vendor.value("protocol", Json());
      }
      connections.push_back(std::move(copy));
    }
  }
  return Json{
      {"connections", std::move(connections)},
      {"commonInstallDirs", {{"posix", kPosixInstallDirs}, {"windows", kWindowsInstallDirs}}}};
}

const Json& cached_connection_catalog() {
  // A function-local static: its initialisation runs once, concurrent first callers wait.
  static const Json kCatalog = connection_catalog();
  return kCatalog;
}

std::optional<std::string> default_endpoint(std::string_view id) {
  std::string_view fallback;
  for (const auto& [vendor, connection] : kDefaultConnections) {
    if (vendor == id) {
      fallback = connection;
    }
  }
  for (const auto& entry : cached_connection_catalog()["connections"]) {
    const auto found = entry.find("id");
    if (found == entry.end() || !found->is_string()) {
      continue;
    }
    const auto& entry_id = found->get_ref<const std::string&>();
    if (entry_id != id && (fallback.empty() || entry_id != fallback)) {
      continue;
    }
    const auto api = entry.find("api");
    if (api == entry.end() || !api->is_object()) {
      return std::nullopt;
    }
    const auto base = api->find("baseUrl");
    if (base == api->end() || !base->is_string()) {
      return std::nullopt;
    }
    return base->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace ai_provider_adapters::catalog
