#include "local_gateway/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "base/base64.hpp"
#include "base/js/utf8.hpp"
#include "base/js/value.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/account.hpp"

namespace local_gateway::config {

namespace {

// The variable's value when set and non-empty.
std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// The PEM lines around the one base64 line of a Node-written Ed25519 key.
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----\n";
constexpr std::string_view kPemEnd = "\n-----END PRIVATE KEY-----\n";
constexpr std::size_t kPemBase64 = 64;
// The DER prefix of an RFC 8410 Ed25519 private key, before its 32-byte seed.
constexpr std::string_view kEd25519Prefix{
    "\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16};

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  return env("HOME");
}

std::optional<std::filesystem::path> default_worker_home() {
  if (auto worker = env(kWorkerHomeVariable)) {
    return std::filesystem::path(*worker);
  }
  if (auto home = env("HOME")) {
    return std::filesystem::path(*home) / kWorkerHomeFolder;
  }
  return std::nullopt;
}

std::expected<PanelAsset, std::string> read_tray_panel_asset(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& bundle_root) {
  const auto path = live_tray_panel_path(home, bundle_root);
  if (!path) {
    return std::unexpected(std::string(kPanelNotFound));
  }
  auto bytes = read_file_text(*path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  std::string hex = base::sha256_hex(*bytes);
  return PanelAsset{std::move(*bytes), std::move(hex)};
}

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
  const auto failed = [&path](int err) {
    return std::unexpected(path.string() + ": " + std::strerror(err));
  };
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return failed(errno);
  }
  std::string bytes;
  for (std::array<char, 65536> chunk{};;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return failed(errno);
    }
    if (n == 0) {
      break;
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

std::optional<std::string> host_name() {
  std::array<char, 257> buffer{};
  if (::gethostname(buffer.data(), 256) != 0) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(std::string_view(buffer.data(), ::strnlen(buffer.data(), 256)));
}

std::optional<std::array<std::uint8_t, 32>> node_pem_seed(std::string_view text) {
  if (text.size() != kPemBegin.size() + kPemBase64 + kPemEnd.size() ||
      !text.starts_with(kPemBegin) || !text.ends_with(kPemEnd)) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(kPemBegin.size(), kPemBase64);
  if (body.find_first_of(" \r\n") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto der = base::base64::decode(body);
  if (!der || der->size() != kEd25519Prefix.size() + 32 || !der->starts_with(kEd25519Prefix)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 32> seed{};
  std::memcpy(seed.data(), der->data() + kEd25519Prefix.size(), seed.size());
  return seed;
}

BrokerIdentity device_identity(const base::js::JsValue& resolved) {
  BrokerIdentity out;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const base::js::JsValue* value = resolved.prop(key);
    const std::string* s = value != nullptr ? value->get_if<std::string>() : nullptr;
    return s != nullptr && !s->empty() ? std::optional(*s) : std::nullopt;
  };
  if (const base::js::JsValue* token = resolved.prop("token"); token && token->truthy()) {
    out.session = token->to_js_string();
  }
  out.cloud = text("cloud");
  out.tenant_id = text("tenantId");
  out.device_id = text("deviceId");
  out.device_label = text("deviceLabel");
  return out;
}

std::expected<BrokerIdentity, std::string> load_device_identity(const std::filesystem::path& home) {
  const auto env = account::process_env();
  const auto worker_config = account::read_worker_config(home);
  if (!worker_config) {
    return std::unexpected(worker_config.error());
  }
  const auto resolved =
      account::resolve_config_value(home.native(), *worker_config, env, config::host_name);
  if (!resolved) {
    return std::unexpected(resolved.error());
  }
  return device_identity(*resolved);
}

std::optional<std::filesystem::path> default_state_dir() {
  const char* state = std::getenv(std::string(kShareStateDirVariable).c_str());
  if (state != nullptr && *state != '\0') {
    return std::filesystem::path(state);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / kShareStateFolder;
  }
  return std::nullopt;
}

std::filesystem::path relative(const std::filesystem::path& base) {
  return base / "workers" / "orrery-worker" / "ui" / "local-share-panel.html";
}

std::optional<std::filesystem::path> live_tray_panel_path(
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& bundle_root) {
  std::vector<std::filesystem::path> candidates;
  if (home) {
    candidates.push_back(config::relative(*home / kShareStateFolder / "current"));
  }
  if (bundle_root) {
    candidates.push_back(config::relative(*bundle_root));
  }
  for (auto& candidate : candidates) {
    std::error_code error;
    (void)std::filesystem::status(candidate, error);
    if (!error) {
      return std::move(candidate);
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_running_bundle_version(
    const std::optional<std::filesystem::path>& bundle_root) {
  if (!bundle_root) {
    return std::nullopt;
  }
  std::ifstream in(*bundle_root / kBundleVersionFile, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::nullopt;
  }
  const std::string_view trimmed = base::js::trim_unicode(text);
  if (!valid_bundle_version(trimmed)) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

bool valid_bundle_version(std::string_view text) {
  const auto cut = text.find_first_of("-+");
  const std::string_view core = text.substr(0, cut);
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = core.find('.', start);
    const std::string_view part = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), base::is_ascii_digit)) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  if (parts != 3) {
    return false;
  }
  if (cut == std::string_view::npos) {
    return true;
  }
  const std::string_view suffix = text.substr(cut + 1);
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
    return base::is_ascii_alnum(c) || c == '.' || c == '-';
  });
}

}  // namespace local_gateway::config
