#include "local_runtime/permission_sweep.hpp"

#include "local_runtime/hand/permissions.hpp"
#include "local_runtime/hand_watch/subscriptions.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::permission_sweep {
namespace {

namespace proto = orrery_protocol::hand;
using hand_files::HandFileError;

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> owner_binding(std::string_view owner) {
  if (!owner.starts_with(kLeasePrefix)) {
    return std::nullopt;
  }
  const std::string_view rest = owner.substr(kLeasePrefix.size());
  const auto marker = rest.find(kRunMarker);
  if (marker == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(rest.substr(0, marker));
}

std::expected<std::optional<proto::Authority>, RuntimeError> owner_authority(
    const config::ClientConfig& config, std::string_view owner) {
  const auto binding = owner_binding(owner);
  const std::optional<std::string_view> binding_view =
      binding ? std::optional<std::string_view>(*binding) : std::nullopt;
  auto permissions = hand::hand_permissions_for(config, binding_view);
  if (!permissions) {
    return std::unexpected(std::move(permissions.error()));
  }
  if (!permissions->has_value()) {
    return std::optional<proto::Authority>();
  }
  return std::optional<proto::Authority>((*permissions)->authority(binding_view));
}

std::optional<std::filesystem::path> file_url_path(std::string_view uri) {
  if (!uri.starts_with(kFileUrlPrefix)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kFileUrlPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") {
    return std::nullopt;
  }
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decoded(path);
  if (!decoded || decoded->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path(*decoded);
}

bool keep_mcp_session(const config::ClientConfig& config,
                      std::string_view owner,
                      std::string_view server) {
  const auto authority = owner_authority(config, owner);
  if (!authority || !authority->has_value()) {
    return false;
  }
  const auto& judged = **authority;
  return judged.extension_policy(server, false, std::nullopt) == proto::Policy::Allow ||
         judged.lsp_policy(server, std::nullopt) == proto::Policy::Allow;
}

bool keep_lsp_session(const config::ClientConfig& config,
                      std::string_view owner,
                      std::string_view server,
                      const std::filesystem::path& root,
                      std::optional<std::span<const std::string>> documents) {
  const auto authority = owner_authority(config, owner);
  if (!authority || !authority->has_value()) {
    return false;
  }
  const auto& judged = **authority;
  if (judged.lsp_policy(server, std::nullopt) != proto::Policy::Allow) {
    return false;
  }
  if (!documents) {
    return true;  // not started yet: no document to judge
  }
  for (const auto& uri : *documents) {
    const auto path = file_url_path(uri);
    if (!path ||
        !judged.authorize_file_resource(proto::Capability::FileRead, root, path->native(), true)) {
      return false;
    }
  }
  return true;
}

bool keep_network_handle(const config::ClientConfig& config,
                         std::string_view owner,
                         std::string_view target) {
  const auto authority = owner_authority(config, owner);
  if (!authority || !authority->has_value()) {
    return false;
  }
  const auto origin = proto::NetworkOrigin::parse(target);
  return origin && (*authority)->authorize_network(*origin).has_value();
}

std::expected<void, HandFileError> file_watch_allowed(const config::ClientConfig& config,
                                                      const hand_watch::Subscription& watch) {
  const auto authority = owner_authority(config, watch.owner);
  if (!authority) {
    return std::unexpected(
        HandFileError::make(hand::kPermissionConfigInvalid, authority.error().message));
  }
  if (!authority->has_value()) {
    return std::unexpected(HandFileError::make(hand_watch::watch_codes::kPermissionDenied,
                                               hand_watch::watch_codes::kGrantRemoved));
  }
  auto root = workspace_fs::canonicalize_existing_dir(watch.root);
  if (!root) {
    return std::unexpected(HandFileError::from_fs(root.error()));
  }
  auto checked =
      hand_watch::check_path(*root, **authority, watch.path,
                             {watch.scope.get(), watch.caller_scope.get(), nullptr, nullptr});
  if (!checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return {};
}

}  // namespace local_runtime::permission_sweep
