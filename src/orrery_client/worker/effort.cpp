#include "orrery_client/worker/effort.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "model_catalog_store/catalog_store.hpp"

namespace orrery_client::worker::effort {

namespace {

using nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kVendorOpenAi = "openai";
constexpr std::string_view kVendorXai = "xai";
constexpr std::string_view kVendorAnthropic = "anthropic";
constexpr std::string_view kProviderCodex = "codex";
constexpr std::string_view kProviderGrok = "grok";
constexpr std::string_view kProviderClaudePersonal = "claude-personal";
constexpr std::size_t kEffortWordBytes = 16;

bool truthy(const json* value) {
  if (value == nullptr || value->is_null() || value->is_discarded()) {
    return false;
  }
  if (value->is_boolean()) {
    return value->get<bool>();
  }
  if (value->is_number()) {
    const double number = value->get<double>();
    return number == number && number != 0;
  }
  if (value->is_string()) {
    return !value->get_ref<const std::string&>().empty();
  }
  return true;
}

bool truthy(const std::optional<json>& value) {
  return value && truthy(&*value);
}

const json* member(const json& object, std::string_view name) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

// JavaScript String() of a member that may be absent.
std::string string_form(const json* value) {
  return value == nullptr ? std::string("undefined") : base::js::js_string(*value);
}

bool js_space(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0xA0 || unit == 0x1680 ||
         (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
         unit == 0x205F || unit == 0x3000 || unit == 0xFEFF;
}

std::u16string_view trim_units(std::u16string_view text) {
  while (!text.empty() && js_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && js_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::u16string lower_units(std::u16string_view text) {
  icu::UnicodeString unicode(text.data(), static_cast<int32_t>(text.size()));
  unicode.toLower(icu::Locale::getRoot());
  return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::string utf8_of(std::u16string_view units) {
  return base::js::js_text(units).value_or(std::string());
}

std::string lower_text(std::string_view text) {
  return utf8_of(lower_units(base::js::js_units(text)));
}

std::string trimmed_lower(std::string_view text) {
  return utf8_of(lower_units(trim_units(base::js::js_units(text))));
}

std::expected<std::string, std::string> read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(
        fmt::format(fmt::runtime(kUnavailableFormat), path.string(), std::strerror(errno)));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return std::unexpected(
        fmt::format(fmt::runtime(kUnavailableFormat), path.string(), std::strerror(EIO)));
  }
  return text;
}

std::expected<OrderedJson, std::string> read_document(const std::filesystem::path& path) {
  auto text = read_file_text(path);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  try {
    return OrderedJson::parse(*text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(
        fmt::format(fmt::runtime(kUnavailableFormat), path.string(), error.what()));
  }
}

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// Whether `list` holds a model whose "id" equals the overlay model's (absent ids compare as
// absent).
bool holds_model(const json& list, const json& model) {
  const json* id = member(model, "id");
  if (id == nullptr) {
    for (const auto& base : list) {
      if (member(base, "id") == nullptr) {
        return true;
      }
    }
    return false;
  }
  for (const auto& base : list) {
    const json* base_id = member(base, "id");
    if (base_id != nullptr && *base_id == *id) {
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> merge_series(CatalogSeries& base, const CatalogSeries& overlay) {
  for (const auto& [name, models] : overlay) {
    if (!models.is_array()) {
      continue;
    }
    auto found = std::find_if(base.begin(), base.end(),
                              [&](const auto& entry) { return entry.first == name; });
    if (found == base.end()) {
      base.emplace_back(name, json::array());
      found = std::prev(base.end());
    }
    if (!truthy(&found->second)) {
      found->second = json::array();
    } else if (!found->second.is_array()) {
      return std::unexpected(fmt::format(fmt::runtime(kSeriesNotListFormat), name));
    }
    for (const auto& model : models) {
      if (!holds_model(found->second, model)) {
        found->second.push_back(model);
      }
    }
  }
  return {};
}

std::filesystem::path configured_catalog(const std::filesystem::path& workspace,
                                         const CatalogEnv& env) {
  return env.explicit_catalog ? std::filesystem::path(*env.explicit_catalog)
                              : workspace / kCatalogFile;
}

std::expected<std::string, std::string> default_model_in(const std::filesystem::path& workspace,
                                                         const CatalogEnv& env,
                                                         std::string_view vendor,
                                                         std::string_view provider) {
  auto series = catalog_series_in(workspace, env);
  if (!series) {
    return std::unexpected(std::move(series.error()));
  }
  auto in_force = current_vendor(runtime_catalog_path_in(workspace, env), vendor);
  if (!in_force) {
    return std::unexpected(std::move(in_force.error()));
  }
  auto configured = current_vendor(configured_catalog(workspace, env), vendor);
  if (!configured) {
    return std::unexpected(std::move(configured.error()));
  }
  return default_vendor_model_from(*series, vendor, provider, *in_force, *configured);
}

std::string levels_text(const std::vector<std::u16string>& levels) {
  std::string out;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    out += (i == 0 ? "" : "|") + utf8_of(levels[i]);
  }
  return out;
}

}  // namespace

CatalogEnv CatalogEnv::of(const EnvPairs& env) {
  auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : env) {
      if (key == name) {
        return &value;
      }
    }
    return nullptr;
  };
  CatalogEnv out;
  if (const auto* catalog = first(kCatalogVariable); catalog != nullptr && !catalog->empty()) {
    out.explicit_catalog = *catalog;
  }
  // The first non-empty value of each store variable counts.
  for (const auto& [key, value] : env) {
    if (key == kStoreVariable && !value.empty()) {
      out.store_root = std::filesystem::path(value);
      return out;
    }
  }
  for (const auto& [key, value] : env) {
    if (key == "HOME" && !value.empty()) {
      out.store_root = std::filesystem::path(value) / kStoreHomeFolder;
      return out;
    }
  }
  return out;
}

CatalogEnv CatalogEnv::of_process() {
  CatalogEnv out;
  out.explicit_catalog = process_variable(kCatalogVariable);
  out.store_root = model_catalog_store::CatalogStorePaths::from_env();
  return out;
}

std::expected<CatalogSeries, std::string> read_series(const std::filesystem::path& path) {
  auto document = read_document(path);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  auto series = document->is_object() ? document->find("series") : document->end();
  if (!document->is_object() || series == document->end() || !series->is_object()) {
    return std::unexpected(fmt::format(fmt::runtime(kNoSeriesFormat), path.string()));
  }
  CatalogSeries out;
  for (auto it = series->begin(); it != series->end(); ++it) {
    out.emplace_back(it.key(), json::parse(it.value().dump()));
  }
  return out;
}

std::expected<CatalogSeries, std::string> catalog_series(const std::filesystem::path& workspace) {
  return catalog_series_in(workspace, CatalogEnv::of_process());
}

std::expected<CatalogSeries, std::string> catalog_series_in(const std::filesystem::path& workspace,
                                                            const CatalogEnv& env) {
  if (env.explicit_catalog) {
    return read_series(*env.explicit_catalog);
  }
  const std::filesystem::path base_path = workspace / kCatalogFile;
  const std::filesystem::path source = runtime_catalog_path_in(workspace, env);
  if (source == base_path) {
    return read_series(base_path);
  }
  auto base = read_series(base_path);
  if (!base) {
    return std::unexpected(std::move(base.error()));
  }
  auto overlay = read_series(source);
  if (!overlay) {
    return std::unexpected(std::move(overlay.error()));
  }
  if (auto merged = merge_series(*base, *overlay); !merged) {
    return std::unexpected(std::move(merged.error()));
  }
  return base;
}

std::filesystem::path runtime_catalog_path_in(const std::filesystem::path& workspace,
                                              const CatalogEnv& env) {
  if (env.explicit_catalog) {
    return *env.explicit_catalog;
  }
  const std::filesystem::path base_path = workspace / kCatalogFile;
  if (!env.store_root) {
    return base_path;
  }
  return model_catalog_store::active_catalog_source({*env.store_root, base_path}).path;
}

std::expected<json, std::string> current_vendor(const std::filesystem::path& path,
                                                std::string_view vendor) {
  auto document = read_document(path);
  if (!document) {
    return std::unexpected(std::move(document.error()));
  }
  if (!document->is_object()) {
    return json();
  }
  auto current = document->find("current");
  if (current == document->end() || !current->is_object()) {
    return json();
  }
  auto entry = current->find(std::string(vendor));
  if (entry == current->end()) {
    return json();
  }
  return json::parse(entry->dump());
}

std::expected<std::string, std::string> default_vendor_model_from(const CatalogSeries& series,
                                                                  std::string_view vendor,
                                                                  std::string_view provider,
                                                                  const json& current_in_force,
                                                                  const json& current_configured) {
  const std::string refusal = fmt::format(fmt::runtime(kNoRunnableFormat), vendor, provider);
  auto found = std::find_if(series.begin(), series.end(),
                            [&](const auto& entry) { return entry.first == vendor; });
  if (found == series.end() || !found->second.is_array()) {
    return std::unexpected(refusal);
  }
  std::vector<std::string> runnable;
  for (const auto& model : found->second) {
    const json* id = member(model, "id");
    if (!truthy(id)) {
      continue;
    }
    std::string text{base::js::js_trim(base::js::js_string(*id))};
    if (!text.empty()) {
      runnable.push_back(std::move(text));
    }
  }
  if (runnable.empty()) {
    return std::unexpected(refusal);
  }
  const json* candidates[] = {
      member(current_in_force, "default"), member(current_configured, "default"),
      member(current_in_force, "flagship"), member(current_configured, "flagship")};
  for (const json* candidate : candidates) {
    if (!truthy(candidate)) {
      continue;
    }
    if (candidate->is_string() &&
        std::ranges::find(runnable, candidate->get<std::string>()) != runnable.end()) {
      return candidate->get<std::string>();
    }
    break;
  }
  return runnable.front();
}

std::expected<std::string, std::string> default_codex_model(
    const std::filesystem::path& workspace) {
  return default_model_in(workspace, CatalogEnv::of_process(), kVendorOpenAi, kProviderCodex);
}

std::expected<std::string, std::string> default_grok_model_in(
    const std::filesystem::path& workspace, const CatalogEnv& env) {
  return default_model_in(workspace, env, kVendorXai, kProviderGrok);
}

std::expected<std::string, std::string> default_grok_model_for(
    const std::filesystem::path& workspace, const EnvPairs& env) {
  return default_grok_model_in(workspace, CatalogEnv::of(env));
}

std::expected<std::string, std::string> default_claude_personal_model_for(
    const std::filesystem::path& workspace, const EnvPairs& env) {
  return default_claude_personal_model_in(workspace, CatalogEnv::of(env));
}

std::expected<std::string, std::string> default_claude_personal_model_in(
    const std::filesystem::path& workspace, const CatalogEnv& env) {
  return default_model_in(workspace, env, kVendorAnthropic, kProviderClaudePersonal);
}

std::expected<std::optional<std::u16string>, std::u16string> adapter_applied_units(
    std::u16string_view effort_units,
    std::u16string_view model_units,
    const CatalogSeries& series) {
  const std::u16string effort = lower_units(trim_units(effort_units));
  if (effort.empty()) {
    return std::optional<std::u16string>();
  }
  const std::u16string_view model = trim_units(model_units);
  if (model.empty() || series.empty()) {
    return std::optional<std::u16string>(effort);
  }
  const json* match = nullptr;
  for (const auto& [name, models] : series) {
    if (!models.is_array() || models.empty()) {
      continue;
    }
    for (const auto& entry : models) {
      if (truthy(&entry) && base::js::js_units(string_form(member(entry, "id"))) == model) {
        match = &entry;
        break;
      }
    }
    if (match != nullptr) {
      break;
    }
  }
  if (match == nullptr) {
    return std::optional<std::u16string>(effort);
  }
  const json* levels_value = member(*match, "thinkingEfforts");
  if (levels_value == nullptr || !levels_value->is_array() || levels_value->empty()) {
    return std::optional<std::u16string>(effort);
  }
  std::vector<std::u16string> levels;
  for (const auto& level : *levels_value) {
    levels.push_back(lower_units(base::js::js_units(base::js::js_string(level))));
  }
  if (std::ranges::find(levels, effort) != levels.end()) {
    return std::optional<std::u16string>(effort);
  }
  return std::unexpected(base::js::js_units(
      fmt::format(fmt::runtime(kNotAmongLevelsFormat), utf8_of(effort), levels_text(levels))));
}

std::expected<std::optional<std::string>, std::string> adapter_applied(
    std::string_view effort, std::string_view model, const CatalogSeries& series) {
  auto applied =
      adapter_applied_units(base::js::js_units(effort), base::js::js_units(model), series);
  if (!applied) {
    return std::unexpected(utf8_of(applied.error()));
  }
  if (!*applied) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(utf8_of(**applied));
}

std::expected<std::optional<std::string>, std::string> codex_applied_effort(
    const std::optional<json>& effort, std::string_view model, const CatalogLoader& loader) {
  const std::string shown = truthy(effort) ? base::js::js_string(*effort) : std::string();
  const std::string text = lower_text(shown);
  if (text.empty()) {
    return std::optional<std::string>();
  }
  std::string exact{model};
  if (exact.empty()) {
    exact = process_variable(kCodexModelVariable).value_or("");
  }
  if (exact.empty()) {
    return std::unexpected(fmt::format(fmt::runtime(kCodexNoModelFormat), shown));
  }
  auto series = loader();
  if (!series) {
    return std::unexpected(std::move(series.error()));
  }
  const std::string model_shown =
      model.empty() ? std::string(kTheDefaultModel) : std::string(model);
  auto checked = adapter_applied(text, exact, *series);
  if (!checked) {
    return std::unexpected(
        fmt::format(fmt::runtime(kCodexUnsupportedFormat), shown, model_shown, checked.error()));
  }
  if (!*checked) {
    return std::unexpected(
        fmt::format(fmt::runtime(kCodexUnsupportedFormat), shown, model_shown, kNotListed));
  }
  return *checked;
}

std::expected<std::optional<std::string>, std::string> claude_applied_effort(
    const std::optional<json>& effort, std::string_view model, const CatalogLoader& loader) {
  const std::string text =
      trimmed_lower(truthy(effort) ? base::js::js_string(*effort) : std::string());
  if (text.empty()) {
    return std::optional<std::string>();
  }
  const bool one_word =
      text.size() <= kEffortWordBytes && text.front() >= 'a' && text.front() <= 'z' &&
      std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
  if (!one_word) {
    return std::unexpected(std::string(kClaudeOneWord));
  }
  auto series = loader();
  if (!series) {
    return std::unexpected(std::move(series.error()));
  }
  auto checked = adapter_applied(text, model, *series);
  if (!checked) {
    return std::unexpected(
        fmt::format(fmt::runtime(kClaudeUnsupportedFormat), text, model, checked.error()));
  }
  return *checked;
}

std::string grok_reasoning_effort(const std::optional<json>& first,
                                  const std::optional<json>& second) {
  const std::optional<json>& chosen = truthy(first) ? first : second;
  if (!truthy(chosen)) {
    return "high";
  }
  std::string text = lower_text(base::js::js_string(*chosen));
  if (text == "low" || text == "medium" || text == "high") {
    return text;
  }
  return "high";
}

std::optional<json> option(const json& packet, std::string_view name) {
  const json* options = member(packet, "executionOptions");
  if (options == nullptr) {
    return std::nullopt;
  }
  const json* value = member(*options, name);
  if (!truthy(value)) {
    return std::nullopt;
  }
  return *value;
}

}  // namespace orrery_client::worker::effort
