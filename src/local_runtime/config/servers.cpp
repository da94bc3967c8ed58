#include "local_runtime/config/servers.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "orrery_protocol/hand/record_reader.hpp"

namespace local_runtime::config {
namespace {

namespace reader = orrery_protocol::hand::reader;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using orrery_protocol::hand::ReadError;
using orrery_protocol::hand::ReadResult;
using StringMap = std::map<std::string, std::string>;

constexpr std::array<std::string_view, 8> kStdioNames = {
    "transport", "executable", "args", "cwd", "env", "env_refs", "provides", "plugin"};
constexpr std::array<std::string_view, 6> kHttpNames = {"transport",   "url",      "headers",
                                                        "header_refs", "provides", "plugin"};
constexpr std::array<std::string_view, 3> kProvidedNames = {"tool", "description", "arguments"};
constexpr std::array<std::string_view, 8> kLspNames = {
    "executable", "args", "workspace_root", "language_id",
    "extensions", "env",  "env_refs",       "initialization_options"};

ReadResult<StringMap> read_string_map(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(reader::invalid_type(value, "a map"));
  }
  StringMap out;
  for (const auto& [key, member] : value.items()) {
    auto text = reader::read_string(member);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    out.emplace(key, std::move(*text));
  }
  return out;
}

ReadResult<std::optional<std::string>> read_optional_string(const Json* value) {
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>();
  }
  auto text = reader::read_string(*value);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  return std::optional<std::string>(std::move(*text));
}

ReadResult<McpProvided> read_provided(const Json& value) {
  auto fields = reader::Fields::open(value, "struct McpProvided", kProvidedNames);
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  McpProvided out;
  auto tool = fields->require(0);
  if (!tool) {
    return std::unexpected(std::move(tool.error()));
  }
  auto tool_text = reader::read_string(**tool);
  if (!tool_text) {
    return std::unexpected(std::move(tool_text.error()));
  }
  out.tool = std::move(*tool_text);
  auto description = read_optional_string(fields->get(1));
  if (!description) {
    return std::unexpected(std::move(description.error()));
  }
  out.description = std::move(*description);
  if (const Json* args = fields->get(2)) {
    auto list = reader::read_strings(*args);
    if (!list) {
      return std::unexpected(std::move(list.error()));
    }
    out.arguments = std::move(*list);
  }
  return out;
}

ReadResult<std::map<std::string, McpProvided>> read_provides(const Json* value) {
  std::map<std::string, McpProvided> out;
  if (value == nullptr) {
    return out;
  }
  if (!value->is_object()) {
    return std::unexpected(reader::invalid_type(*value, "a map"));
  }
  for (const auto& [key, member] : value->items()) {
    auto provided = read_provided(member);
    if (!provided) {
      return std::unexpected(std::move(provided.error()));
    }
    out.emplace(key, std::move(*provided));
  }
  return out;
}

// Reads the optional member at `index` into `out` with `read`; absent leaves `out` as it is.
template <typename T, typename Read>
std::optional<ReadError> read_into(const reader::Fields& fields,
                                   std::size_t index,
                                   T& out,
                                   Read read) {
  if (const Json* value = fields.get(index)) {
    auto got = read(*value);
    if (!got) {
      return std::move(got.error());
    }
    out = std::move(*got);
  }
  return std::nullopt;
}

ReadResult<std::string> required_string(const reader::Fields& fields, std::size_t index) {
  auto value = fields.require(index);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return reader::read_string(**value);
}

ReadResult<McpStdioConfig> read_stdio(const Json& value) {
  if (value.is_array()) {
    return std::unexpected(reader::invalid_type(value, "struct McpStdioConfig"));
  }
  auto fields = reader::Fields::open(value, "struct McpStdioConfig", kStdioNames);
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  McpStdioConfig out;
  if (const Json* transport = fields->get(0)) {
    auto text = reader::read_string(*transport);
    if (!text) {
      return std::unexpected(std::move(text.error()));
    }
    if (*text != kStdioTransport) {
      constexpr std::array<std::string_view, 1> kAccepted = {kStdioTransport};
      return std::unexpected(reader::unknown_variant(*text, kAccepted));
    }
  }
  auto executable = required_string(*fields, 1);
  if (!executable) {
    return std::unexpected(std::move(executable.error()));
  }
  out.executable = std::move(*executable);
  auto cwd = required_string(*fields, 3);
  if (!cwd) {
    return std::unexpected(std::move(cwd.error()));
  }
  out.cwd = std::move(*cwd);
  if (auto e = read_into(*fields, 2, out.args, reader::read_strings)) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = read_into(*fields, 4, out.env, read_string_map)) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = read_into(*fields, 5, out.env_refs, read_string_map)) {
    return std::unexpected(std::move(*e));
  }
  auto provides = read_provides(fields->get(6));
  if (!provides) {
    return std::unexpected(std::move(provides.error()));
  }
  out.provides = std::move(*provides);
  auto plugin = read_optional_string(fields->get(7));
  if (!plugin) {
    return std::unexpected(std::move(plugin.error()));
  }
  out.plugin = std::move(*plugin);
  return out;
}

ReadResult<McpHttpConfig> read_http(const Json& value) {
  if (value.is_array()) {
    return std::unexpected(reader::invalid_type(value, "struct McpHttpConfig"));
  }
  auto fields = reader::Fields::open(value, "struct McpHttpConfig", kHttpNames);
  if (!fields) {
    return std::unexpected(std::move(fields.error()));
  }
  McpHttpConfig out;
  auto transport = required_string(*fields, 0);
  if (!transport) {
    return std::unexpected(std::move(transport.error()));
  }
  if (*transport != kHttpMcpTransport) {
    constexpr std::array<std::string_view, 1> kAccepted = {kHttpMcpTransport};
    return std::unexpected(reader::unknown_variant(*transport, kAccepted));
  }
  auto url = required_string(*fields, 1);
  if (!url) {
    return std::unexpected(std::move(url.error()));
  }
  out.url = std::move(*url);
  if (auto e = read_into(*fields, 2, out.headers, read_string_map)) {
    return std::unexpected(std::move(*e));
  }
  if (auto e = read_into(*fields, 3, out.header_refs, read_string_map)) {
    return std::unexpected(std::move(*e));
  }
  auto provides = read_provides(fields->get(4));
  if (!provides) {
    return std::unexpected(std::move(provides.error()));
  }
  out.provides = std::move(*provides);
  auto plugin = read_optional_string(fields->get(5));
  if (!plugin) {
    return std::unexpected(std::move(plugin.error()));
  }
  out.plugin = std::move(*plugin);
  return out;
}

std::expected<std::string, std::string> path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!base::js::is_valid_utf8(bytes)) {
    return std::unexpected(std::string(kInvalidUtf8PathMessage));
  }
  return bytes;
}

OJson map_json(const StringMap& map) {
  OJson out = OJson::object();
  for (const auto& [key, value] : map) {
    out[key] = value;
  }
  return out;
}

OJson provides_json(const std::map<std::string, McpProvided>& provides) {
  OJson out = OJson::object();
  for (const auto& [key, provided] : provides) {
    OJson entry = OJson::object();
    entry["tool"] = provided.tool;
    if (provided.description) {
      entry["description"] = *provided.description;
    }
    if (!provided.arguments.empty()) {
      entry["arguments"] = provided.arguments;
    }
    out[key] = std::move(entry);
  }
  return out;
}

void write_tail(OJson& out,
                const std::map<std::string, McpProvided>& provides,
                const std::optional<std::string>& plugin) {
  if (!provides.empty()) {
    out["provides"] = provides_json(provides);
  }
  if (plugin) {
    out["plugin"] = *plugin;
  }
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  // Empty components come from trailing or doubled separators; they carry no meaning here.
  const auto skip_empty = [](std::filesystem::path::iterator& it,
                             const std::filesystem::path::iterator& end) {
    while (it != end && it->empty()) {
      ++it;
    }
  };
  while (true) {
    skip_empty(ia, a.end());
    skip_empty(ib, b.end());
    if (ia == a.end() || ib == b.end()) {
      return ia == a.end() && ib == b.end();
    }
    if (ia->native() != ib->native()) {
      return false;
    }
    ++ia;
    ++ib;
  }
}

bool operator==(const McpStdioConfig& a, const McpStdioConfig& b) {
  return same_path(a.executable, b.executable) && a.args == b.args && same_path(a.cwd, b.cwd) &&
         a.env == b.env && a.env_refs == b.env_refs && a.provides == b.provides &&
         a.plugin == b.plugin;
}

bool operator==(const LspServerConfig& a, const LspServerConfig& b) {
  return same_path(a.executable, b.executable) && same_path(a.workspace_root, b.workspace_root) &&
         a.args == b.args && a.language_id == b.language_id && a.extensions == b.extensions &&
         a.env == b.env && a.env_refs == b.env_refs &&
         a.initialization_options == b.initialization_options;
}

std::expected<McpServerConfig, std::string> read_mcp_server(const nlohmann::json& value) {
  if (auto stdio = read_stdio(value)) {
    return McpServerConfig(std::move(*stdio));
  }
  if (auto http = read_http(value)) {
    return McpServerConfig(std::move(*http));
  }
  return std::unexpected(std::string(kMcpNoVariantMessage));
}

std::expected<LspServerConfig, std::string> read_lsp_server(const nlohmann::json& value) {
  auto fields = reader::Fields::open(value, "struct LspServerConfig", kLspNames);
  if (!fields) {
    return std::unexpected(std::move(fields.error().message));
  }
  LspServerConfig out;
  const auto fail = [](ReadError e) { return std::unexpected(std::move(e.message)); };
  auto executable = required_string(*fields, 0);
  if (!executable) {
    return fail(std::move(executable.error()));
  }
  out.executable = std::move(*executable);
  auto root = required_string(*fields, 2);
  if (!root) {
    return fail(std::move(root.error()));
  }
  out.workspace_root = std::move(*root);
  auto language = required_string(*fields, 3);
  if (!language) {
    return fail(std::move(language.error()));
  }
  out.language_id = std::move(*language);
  auto extensions = fields->require(4);
  if (!extensions) {
    return fail(std::move(extensions.error()));
  }
  auto extension_list = reader::read_strings(**extensions);
  if (!extension_list) {
    return fail(std::move(extension_list.error()));
  }
  out.extensions = std::move(*extension_list);
  if (auto e = read_into(*fields, 1, out.args, reader::read_strings)) {
    return fail(std::move(*e));
  }
  if (auto e = read_into(*fields, 5, out.env, read_string_map)) {
    return fail(std::move(*e));
  }
  if (auto e = read_into(*fields, 6, out.env_refs, read_string_map)) {
    return fail(std::move(*e));
  }
  if (const Json* options = fields->get(7); options != nullptr && !options->is_null()) {
    out.initialization_options = JsonValue(*options);
  }
  return out;
}

std::expected<nlohmann::ordered_json, std::string> write_mcp_server(const McpServerConfig& server) {
  OJson out = OJson::object();
  if (const auto* stdio = std::get_if<McpStdioConfig>(&server)) {
    auto executable = path_text(stdio->executable);
    auto cwd = path_text(stdio->cwd);
    if (!executable || !cwd) {
      return std::unexpected(std::string(kInvalidUtf8PathMessage));
    }
    out["transport"] = kStdioTransport;
    out["executable"] = *executable;
    out["args"] = stdio->args;
    out["cwd"] = *cwd;
    out["env"] = map_json(stdio->env);
    out["env_refs"] = map_json(stdio->env_refs);
    write_tail(out, stdio->provides, stdio->plugin);
    return out;
  }
  const auto& http = std::get<McpHttpConfig>(server);
  out["transport"] = kHttpMcpTransport;
  out["url"] = http.url;
  out["headers"] = map_json(http.headers);
  out["header_refs"] = map_json(http.header_refs);
  write_tail(out, http.provides, http.plugin);
  return out;
}

std::expected<nlohmann::ordered_json, std::string> write_lsp_server(const LspServerConfig& server) {
  auto executable = path_text(server.executable);
  auto root = path_text(server.workspace_root);
  if (!executable || !root) {
    return std::unexpected(std::string(kInvalidUtf8PathMessage));
  }
  OJson out = OJson::object();
  out["executable"] = *executable;
  out["args"] = server.args;
  out["workspace_root"] = *root;
  out["language_id"] = server.language_id;
  out["extensions"] = server.extensions;
  out["env"] = map_json(server.env);
  out["env_refs"] = map_json(server.env_refs);
  out["initialization_options"] =
      server.initialization_options ? OJson(server.initialization_options->get()) : OJson();
  return out;
}

}  // namespace local_runtime::config
