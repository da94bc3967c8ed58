#include "workflow_engine/validation/registry.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workflow_engine::validation {

namespace {

using nlohmann::json;

constexpr std::string_view kRegistry = "registry";
constexpr std::string_view kParams = "params";
constexpr std::string_view kServices = "services";
constexpr std::string_view kVars = "vars";
constexpr std::string_view kApis = "apis";
constexpr std::string_view kComponents = "components";
constexpr std::string_view kFiles = "files";
constexpr std::string_view kInputs = "inputs";
constexpr std::string_view kArtifacts = "artifacts";
constexpr std::string_view kDocs = "docs";
constexpr std::string_view kSchemas = "schemas";
constexpr std::string_view kSubflows = "subflows";
constexpr std::string_view kId = "id";
constexpr std::array<std::string_view, 4> kCanonical42Sections = {kServices, kComponents, kVars,
                                                                  kFiles};
constexpr std::array<std::string_view, 7> kScalarTypes = {"INT",    "INTEGER", "FLOAT",  "NUMBER",
                                                          "STRING", "BOOL",    "BOOLEAN"};
constexpr std::string_view kCanonical42 = "4.2";

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string element_path(std::string_view list_path, std::size_t index) {
  return fmt::format("{}[{}]", list_path, index);
}

void report(Diagnostics& diagnostics,
            std::string_view code,
            std::string message,
            std::string path) {
  diagnostics.push_back(InternalDiagnostic::error(code, std::move(message), std::move(path)));
}

std::string canonical_name(std::string_view name) {
  while (name.starts_with('$')) {
    name.remove_prefix(1);
  }
  return std::string(name);
}

bool declaration_character(char c, bool first) {
  return base::is_ascii_alnum(c) || c == '_' || c == '$' || (c == '-' && !first);
}

// The section when it is an array; null when it is absent, or (reported) of another kind.
const json* array_section(const json* section, std::string_view name, Diagnostics& diagnostics) {
  if (section == nullptr || section->is_array()) {
    return section;
  }
  report(diagnostics, code::kInvalidRegistryField, fmt::format(registry_text::kMustBeArray, name),
         fmt::format("registry.{}", name));
  return nullptr;
}

// Accepted ids of `apis` (non-empty, first seen), with their refusals.
std::set<std::string> check_apis(const json& registry, Diagnostics& diagnostics) {
  std::set<std::string> accepted;
  const json* apis = array_section(member(registry, kApis), kApis, diagnostics);
  if (apis == nullptr) {
    return accepted;
  }
  for (std::size_t i = 0; i < apis->size(); ++i) {
    const std::string path = element_path("registry.apis", i);
    const json* id = member((*apis)[i], kId);
    if (id == nullptr || !id->is_string()) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kIdRequired, path), path + ".id");
      continue;
    }
    const auto& text = id->get_ref<const std::string&>();
    if (text.empty() || !accepted.insert(text).second) {
      report(diagnostics, code::kRegistryDuplicateDeclaration,
             fmt::format(registry_text::kDuplicate, kApis, text), path);
    }
  }
  return accepted;
}

std::set<std::string> check_components(const json& registry, Diagnostics& diagnostics) {
  std::set<std::string> accepted;
  const json* components = array_section(member(registry, kComponents), kComponents, diagnostics);
  if (components == nullptr) {
    return accepted;
  }
  for (std::size_t i = 0; i < components->size(); ++i) {
    const std::string path = element_path("registry.components", i);
    const json& element = (*components)[i];
    if (!element.is_string()) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kMustBeString, path), path);
      continue;
    }
    const auto& text = element.get_ref<const std::string&>();
    if (text.empty() || !accepted.insert(text).second) {
      report(diagnostics, code::kRegistryDuplicateDeclaration,
             fmt::format(registry_text::kDuplicate, kComponents, text), path);
    }
  }
  return accepted;
}

void check_ambiguity(
    const std::array<std::pair<std::string_view, const std::set<std::string>*>, 5>& sections,
    bool flow_host,
    Diagnostics& diagnostics) {
  std::map<std::string_view, std::set<std::string_view>> seen_in;
  for (const auto& [section, names] : sections) {
    for (const std::string& name : *names) {
      seen_in[name].insert(section);
    }
  }
  for (const auto& [name, in] : seen_in) {
    if (in.size() < 2) {
      continue;
    }
    if (flow_host && in == std::set<std::string_view>{kParams, kVars}) {
      continue;
    }
    report(diagnostics, code::kRegistryAmbiguousDeclaration,
           fmt::format(registry_text::kAmbiguous, name, fmt::join(in, ", ")),
           std::string(kRegistry));
  }
}

void check_files(const json& registry, Diagnostics& diagnostics) {
  const json* files = member(registry, kFiles);
  if (files == nullptr) {
    return;
  }
  if (!files->is_object()) {
    report(diagnostics, code::kInvalidRegistryField,
           fmt::format(registry_text::kMustBeObject, kFiles), "registry.files");
    return;
  }
  for (std::string_view list_name : {kInputs, kArtifacts}) {
    const json* list = member(*files, list_name);
    if (list == nullptr) {
      continue;
    }
    const std::string list_path = fmt::format("registry.files.{}", list_name);
    if (!list->is_array()) {
      report(diagnostics, code::kInvalidRegistryField,
             fmt::format(registry_text::kFilesListMustBeArray, list_name), list_path);
      continue;
    }
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string path = element_path(list_path, i);
      const json& element = (*list)[i];
      if (!element.is_string()) {
        report(diagnostics, code::kInvalidRegistryDeclaration,
               fmt::format(registry_text::kMustBeString, path), path);
        continue;
      }
      const auto& text = element.get_ref<const std::string&>();
      if (!seen.insert(text).second) {
        report(diagnostics, code::kRegistryDuplicateDeclaration,
               fmt::format(registry_text::kDuplicateFile, list_name, text), path);
      }
    }
  }
}

void check_object_section(const json& registry,
                          std::string_view section,
                          Diagnostics& diagnostics) {
  const json* value = member(registry, section);
  if (value != nullptr && !value->is_object()) {
    report(diagnostics, code::kInvalidRegistryField,
           fmt::format(registry_text::kMustBeObject, section), fmt::format("registry.{}", section));
  }
}

std::set<std::string> object_keys(const json* value) {
  std::set<std::string> keys;
  if (value != nullptr && value->is_object()) {
    for (const auto& [key, unused] : value->items()) {
      keys.insert(key);
    }
  }
  return keys;
}

std::set<std::string> string_elements(const json* list) {
  std::set<std::string> out;
  if (list != nullptr && list->is_array()) {
    for (const json& element : *list) {
      if (element.is_string()) {
        out.insert(element.get<std::string>());
      }
    }
  }
  return out;
}

// A parameter is an object parameter when its type (text between the first "(" and the next
// ")", trimmed, upper-cased) is not scalar and its trimmed name is a declared parameter name.
std::set<std::string> object_params(const json* params, const std::set<std::string>& names) {
  std::set<std::string> out;
  if (params == nullptr || !params->is_array()) {
    return out;
  }
  for (const json& element : *params) {
    if (!element.is_string()) {
      continue;
    }
    const std::string_view text = element.get_ref<const std::string&>();
    const auto open = text.find('(');
    std::string_view type;
    if (open != std::string_view::npos) {
      type = text.substr(open + 1);
      type = type.substr(0, type.find(')'));
    }
    const std::string upper = base::ascii_upper(base::js::trim_unicode(type));
    if (std::ranges::find(kScalarTypes, upper) != kScalarTypes.end()) {
      continue;
    }
    const std::string name(base::js::trim_unicode(text.substr(0, open)));
    if (names.contains(name)) {
      out.insert(name);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> declaration_name(std::string_view text) {
  const auto open = text.find('(');
  if (open == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = base::js::trim_unicode(text.substr(0, open));
  if (name.empty()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!declaration_character(name[i], i == 0)) {
      return std::nullopt;
    }
  }
  return name;
}

std::set<std::string> declaration_array_names(const json* section,
                                              std::string_view section_name,
                                              bool variables,
                                              Diagnostics& diagnostics) {
  std::set<std::string> names;
  section = array_section(section, section_name, diagnostics);
  if (section == nullptr) {
    return names;
  }
  for (std::size_t i = 0; i < section->size(); ++i) {
    const std::string path = fmt::format("registry.{}[{}]", section_name, i);
    const json& element = (*section)[i];
    if (!element.is_string()) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kStringDeclaration, path), path);
      continue;
    }
    const auto name = declaration_name(element.get_ref<const std::string&>());
    if (!name) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kNoValidName, path), path);
      continue;
    }
    if (variables && !name->starts_with('$')) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kVariableDollar, path), path);
    } else if (!variables && name->starts_with('$')) {
      report(diagnostics, code::kInvalidRegistryDeclaration,
             fmt::format(registry_text::kDeclarationDollar, path), path);
    }
    std::string canonical = canonical_name(*name);
    if (!names.insert(canonical).second) {
      report(diagnostics, code::kRegistryDuplicateDeclaration,
             fmt::format(registry_text::kDuplicate, section_name, canonical), path);
    }
  }
  return names;
}

RegistryNames validate_registry(const json& root,
                                std::string_view version,
                                bool flow_host,
                                Diagnostics& diagnostics) {
  RegistryNames out;
  const json* registry = member(root, kRegistry);
  if (registry == nullptr || !registry->is_object()) {
    report(diagnostics, code::kRegistryRequired, std::string(registry_text::kRequired),
           std::string(kRegistry));
    return out;
  }
  if (version == kCanonical42) {
    for (std::string_view section : kCanonical42Sections) {
      if (!registry->contains(section)) {
        report(diagnostics, code::kRegistryRequiredField,
               fmt::format(registry_text::kRequiredField, section),
               fmt::format("registry.{}", section));
      }
    }
  }
  const json* params = member(*registry, kParams);
  const std::set<std::string> param_names =
      declaration_array_names(params, kParams, false, diagnostics);
  out.services =
      declaration_array_names(member(*registry, kServices), kServices, false, diagnostics);
  out.vars = declaration_array_names(member(*registry, kVars), kVars, true, diagnostics);
  out.apis = check_apis(*registry, diagnostics);
  out.components = check_components(*registry, diagnostics);
  check_ambiguity({{{kParams, &param_names},
                    {kServices, &out.services},
                    {kApis, &out.apis},
                    {kComponents, &out.components},
                    {kVars, &out.vars}}},
                  flow_host, diagnostics);
  check_files(*registry, diagnostics);
  check_object_section(*registry, kDocs, diagnostics);
  check_object_section(*registry, kSchemas, diagnostics);

  if (const json* apis = member(*registry, kApis); apis != nullptr && apis->is_array()) {
    for (const json& element : *apis) {
      const json* id = member(element, kId);
      if (id != nullptr && id->is_string()) {
        out.api_declarations[id->get<std::string>()] = &element;
      }
    }
  }
  out.subflows = object_keys(member(root, kSubflows));
  out.schemas = object_keys(member(*registry, kSchemas));
  if (const json* files = member(*registry, kFiles); files != nullptr) {
    out.file_inputs = string_elements(member(*files, kInputs));
    out.file_artifacts = string_elements(member(*files, kArtifacts));
  }
  out.object_params = object_params(params, param_names);
  return out;
}

bool registry_path_contains(const std::set<std::string>& entries, std::string_view path) {
  return std::ranges::any_of(entries, [path](std::string_view entry) {
    while (entry.ends_with('/')) {
      entry.remove_suffix(1);
    }
    return path == entry ||
           (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '/');
  });
}

}  // namespace workflow_engine::validation
