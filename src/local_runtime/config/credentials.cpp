#include "local_runtime/config/credentials.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "diagnostic_redact/redact.hpp"
#include "local_runtime/config/client_config.hpp"
#include "local_runtime/share_files.hpp"

namespace local_runtime::config {
namespace {

std::expected<std::string, RuntimeError> resolve_env(std::string_view rest) {
  const std::string name(base::js::trim_unicode(rest));
  if (name.empty()) {
    return std::unexpected(config_error(std::string(kRefEnvNameEmpty)));
  }
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || !base::js::is_valid_utf8(value)) {
    return std::unexpected(config_error(fmt::format(kRefEnvNotSetFormat, name)));
  }
  return std::string(value);
}

std::expected<std::string, RuntimeError> resolve_file(std::string_view rest) {
  const std::string path(base::js::trim_unicode(rest));
  if (path.empty()) {
    return std::unexpected(config_error(std::string(kRefFilePathEmpty)));
  }
  auto text = share_files::read_file(path);
  if (!text) {
    return std::unexpected(
        config_error(fmt::format(kRefFileUnreadableFormat, path, text.error().message)));
  }
  if (!base::js::is_valid_utf8(*text)) {
    return std::unexpected(
        config_error(fmt::format(kRefFileUnreadableFormat, path, kNotUtf8Reason)));
  }
  std::string value(base::js::trim_unicode(*text));
  if (value.empty()) {
    return std::unexpected(config_error(fmt::format(kRefFileEmptyFormat, path)));
  }
  return value;
}

std::optional<std::filesystem::path> vudoru_dada_file() {
  if (const char* root = std::getenv(std::string(kSecretRootVariable).c_str()); root != nullptr) {
    return std::filesystem::path(root);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(home) / kVudoruDadaHomeFile;
}

// The value of `line` for entry `name`, when the line names it.
std::optional<std::string_view> entry_value(std::string_view line, std::string_view name) {
  line = base::js::trim_unicode(line);
  constexpr std::string_view kExport = "export ";
  if (line.starts_with(kExport)) {
    line = base::js::trim_unicode(line.substr(kExport.size()));
  }
  if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') {
    return std::nullopt;
  }
  std::string_view value = base::js::trim_unicode(line.substr(name.size() + 1));
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && quote(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && quote(value.back())) {
    value.remove_suffix(1);
  }
  return value;
}

std::expected<std::string, RuntimeError> resolve_vudoru_dada(std::string_view rest) {
  const std::string name(base::js::trim_unicode(rest));
  if (name.empty()) {
    return std::unexpected(config_error(std::string(kRefVudoruDadaNameEmpty)));
  }
  const auto file = vudoru_dada_file();
  if (!file) {
    return std::unexpected(config_error(std::string(kRefNoHome)));
  }
  auto text = share_files::read_file(*file);
  if (!text || !base::js::is_valid_utf8(*text)) {
    return std::unexpected(config_error(fmt::format(kRefVudoruDadaUnreadableFormat, name)));
  }
  std::string_view rest_text = *text;
  while (!rest_text.empty()) {
    const auto end = rest_text.find('\n');
    std::string_view line = rest_text.substr(0, end);
    rest_text = end == std::string_view::npos ? std::string_view{} : rest_text.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (const auto value = entry_value(line, name); value && !value->empty()) {
      return std::string(*value);
    }
  }
  return std::unexpected(config_error(fmt::format(kRefVudoruDadaNotSetFormat, name)));
}

}  // namespace

std::expected<std::string, RuntimeError> resolve_credential_ref(std::string_view reference) {
  if (reference.starts_with(kVudoruDadaRefPrefix)) {
    return resolve_vudoru_dada(reference.substr(kVudoruDadaRefPrefix.size()));
  }
  if (reference.starts_with(kEnvRefPrefix)) {
    return resolve_env(reference.substr(kEnvRefPrefix.size()));
  }
  if (reference.starts_with(kFileRefPrefix)) {
    return resolve_file(reference.substr(kFileRefPrefix.size()));
  }
  // A key pasted where a reference belongs must not come back in the message: the reference is
  // shown through the shared redaction.
  return std::unexpected(config_error(
      fmt::format(kRefUnsupportedFormat, diagnostic_redact::redact_plain_text(reference))));
}

}  // namespace local_runtime::config
