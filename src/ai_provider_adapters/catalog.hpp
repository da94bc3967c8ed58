#pragma once
// The built-in vendor catalog of the HTTP model APIs and the agent programs (compiled into the
// program; host names are data there), and the connection catalog built from it once per
// process, which gives every technical connection its default base URL.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ai_provider_adapters::catalog {

// What the program says when it stops because its own built-in text does not read: a defect of
// the build, never of input.
inline constexpr std::string_view kBundledCatalogDefect = "bundled vendor catalog";

// The built-in catalog: a pretty-printed JSON array of vendor objects. Fixed at build time.
[[nodiscard]] std::string_view builtin_vendor_catalog();

// The built-in catalog read into a JSON tree (afresh on every call). Stops the program with
// kBundledCatalogDefect when the text does not read.
[[nodiscard]] nlohmann::json vendor_catalog_tree();

// Builds the connection catalog: {"connections": every technical connection of every vendor
// in document order, an API connection's "api" given "baseUrl", "nativeBaseUrl" and "protocol"
// of its endpoint; "commonInstallDirs": the search folders of agent programs}.
[[nodiscard]] nlohmann::json connection_catalog();

// The connection catalog of this process, built by the first caller (concurrent first callers
// wait for that one build) and unchanged afterwards; read without locking.
[[nodiscard]] const nlohmann::json& cached_connection_catalog();

// The default base URL of a vendor id (through its default API connection) or of a connection
// id; none for an unknown id or a CLI connection. Never fails.
[[nodiscard]] std::optional<std::string> default_endpoint(std::string_view id);

}  // namespace ai_provider_adapters::catalog
