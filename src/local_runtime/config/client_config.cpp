#include "local_runtime/config/client_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/share_files.hpp"
#include "orrery_protocol/hand/record_reader.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::config {
namespace {

namespace js = base::js;
namespace reader = orrery_protocol::hand::reader;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The operating system's text of an error number, as the system reports it.
std::string os_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string shown(const std::filesystem::path& path) {
  return base::utf8_lossy::decode(path.native());
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(os_text(errno));
  }
  std::string text;
  std::array<char, 65536> buf{};
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_text(err));
    }
    if (n == 0) {
      break;
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!base::js::is_valid_utf8(text)) {
    return std::unexpected(std::string(kNotUtf8Reason));
  }
  return text;
}

namespace codec = workflow_protocol::codec;

codec::Status read_root(codec::Source& in, void* record) {
  std::string text;
  if (auto s = codec::Codec<std::string>::read(in, text); !s) {
    return s;
  }
  static_cast<ClientConfig*>(record)->workspace_root = std::move(text);
  return {};
}

codec::Status read_listen(codec::Source& in, void* record) {
  return codec::Codec<std::string>::read(in, static_cast<ClientConfig*>(record)->listen);
}

// An uninterpreted member: null reads as none.
codec::Status read_uninterpreted(codec::Source& in, std::optional<JsonValue>& out) {
  auto tree = codec::read_nullable_tree_refusing_repeats(in);
  if (!tree) {
    return std::unexpected(std::move(tree.error()));
  }
  out.reset();
  if (*tree) {
    out = JsonValue(std::move(**tree));
  }
  return {};
}

codec::Status read_ai(codec::Source& in, void* record) {
  return read_uninterpreted(in, static_cast<ClientConfig*>(record)->ai);
}

codec::Status read_cloud(codec::Source& in, void* record) {
  return read_uninterpreted(in, static_cast<ClientConfig*>(record)->cloud);
}

codec::Status read_workspaces(codec::Source& in, void* record) {
  std::vector<std::string> texts;
  if (auto s = codec::Codec<std::vector<std::string>>::read(in, texts); !s) {
    return s;
  }
  auto& out = static_cast<ClientConfig*>(record)->workspaces;
  out.clear();
  for (auto& text : texts) {
    out.emplace_back(std::move(text));
  }
  return {};
}

// A map of named server entries; each entry is read by its own reader over a tree. A name given
// twice, or a key repeated inside an entry, is refused where the repetition stands.
template <typename Server>
codec::Status read_servers(codec::Source& in,
                           std::map<std::string, Server>& out,
                           std::expected<Server, std::string> (*read_one)(const Json&)) {
  return codec::read_named_entries(in, out, [read_one](codec::Source& src, Server& value) {
    Json entry;
    if (auto s = codec::read_tree_refusing_repeats(src, entry); !s) {
      return s;
    }
    auto server = read_one(entry);
    if (!server) {
      return codec::Status(std::unexpected(
          codec::ReadError{std::move(server.error()), std::nullopt, codec::Category::Data, {}}));
    }
    value = std::move(*server);
    return codec::Status();
  });
}

codec::Status read_mcp_servers(codec::Source& in, void* record) {
  return read_servers(in, static_cast<ClientConfig*>(record)->mcp_servers, &read_mcp_server);
}

codec::Status read_lsp_servers(codec::Source& in, void* record) {
  return read_servers(in, static_cast<ClientConfig*>(record)->lsp_servers, &read_lsp_server);
}

codec::Status read_patch_root(codec::Source& in, void* record) {
  std::optional<std::string> text;
  if (auto s = codec::Codec<std::optional<std::string>>::read(in, text); !s) {
    return s;
  }
  auto& out = static_cast<ConfigPatch*>(record)->workspace_root;
  out.reset();
  if (text) {
    out = std::filesystem::path(std::move(*text));
  }
  return {};
}

codec::Status read_patch_workspaces(codec::Source& in, void* record) {
  std::optional<std::vector<std::string>> texts;
  if (auto s = codec::Codec<std::optional<std::vector<std::string>>>::read(in, texts); !s) {
    return s;
  }
  auto& out = static_cast<ConfigPatch*>(record)->workspaces;
  out.reset();
  if (texts) {
    out.emplace(texts->begin(), texts->end());
  }
  return {};
}

// The document is only read; it is written by render().
void write_nothing(codec::JsonOut& /*out*/, std::string_view /*key*/, const void* /*record*/) {}

}  // namespace
}  // namespace local_runtime::config

namespace workflow_protocol::codec {

// The configuration document: object form only; keys it does not know are skipped, also when
// repeated.
template <>
struct RecordTraits<local_runtime::config::ClientConfig> {
  static const RecordOps& ops() {
    namespace c = local_runtime::config;
    static constexpr FieldOps kFields[] = {
        {"workspace_root", Presence::Required, &c::read_root, &c::write_nothing},
        {"listen", Presence::Defaulted, &c::read_listen, &c::write_nothing},
        {"ai", Presence::Optional, &c::read_ai, &c::write_nothing},
        {"cloud", Presence::Optional, &c::read_cloud, &c::write_nothing},
        {"workspaces", Presence::Defaulted, &c::read_workspaces, &c::write_nothing},
        {"mcp_servers", Presence::Defaulted, &c::read_mcp_servers, &c::write_nothing},
        {"lsp_servers", Presence::Defaulted, &c::read_lsp_servers, &c::write_nothing},
    };
    static const RecordOps kOps =
        record_ops("ClientConfig", kFields, UnknownKeys::Skip, Forms::ObjectOnly);
    return kOps;
  }
};

// An edit of the document: any of three members, null as absent; other keys skipped.
template <>
struct RecordTraits<local_runtime::config::ConfigPatch> {
  static const RecordOps& ops() {
    namespace c = local_runtime::config;
    static constexpr FieldOps kFields[] = {
        {"workspace_root", Presence::Optional, &c::read_patch_root, &c::write_nothing},
        field<&c::ConfigPatch::listen>("listen"),
        {"workspaces", Presence::Optional, &c::read_patch_workspaces, &c::write_nothing},
    };
    static const RecordOps kOps = record_ops("ConfigPatch", kFields, UnknownKeys::Skip,
                                             Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec

namespace local_runtime::config {

std::optional<std::string> optional_string(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  const auto it = object.find(std::string(name));
  if (it == object.end() || !it->is_string()) {
    return std::nullopt;
  }
  const std::string_view text = js::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) {
    return std::nullopt;
  }
  return std::string(text);
}

std::expected<std::string, RuntimeError> required_string(const nlohmann::json& connection,
                                                         std::size_t index) {
  if (auto id = optional_string(connection, "id")) {
    return std::move(*id);
  }
  return std::unexpected(
      config_error(fmt::format(fmt::runtime(kConnectionIdRequiredFormat), index)));
}

std::expected<ClientConfig, RuntimeError> ClientConfig::parse(std::string_view text,
                                                              const std::filesystem::path& path) {
  const auto invalid = [&](std::string_view reason) {
    return std::unexpected(
        config_error(fmt::format(fmt::runtime(kInvalidConfigFormat), shown(path), reason)));
  };
  try {
    auto config = reader::read_record_text<ClientConfig>(text);
    if (!config) {
      return invalid(config.error().message);
    }
    return std::move(*config);
  } catch (const nlohmann::json::exception& e) {
    return invalid(e.what());
  }
}

std::expected<ClientConfig, RuntimeError> ClientConfig::load(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) {
    return std::unexpected(
        config_error(fmt::format(fmt::runtime(kCannotReadFormat), shown(path), text.error())));
  }
  auto config = parse(*text, path);
  if (!config) {
    return std::unexpected(std::move(config.error()));
  }
  return validate(std::move(*config));
}

std::expected<ClientConfig, RuntimeError> ClientConfig::validate(ClientConfig config) {
  if (config.workspace_root.empty()) {
    return std::unexpected(config_error(std::string(kRootRequiredMessage)));
  }
  if (!config.workspace_root.is_absolute()) {
    return std::unexpected(config_error(std::string(kRootAbsoluteMessage)));
  }
  if (auto listen = loopback_listen(config.listen); !listen) {
    return std::unexpected(std::move(listen.error()));
  }
  for (const auto& entry : config.workspaces) {
    if (!entry.is_absolute()) {
      return std::unexpected(
          config_error(fmt::format(fmt::runtime(kWorkspaceAbsoluteFormat), shown(entry))));
    }
  }
  return config;
}

ClientConfig ClientConfig::example(std::filesystem::path workspace_root) {
  ClientConfig config;
  config.workspace_root = std::move(workspace_root);
  return config;
}

std::expected<nlohmann::ordered_json, RuntimeError> ClientConfig::to_json() const {
  const auto serialize_error = [](std::string_view reason) {
    return std::unexpected(config_error(fmt::format(fmt::runtime(kSerializeFormat), reason)));
  };
  const auto path_text = [](const std::filesystem::path& p) -> std::optional<std::string> {
    if (!base::js::is_valid_utf8(p.native())) {
      return std::nullopt;
    }
    return p.native();
  };
  OJson out = OJson::object();
  auto root = path_text(workspace_root);
  if (!root) {
    return serialize_error(kInvalidUtf8PathMessage);
  }
  out["workspace_root"] = *root;
  out["listen"] = listen;
  out["ai"] = ai ? OJson(ai->get()) : OJson();
  out["cloud"] = cloud ? OJson(cloud->get()) : OJson();
  OJson list = OJson::array();
  for (const auto& entry : workspaces) {
    auto text = path_text(entry);
    if (!text) {
      return serialize_error(kInvalidUtf8PathMessage);
    }
    list.push_back(*text);
  }
  out["workspaces"] = std::move(list);
  OJson mcp = OJson::object();
  for (const auto& [name, server] : mcp_servers) {
    auto entry = write_mcp_server(server);
    if (!entry) {
      return serialize_error(entry.error());
    }
    mcp[name] = std::move(*entry);
  }
  out["mcp_servers"] = std::move(mcp);
  OJson lsp = OJson::object();
  for (const auto& [name, server] : lsp_servers) {
    auto entry = write_lsp_server(server);
    if (!entry) {
      return serialize_error(entry.error());
    }
    lsp[name] = std::move(*entry);
  }
  out["lsp_servers"] = std::move(lsp);
  return out;
}

std::expected<std::string, RuntimeError> ClientConfig::render() const {
  auto value = to_json();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  try {
    return value->dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(config_error(fmt::format(fmt::runtime(kSerializeFormat), e.what())));
  }
}

std::expected<void, RuntimeError> ClientConfig::write(const std::filesystem::path& path) const {
  auto text = render();
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return std::unexpected(make_runtime_error(RuntimeErrorCode::Io, os_text(ec.value())));
    }
  }
  if (auto written = share_files::replace_private(path, *text); !written) {
    return std::unexpected(make_runtime_error(RuntimeErrorCode::Io, written.error().message));
  }
  return {};
}

std::vector<std::filesystem::path> ClientConfig::authorized_workspaces() const {
  std::vector<std::filesystem::path> out;
  const auto add = [&out](const std::filesystem::path& entry) {
    // realpath(3) rather than std::filesystem::canonical: the same answer at a fraction of the
    // cost, which the status route pays on every request.
    auto real = workspace_fs::real_path(entry);
    std::filesystem::path canonical = real ? std::move(*real) : entry;
    for (const auto& known : out) {
      if (known == canonical) {
        return;
      }
    }
    out.push_back(std::move(canonical));
  };
  add(workspace_root);
  for (const auto& entry : workspaces) {
    add(entry);
  }
  return out;
}

std::expected<ConfigPatch, std::string> ConfigPatch::read(const nlohmann::json& value) {
  auto patch = reader::read_record_value<ConfigPatch>(value);
  if (!patch) {
    return std::unexpected(std::move(patch.error().message));
  }
  return std::move(*patch);
}

ClientConfig ConfigPatch::apply_to(ClientConfig config) const {
  if (workspace_root) {
    config.workspace_root = *workspace_root;
  }
  if (listen) {
    config.listen = *listen;
  }
  if (workspaces) {
    config.workspaces = *workspaces;
  }
  return config;
}

}  // namespace local_runtime::config
