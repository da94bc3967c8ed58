#pragma once
// The registry of a flow document: `validate_registry` checks the `registry` object, reports
// every problem and hands back the declared names (`RegistryNames`) the step checks look names
// up in; the small operations on declaration strings and declared file paths are shared with
// later stages and the evaluator. Pure; any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_engine/validation/diagnostic.hpp"

namespace workflow_engine::validation {

// Messages; "{}" takes, in order, the placeholders named.
namespace registry_text {
inline constexpr std::string_view kRequired = "registry must be present and must be an object";
inline constexpr std::string_view kRequiredField =
    "registry.{} is required for canonical 4.2 input";                              // section
inline constexpr std::string_view kMustBeArray = "registry.{} must be an array";    // section
inline constexpr std::string_view kMustBeObject = "registry.{} must be an object";  // section
inline constexpr std::string_view kFilesListMustBeArray =
    "registry.files.{} must be an array";                                                    // list
inline constexpr std::string_view kStringDeclaration = "{} must be a string declaration";    // path
inline constexpr std::string_view kNoValidName = "{} has no valid declaration name";         // path
inline constexpr std::string_view kVariableDollar = "{} variable name must begin with `$`";  // path
inline constexpr std::string_view kDeclarationDollar =
    "{} declaration name must not begin with `$`";                                   // path
inline constexpr std::string_view kIdRequired = "{}.id must be a non-empty string";  // path
inline constexpr std::string_view kMustBeString = "{} must be a string";             // path
inline constexpr std::string_view kDuplicate =
    "duplicate registry.{} declaration `{}`";  // section, name
inline constexpr std::string_view kDuplicateFile =
    "duplicate registry.files.{} declaration `{}`";  // list, name
inline constexpr std::string_view kAmbiguous =
    "registry name `{}` is ambiguous across {}";  // name, sections
}  // namespace registry_text

// The declared names of a document's registry, sets in byte order without duplicates.
struct RegistryNames {
  std::set<std::string> services;
  std::set<std::string> apis;
  // Every `registry.apis` element whose `id` is a string, by id (a later one replaces an
  // earlier); points into the document, valid while it lives.
  std::map<std::string, const nlohmann::json*> api_declarations;
  std::set<std::string> components;
  std::set<std::string> vars;  // without the leading `$`
  std::set<std::string> subflows;
  std::set<std::string> schemas;
  std::set<std::string> file_inputs;
  std::set<std::string> file_artifacts;
  std::set<std::string> object_params;
  bool undeclared_targets_allowed = false;
  bool flow_host_writes_allowed = false;
};

// Checks `root`'s `registry` for the effective `version` (exactly "4.2" needs the main sections)
// and the flow-host flag, appending to `diagnostics` in the order of its rules. `root` must
// outlive the result.
[[nodiscard]] RegistryNames validate_registry(const nlohmann::json& root,
                                              std::string_view version,
                                              bool flow_host,
                                              Diagnostics& diagnostics);

// Checks one array section of declaration strings (`section` absent: nullptr) and returns its
// canonical names (leading `$` removed). `variables` is true for `vars` only.
[[nodiscard]] std::set<std::string> declaration_array_names(const nlohmann::json* section,
                                                            std::string_view section_name,
                                                            bool variables,
                                                            Diagnostics& diagnostics);

// The declared name of a declaration string: the trimmed text before the first "(", made of
// ASCII letters, digits, "_" and "$", and "-" after the first character; a view into `text`,
// `$` kept. Nothing without "(" or for any other name.
[[nodiscard]] std::optional<std::string_view> declaration_name(std::string_view text);

// True when `path` equals a declared entry (trailing "/" removed) or lies below it.
[[nodiscard]] bool registry_path_contains(const std::set<std::string>& entries,
                                          std::string_view path);

}  // namespace workflow_engine::validation
