#pragma once
// Service contracts: a Service signature is one line, a name, a parenthesised list of typed
// input fields, the keyword RETURN and a list of typed output fields ("quote(sku(STRING),
// qty(INT) = 1) RETURN price(NUMBER)"). This module parses it, checks a call's input and result
// against it, and turns it into the three JSON schemas a Service effect carries. Pure; any
// thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace workflow_engine::service_contract {

// Messages; "{}" takes, in order, the placeholders named.
namespace service_contract_text {
inline constexpr std::string_view kMissingOpen = "missing input `(`";
inline constexpr std::string_view kMissingClose = "missing input `)`";
inline constexpr std::string_view kMissingName = "missing Service name";
inline constexpr std::string_view kExpectedReturn = "expected `RETURN` after inputs";
inline constexpr std::string_view kNoType = "field declaration `{}` has no type";
inline constexpr std::string_view kNoClose = "field declaration `{}` has no closing `)`";
inline constexpr std::string_view kIncomplete = "field declaration `{}` is incomplete";
inline constexpr std::string_view kInvalidSuffix = "field declaration `{}` has an invalid suffix";
inline constexpr std::string_view kUnsupportedType = "unsupported Wave 1 type `{}`";
inline constexpr std::string_view kNotSatisfied = "field `{}` does not satisfy `{}`";
inline constexpr std::string_view kInputNotObject = "Service `{}` input must be an object";
inline constexpr std::string_view kUndeclaredInput =
    "Service `{}` input contains undeclared field `{}`";
inline constexpr std::string_view kMissingInput =
    "Service `{}` input is missing required field `{}`";
inline constexpr std::string_view kMissingOutput =
    "Service `{}` output is missing required field `{}`";
inline constexpr std::string_view kOutputNotObject =
    "Service `{}` multi-value output must be an object";
}  // namespace service_contract_text

enum class ServiceContractErrorCode : std::uint8_t {
  InvalidSignature,  // the signature does not parse
  Violation,         // a call's input or result does not satisfy the contract
};

// The stable code text: "InvalidSignature" or "Violation".
[[nodiscard]] std::string_view service_contract_error_code_text(ServiceContractErrorCode code);

struct ServiceContractError {
  ServiceContractErrorCode code = ServiceContractErrorCode::InvalidSignature;
  std::string message;

  [[nodiscard]] std::string_view code_text() const {
    return service_contract_error_code_text(code);
  }
  // "invalid Service signature: {message}" or "Service contract violation: {message}".
  [[nodiscard]] std::string display() const;
  bool operator==(const ServiceContractError&) const = default;
};

[[nodiscard]] ServiceContractError make_service_contract_error(ServiceContractErrorCode code,
                                                               std::string message);

// One typed field; `type_name` as written, brackets included.
struct Field {
  std::string name;
  std::string type_name;
  bool has_default = false;
  bool operator==(const Field&) const = default;
};

struct ServiceContract {
  std::string name;
  std::vector<Field> inputs;   // in declaration order
  std::vector<Field> outputs;  // in declaration order

  [[nodiscard]] static std::expected<ServiceContract, ServiceContractError> parse(
      std::string_view signature);

  // The call's input: an object of declared fields, every required one present, each of its type.
  [[nodiscard]] std::expected<void, ServiceContractError> validate_input(
      const nlohmann::json& input) const;
  // The call's result: anything without outputs; the bare value or {F: value} for one output F;
  // an object holding every required output for more.
  [[nodiscard]] std::expected<void, ServiceContractError> validate_output(
      const nlohmann::json& result) const;

  bool operator==(const ServiceContract&) const = default;
};

// {"inputSchema", "outputSchema", "errorSchema"} of `signature`, or the displayed parse error.
[[nodiscard]] std::expected<nlohmann::json, std::string> service_contract_manifest_from_signature(
    std::string_view signature);

// The pieces the parser is made of, open to tests and the fuzz harness.
namespace detail {
// The position of the ")" closing the "(" at `open` (parentheses only), or npos.
[[nodiscard]] std::size_t matching_paren(std::string_view text, std::size_t open);
// A field list: empty after trimming means no fields; else one declaration per top-level comma.
[[nodiscard]] std::expected<std::vector<Field>, ServiceContractError> parse_fields(
    std::string_view text);
// True for a Wave 1 type name: a base type, or one in a single pair of brackets.
[[nodiscard]] bool validate_type_name(std::string_view type);
// The JSON schema of a valid type name.
[[nodiscard]] nlohmann::json type_schema(std::string_view type);
// The object schema of a field list.
[[nodiscard]] nlohmann::json object_schema(const std::vector<Field>& fields);
// One value against one type, for the named field.
[[nodiscard]] std::expected<void, ServiceContractError> validate_type(const nlohmann::json& value,
                                                                      std::string_view type,
                                                                      std::string_view field);
}  // namespace detail

}  // namespace workflow_engine::service_contract
