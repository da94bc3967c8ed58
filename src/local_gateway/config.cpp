#include "local_gateway/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace local_gateway::config {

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
