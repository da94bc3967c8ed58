#include "local_runtime/config/servers.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace local_runtime::config {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using StringMap = std::map<std::string, std::string>;

namespace codec = workflow_protocol::codec;

template <auto M>
using MemberRecord = typename codec::detail::MemberOf<M>::Record;

// A path member, given as a string.
template <auto M>
codec::Status read_path(codec::Source& in, void* record) {
  std::string text;
  if (auto s = codec::Codec<std::string>::read(in, text); !s) {
    return s;
  }
  static_cast<MemberRecord<M>*>(record)->*M = std::move(text);
  return {};
}

// A map member ("a map"); a key given twice is refused where the repetition stands.
template <auto M>
codec::Status read_map(codec::Source& in, void* record) {
  auto& out = static_cast<MemberRecord<M>*>(record)->*M;
  using Value = typename std::remove_reference_t<decltype(out)>::mapped_type;
  out.clear();
  return codec::read_named_entries(
      in, out, [](codec::Source& src, Value& value) { return codec::Codec<Value>::read(src, value); });
}

// The transport tag of an entry: a string that must name `Transport`.
template <const std::string_view& Transport>
codec::Status read_transport(codec::Source& in, void* /*record*/) {
  std::string text;
  if (auto s = codec::Codec<std::string>::read(in, text); !s) {
    return s;
  }
  if (text != Transport) {
    const std::array<std::string_view, 1> accepted = {Transport};
    return std::unexpected(codec::unknown_variant(text, accepted));
  }
  return {};
}

codec::Status read_initialization_options(codec::Source& in, void* record) {
  auto tree = codec::read_nullable_tree_refusing_repeats(in);
  if (!tree) {
    return std::unexpected(std::move(tree.error()));
  }
  auto& out = static_cast<LspServerConfig*>(record)->initialization_options;
  out.reset();
  if (*tree) {
    out = JsonValue(std::move(**tree));
  }
  return {};
}

// The entries are written by their own writers below; the tables only read.
void write_entry_unchanged(codec::JsonOut& /*out*/,
                           std::string_view /*key*/,
                           const void* /*record*/) {}

template <typename T>
std::expected<T, std::string> read_entry(const Json& value) {
  auto out = codec::read_tree<T>(value);
  if (!out) {
    return std::unexpected(out.error().text());
  }
  return std::move(*out);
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
}  // namespace local_runtime::config

namespace workflow_protocol::codec {

// The server entries refuse keys they do not know.
template <>
struct RecordTraits<local_runtime::config::McpProvided> {
  static const RecordOps& ops() {
    using R = local_runtime::config::McpProvided;
    static constexpr FieldOps kFields[] = {
        field<&R::tool>("tool"),
        field<&R::description>("description"),
        field<&R::arguments>("arguments", Presence::Defaulted),
    };
    static const RecordOps kOps = record_ops("McpProvided", kFields, UnknownKeys::Refuse,
                                             Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
    return kOps;
  }
};

template <>
struct RecordTraits<local_runtime::config::McpStdioConfig> {
  static const RecordOps& ops() {
    namespace c = local_runtime::config;
    using R = c::McpStdioConfig;
    static constexpr FieldOps kFields[] = {
        {"transport", Presence::Defaulted, &c::read_transport<c::kStdioTransport>,
         &c::write_entry_unchanged},
        {"executable", Presence::Required, &c::read_path<&R::executable>,
         &c::write_entry_unchanged},
        field<&R::args>("args", Presence::Defaulted),
        {"cwd", Presence::Required, &c::read_path<&R::cwd>, &c::write_entry_unchanged},
        {"env", Presence::Defaulted, &c::read_map<&R::env>, &c::write_entry_unchanged},
        {"env_refs", Presence::Defaulted, &c::read_map<&R::env_refs>, &c::write_entry_unchanged},
        {"provides", Presence::Defaulted, &c::read_map<&R::provides>, &c::write_entry_unchanged},
        field<&R::plugin>("plugin"),
    };
    static const RecordOps kOps =
        record_ops("McpStdioConfig", kFields, UnknownKeys::Refuse, Forms::ObjectOnly);
    return kOps;
  }
};

template <>
struct RecordTraits<local_runtime::config::McpHttpConfig> {
  static const RecordOps& ops() {
    namespace c = local_runtime::config;
    using R = c::McpHttpConfig;
    static constexpr FieldOps kFields[] = {
        {"transport", Presence::Required, &c::read_transport<c::kHttpMcpTransport>,
         &c::write_entry_unchanged},
        field<&R::url>("url"),
        {"headers", Presence::Defaulted, &c::read_map<&R::headers>, &c::write_entry_unchanged},
        {"header_refs", Presence::Defaulted, &c::read_map<&R::header_refs>,
         &c::write_entry_unchanged},
        {"provides", Presence::Defaulted, &c::read_map<&R::provides>, &c::write_entry_unchanged},
        field<&R::plugin>("plugin"),
    };
    static const RecordOps kOps =
        record_ops("McpHttpConfig", kFields, UnknownKeys::Refuse, Forms::ObjectOnly);
    return kOps;
  }
};

template <>
struct RecordTraits<local_runtime::config::LspServerConfig> {
  static const RecordOps& ops() {
    namespace c = local_runtime::config;
    using R = c::LspServerConfig;
    static constexpr FieldOps kFields[] = {
        {"executable", Presence::Required, &c::read_path<&R::executable>,
         &c::write_entry_unchanged},
        field<&R::args>("args", Presence::Defaulted),
        {"workspace_root", Presence::Required, &c::read_path<&R::workspace_root>,
         &c::write_entry_unchanged},
        field<&R::language_id>("language_id"),
        field<&R::extensions>("extensions"),
        {"env", Presence::Defaulted, &c::read_map<&R::env>, &c::write_entry_unchanged},
        {"env_refs", Presence::Defaulted, &c::read_map<&R::env_refs>, &c::write_entry_unchanged},
        {"initialization_options", Presence::Optional, &c::read_initialization_options,
         &c::write_entry_unchanged},
    };
    static const RecordOps kOps = record_ops("LspServerConfig", kFields, UnknownKeys::Refuse,
                                             Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec

namespace local_runtime::config {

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
  if (auto stdio = read_entry<McpStdioConfig>(value)) {
    return McpServerConfig(std::move(*stdio));
  }
  if (auto http = read_entry<McpHttpConfig>(value)) {
    return McpServerConfig(std::move(*http));
  }
  return std::unexpected(std::string(kMcpNoVariantMessage));
}

std::expected<LspServerConfig, std::string> read_lsp_server(const nlohmann::json& value) {
  return read_entry<LspServerConfig>(value);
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
