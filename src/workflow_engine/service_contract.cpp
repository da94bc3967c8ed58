#include "workflow_engine/service_contract.hpp"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace workflow_engine::service_contract {

namespace {

using nlohmann::json;
using Code = ServiceContractErrorCode;

constexpr std::string_view kReturn = "RETURN";

struct CodeRow {
  Code code;
  std::string_view text;
  std::string_view opening;
};

constexpr std::array<CodeRow, 2> kCodes = {{
    {Code::InvalidSignature, "InvalidSignature", "invalid Service signature: "},
    {Code::Violation, "Violation", "Service contract violation: "},
}};

constexpr std::array<std::string_view, 9> kBaseTypes = {
    "INT", "FLOAT", "NUMBER", "STRING", "BOOL", "BOOLEAN", "OBJECT", "FILE_REF", "ARTIFACT_REF"};

std::unexpected<ServiceContractError> invalid(std::string message) {
  return std::unexpected(make_service_contract_error(Code::InvalidSignature, std::move(message)));
}

std::unexpected<ServiceContractError> violation(std::string message) {
  return std::unexpected(make_service_contract_error(Code::Violation, std::move(message)));
}

std::string_view trim(std::string_view s) {
  return base::js::trim_unicode(s);
}

bool is_base_type(std::string_view type) {
  for (std::string_view t : kBaseTypes) {
    if (t == type) {
      return true;
    }
  }
  return false;
}

// The element type of "[T]", or nothing for a base type.
std::optional<std::string_view> element_type(std::string_view type) {
  if (type.size() >= 2 && type.front() == '[' && type.back() == ']') {
    return type.substr(1, type.size() - 2);
  }
  return std::nullopt;
}

std::expected<Field, ServiceContractError> parse_field(std::string_view declaration) {
  const auto open = declaration.find('(');
  if (open == std::string_view::npos) {
    return invalid(fmt::format(service_contract_text::kNoType, declaration));
  }
  const auto close = detail::matching_paren(declaration, open);
  if (close == std::string_view::npos) {
    return invalid(fmt::format(service_contract_text::kNoClose, declaration));
  }
  const std::string_view name = trim(declaration.substr(0, open));
  const std::string_view type = trim(declaration.substr(open + 1, close - open - 1));
  if (name.empty() || type.empty()) {
    return invalid(fmt::format(service_contract_text::kIncomplete, declaration));
  }
  const std::string_view suffix = trim(declaration.substr(close + 1));
  if (!suffix.empty() && !suffix.starts_with('=')) {
    return invalid(fmt::format(service_contract_text::kInvalidSuffix, declaration));
  }
  if (!detail::validate_type_name(type)) {
    return invalid(fmt::format(service_contract_text::kUnsupportedType, type));
  }
  return Field{std::string(name), std::string(type), !suffix.empty()};
}

}  // namespace

std::string_view service_contract_error_code_text(ServiceContractErrorCode code) {
  return kCodes[static_cast<std::size_t>(code)].text;
}

std::string ServiceContractError::display() const {
  return std::string(kCodes[static_cast<std::size_t>(code)].opening) + message;
}

ServiceContractError make_service_contract_error(ServiceContractErrorCode code,
                                                 std::string message) {
  return ServiceContractError{code, std::move(message)};
}

namespace detail {

std::size_t matching_paren(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 0) {
        continue;  // a ")" before the "(" we started at cannot happen; kept total
      }
      if (--depth == 0) {
        return i;
      }
    }
  }
  return std::string_view::npos;
}

std::expected<std::vector<Field>, ServiceContractError> parse_fields(std::string_view list) {
  std::vector<Field> fields;
  const std::string_view whole = trim(list);
  if (whole.empty()) {
    return fields;
  }
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    const char c = i < whole.size() ? whole[i] : ',';
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      depth = depth == 0 ? 0 : depth - 1;
    } else if (c == ',' && (depth == 0 || i == whole.size())) {
      auto field = parse_field(trim(whole.substr(start, i - start)));
      if (!field) {
        return std::unexpected(std::move(field.error()));
      }
      fields.push_back(std::move(*field));
      start = i + 1;
    }
  }
  return fields;
}

bool validate_type_name(std::string_view type) {
  if (const auto element = element_type(type)) {
    return is_base_type(*element);
  }
  return is_base_type(type);
}

json type_schema(std::string_view type) {
  if (const auto element = element_type(type)) {
    return json{{"type", "array"}, {"items", type_schema(*element)}};
  }
  if (type == "INT") {
    return json{{"type", "integer"}};
  }
  if (type == "FLOAT" || type == "NUMBER") {
    return json{{"type", "number"}};
  }
  if (type == "STRING") {
    return json{{"type", "string"}};
  }
  if (type == "BOOL" || type == "BOOLEAN") {
    return json{{"type", "boolean"}};
  }
  return json{{"type", "object"}, {"additionalProperties", true}};
}

json object_schema(const std::vector<Field>& fields) {
  json properties = json::object();
  json required = json::array();
  for (const Field& field : fields) {
    properties[field.name] = type_schema(field.type_name);
    if (!field.has_default) {
      required.push_back(field.name);
    }
  }
  return json{{"type", "object"},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

std::expected<void, ServiceContractError> validate_type(const json& value,
                                                        std::string_view type,
                                                        std::string_view field) {
  if (const auto element = element_type(type)) {
    if (!value.is_array()) {
      return violation(fmt::format(service_contract_text::kNotSatisfied, field, type));
    }
    for (const json& item : value) {
      if (auto checked = validate_type(item, *element, field); !checked) {
        return checked;
      }
    }
    return {};
  }
  bool accepted = false;
  if (type == "INT") {
    accepted = value.is_number_integer();
  } else if (type == "FLOAT" || type == "NUMBER") {
    accepted = value.is_number();
  } else if (type == "STRING") {
    accepted = value.is_string();
  } else if (type == "BOOL" || type == "BOOLEAN") {
    accepted = value.is_boolean();
  } else if (type == "OBJECT") {
    accepted = value.is_object();
  } else {  // FILE_REF, ARTIFACT_REF
    accepted = value.is_string() || value.is_object();
  }
  if (!accepted) {
    return violation(fmt::format(service_contract_text::kNotSatisfied, field, type));
  }
  return {};
}

}  // namespace detail

std::expected<ServiceContract, ServiceContractError> ServiceContract::parse(
    std::string_view signature) {
  const auto open = signature.find('(');
  if (open == std::string_view::npos) {
    return invalid(std::string(service_contract_text::kMissingOpen));
  }
  const auto close = detail::matching_paren(signature, open);
  if (close == std::string_view::npos) {
    return invalid(std::string(service_contract_text::kMissingClose));
  }
  ServiceContract contract;
  contract.name = std::string(trim(signature.substr(0, open)));
  if (contract.name.empty()) {
    return invalid(std::string(service_contract_text::kMissingName));
  }
  auto inputs = detail::parse_fields(signature.substr(open + 1, close - open - 1));
  if (!inputs) {
    return std::unexpected(std::move(inputs.error()));
  }
  contract.inputs = std::move(*inputs);
  const std::string_view tail = trim(signature.substr(close + 1));
  if (tail.empty()) {
    return contract;
  }
  if (!tail.starts_with(kReturn)) {
    return invalid(std::string(service_contract_text::kExpectedReturn));
  }
  auto outputs = detail::parse_fields(tail.substr(kReturn.size()));
  if (!outputs) {
    return std::unexpected(std::move(outputs.error()));
  }
  contract.outputs = std::move(*outputs);
  return contract;
}

std::expected<void, ServiceContractError> ServiceContract::validate_input(const json& input) const {
  if (!input.is_object()) {
    return violation(fmt::format(service_contract_text::kInputNotObject, name));
  }
  for (const auto& [key, unused] : input.items()) {
    bool declared = false;
    for (const Field& field : inputs) {
      declared = declared || field.name == key;
    }
    if (!declared) {
      return violation(fmt::format(service_contract_text::kUndeclaredInput, name, key));
    }
  }
  for (const Field& field : inputs) {
    const auto it = input.find(field.name);
    if (it != input.end()) {
      if (auto checked = detail::validate_type(*it, field.type_name, field.name); !checked) {
        return checked;
      }
    } else if (!field.has_default) {
      return violation(fmt::format(service_contract_text::kMissingInput, name, field.name));
    }
  }
  return {};
}

std::expected<void, ServiceContractError> ServiceContract::validate_output(
    const json& result) const {
  if (outputs.empty()) {
    return {};
  }
  if (outputs.size() == 1) {
    const Field& only = outputs.front();
    auto whole = detail::validate_type(result, only.type_name, only.name);
    if (whole || !result.is_object()) {
      return whole;
    }
    const auto it = result.find(only.name);
    return it == result.end() ? whole : detail::validate_type(*it, only.type_name, only.name);
  }
  if (!result.is_object()) {
    return violation(fmt::format(service_contract_text::kOutputNotObject, name));
  }
  for (const Field& field : outputs) {
    const auto it = result.find(field.name);
    if (it != result.end()) {
      if (auto checked = detail::validate_type(*it, field.type_name, field.name); !checked) {
        return checked;
      }
    } else if (!field.has_default) {
      return violation(fmt::format(service_contract_text::kMissingOutput, name, field.name));
    }
  }
  return {};
}

std::expected<json, std::string> service_contract_manifest_from_signature(
    std::string_view signature) {
  auto contract = ServiceContract::parse(signature);
  if (!contract) {
    return std::unexpected(contract.error().display());
  }
  json output_schema;
  if (contract->outputs.empty()) {
    output_schema = json{{"type", "object"}, {"additionalProperties", true}};
  } else if (contract->outputs.size() == 1) {
    output_schema = detail::type_schema(contract->outputs.front().type_name);
  } else {
    output_schema = detail::object_schema(contract->outputs);
  }
  return json{{"inputSchema", detail::object_schema(contract->inputs)},
              {"outputSchema", std::move(output_schema)},
              {"errorSchema", json{{"type", "object"}, {"additionalProperties", true}}}};
}

}  // namespace workflow_engine::service_contract
