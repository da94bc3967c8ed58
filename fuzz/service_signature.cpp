// Fuzz harness of Service signatures and contract checks. Input: the signature up to the first
// line feed, then a JSON value. Properties: parsing ends without a crash, and a refusal is an
// invalid-signature error with its fixed opening, which the manifest repeats as text; a parsed
// contract has a trimmed, non-empty name and valid field types, its manifest lists exactly the
// required fields, and written back out it parses to the same contract; a value built from the
// contract's own types passes the input and result checks, and any JSON value gets either
// success or a contract violation.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "fuzz/support.hpp"
#include "workflow_engine/service_contract.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace {

namespace sc = workflow_engine::service_contract;
using nlohmann::json;

// A value of `type`, which the type check must accept.
json sample(std::string_view type) {
  if (type.size() >= 2 && type.front() == '[') {
    return json::array(
        {sample(type.substr(1, type.size() - 2)), sample(type.substr(1, type.size() - 2))});
  }
  if (type == "INT") {
    return -3;
  }
  if (type == "FLOAT" || type == "NUMBER") {
    return 2.5;
  }
  if (type == "STRING" || type == "FILE_REF") {
    return "s";
  }
  if (type == "BOOL" || type == "BOOLEAN") {
    return false;
  }
  return json::object();
}

// A field name the written-out form carries unchanged: no character the list splitter or the
// declaration reader treats specially.
bool plain(std::string_view name) {
  return name.find_first_of("()[]{},=") == std::string_view::npos;
}

std::string write_fields(const std::vector<sc::Field>& fields) {
  std::string out;
  for (const sc::Field& f : fields) {
    if (!out.empty()) {
      out += ", ";
    }
    out += f.name + "(" + f.type_name + ")" + (f.has_default ? " = d" : "");
  }
  return out;
}

void check_contract(const sc::ServiceContract& contract) {
  fuzz::require(!contract.name.empty(), "a contract has a name");
  fuzz::require(base::js::trim_unicode(contract.name) == contract.name, "the name is trimmed");
  std::set<std::string> names;
  bool all_plain = contract.name.find_first_of("()") == std::string::npos;
  bool unique = true;
  std::size_t required = 0;
  for (const auto* list : {&contract.inputs, &contract.outputs}) {
    names.clear();
    for (const sc::Field& f : *list) {
      fuzz::require(!f.name.empty() && sc::detail::validate_type_name(f.type_name),
                    "a field has a name and a Wave 1 type");
      all_plain = all_plain && plain(f.name);
      unique = unique && names.insert(f.name).second;
    }
  }
  for (const sc::Field& f : contract.inputs) {
    required += f.has_default ? 0 : 1;
  }

  std::string written = contract.name + "(" + write_fields(contract.inputs) + ")";
  if (!contract.outputs.empty()) {
    written += " RETURN " + write_fields(contract.outputs);
  }
  const auto manifest = sc::service_contract_manifest_from_signature(written);
  if (all_plain) {
    const auto again = sc::ServiceContract::parse(written);
    fuzz::require(again.has_value() && *again == contract, "the written-out contract parses back");
    fuzz::require(
        manifest.has_value() && manifest->at("inputSchema").at("required").size() == required,
        "the manifest requires the fields without a default");
  }

  if (unique) {
    json input = json::object();
    json output = json::object();
    for (const sc::Field& f : contract.inputs) {
      input[f.name] = sample(f.type_name);
    }
    for (const sc::Field& f : contract.outputs) {
      output[f.name] = sample(f.type_name);
    }
    fuzz::require(contract.validate_input(input).has_value(), "a value of the input types passes");
    fuzz::require(contract.validate_output(output).has_value(),
                  "a value of the output types passes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::string_view signature = in.until('\n');
  const std::string_view value_text = in.rest();

  const auto contract = sc::ServiceContract::parse(signature);
  const auto manifest = sc::service_contract_manifest_from_signature(signature);
  if (!contract) {
    fuzz::require(contract.error().code == sc::ServiceContractErrorCode::InvalidSignature,
                  "parsing refuses only with InvalidSignature");
    fuzz::require(contract.error().display().starts_with("invalid Service signature: "),
                  "the refusal has its opening");
    fuzz::require(!manifest.has_value() && manifest.error() == contract.error().display(),
                  "the manifest repeats the refusal");
    return 0;
  }
  fuzz::require(manifest.has_value() && manifest->size() == 3, "a parsed signature has a manifest");
  check_contract(*contract);

  if (auto value = workflow_protocol::codec::read_text<json>(value_text)) {
    for (const auto& checked :
         {contract->validate_input(*value), contract->validate_output(*value)}) {
      fuzz::require(checked.has_value() ||
                        (checked.error().code == sc::ServiceContractErrorCode::Violation &&
                         checked.error().display().starts_with("Service contract violation: ")),
                    "a check gives success or a violation");
    }
  }
  return 0;
}
