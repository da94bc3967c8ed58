#include "local_runtime/hand_env.hpp"

#include <unistd.h>

#include <array>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

extern char** environ;

namespace local_runtime::hand_env {
namespace {

constexpr std::string_view kOrreryPrefix = "ORRERY_";
constexpr std::string_view kBrPrefix = "BR_";
constexpr std::array<std::string_view, 6> kSecretWords = {"TOKEN",      "SECRET",      "PASSWORD",
                                                          "CREDENTIAL", "PRIVATE_KEY", "API_KEY"};
constexpr std::string_view kExtendedUnc = "\\\\?\\UNC\\";
constexpr std::string_view kExtended = "\\\\?\\";
constexpr std::size_t kMaxPlainBytes = 259;

}  // namespace

bool withheld_name(std::string_view name) {
  const std::string upper = base::ascii_upper(name);
  std::string_view rest;
  if (upper.size() >= kOrreryPrefix.size() && upper.starts_with(kOrreryPrefix)) {
    rest = std::string_view(upper).substr(kOrreryPrefix.size());
  } else if (upper.size() >= kBrPrefix.size() && upper.starts_with(kBrPrefix)) {
    rest = std::string_view(upper).substr(kBrPrefix.size());
  } else {
    return false;
  }
  for (std::string_view word : kSecretWords) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = rest.find(word, from);
      if (at == std::string_view::npos) {
        break;
      }
      const std::size_t end = at + word.size();
      if (end == rest.size() || rest[end] == '_') {
        return true;
      }
      from = end;  // occurrences do not overlap
    }
  }
  return false;
}

std::vector<std::string> withheld_names() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (base::js::is_valid_utf8(name) && withheld_name(name)) {
      out.emplace_back(name);
    }
  }
  return out;
}

std::map<std::string, std::string> utf8_environment() {
  std::map<std::string, std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      continue;
    }
    const std::string_view name = text.substr(0, eq);
    const std::string_view value = text.substr(eq + 1);
    if (base::js::is_valid_utf8(name) && base::js::is_valid_utf8(value)) {
      out.emplace(std::string(name), std::string(value));
    }
  }
  return out;
}

std::filesystem::path plain_cwd(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!base::js::is_valid_utf8(text)) {
    return path;
  }
  std::string candidate;
  if (text.size() >= kExtendedUnc.size() && text.starts_with(kExtendedUnc)) {
    candidate = "\\\\" + text.substr(kExtendedUnc.size());
  } else {
    if (text.size() < kExtended.size() || !text.starts_with(kExtended)) {
      return path;
    }
    const std::string_view after = std::string_view(text).substr(kExtended.size());
    if (after.size() < 3 || !base::is_ascii_alpha(after[0]) || after[1] != ':' ||
        after[2] != '\\') {
      return path;
    }
    candidate = std::string(after);
  }
  if (candidate.find('/') != std::string::npos || candidate.size() > kMaxPlainBytes ||
      candidate.ends_with(' ') || candidate.ends_with('.')) {
    return path;
  }
  std::size_t start = 0;
  while (start <= candidate.size()) {
    const std::size_t end = std::min(candidate.find('\\', start), candidate.size());
    const std::string_view part = std::string_view(candidate).substr(start, end - start);
    if (part == "." || part == "..") {
      return path;
    }
    start = end + 1;
  }
  return std::filesystem::path(candidate);
}

}  // namespace local_runtime::hand_env
