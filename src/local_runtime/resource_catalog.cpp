#include "local_runtime/resource_catalog.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "local_runtime/share_files.hpp"

namespace local_runtime::resource_catalog {
namespace {

std::string_view unquote(std::string_view value) {
  value = base::js::trim_unicode(value);
  const auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && quote(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && quote(value.back())) {
    value.remove_suffix(1);
  }
  return base::js::trim_unicode(value);
}

std::string text_of(const std::filesystem::path& path) {
  return base::utf8_lossy::decode(path.native());
}

}  // namespace

FrontMatter front_matter(std::string_view text) {
  FrontMatter out;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  if (lines.empty() || base::js::trim_unicode(lines[0]) != "---") {
    return out;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (base::js::trim_unicode(lines[i]) == "---") {
      break;
    }
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const auto key = base::js::trim_unicode(lines[i].substr(0, colon));
    const auto value = unquote(lines[i].substr(colon + 1));
    if (value.empty() || value == ">" || value == "|" || value == ">-" || value == "|-") {
      continue;
    }
    if (key == "name" && !out.name) {
      out.name = std::string(value);
    } else if (key == "description" && !out.description) {
      out.description = std::string(value);
    }
  }
  return out;
}

std::expected<nlohmann::json, CatalogRefusal> skill_publication(const std::filesystem::path& path) {
  const auto file = path.filename() == kSkillFile ? path : path / kSkillFile;
  const std::string shown = text_of(file);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    return std::unexpected(
        CatalogRefusal{std::string(kSkillNotFoundCode), fmt::format(kSkillNotFoundFormat, shown)});
  }
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size > kSkillMaxBytes) {
    return std::unexpected(
        CatalogRefusal{std::string(kSkillTooLargeCode),
                       fmt::format(kSkillTooLargeFormat, shown, size, kSkillMaxBytes)});
  }
  auto content = share_files::read_file(file);
  if (!content) {
    return std::unexpected(
        CatalogRefusal{std::string(kSkillNotFoundCode), fmt::format(kSkillNotFoundFormat, shown)});
  }
  if (!base::js::is_valid_utf8(*content)) {
    return std::unexpected(CatalogRefusal{std::string(kSkillUnreadableCode),
                                          fmt::format(kSkillUnreadableFormat, shown)});
  }
  const auto matter = front_matter(*content);
  nlohmann::json out = nlohmann::json::object();
  out["name"] = text_of(file.parent_path().filename());
  out["content"] = std::move(*content);
  out["file"] = shown;
  if (matter.name) {
    out["title"] = *matter.name;
  }
  if (matter.description) {
    out["summary"] = *matter.description;
  }
  return out;
}

std::vector<std::filesystem::path> sorted_dirs(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) {
      out.push_back(it->path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace local_runtime::resource_catalog
