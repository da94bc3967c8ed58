#pragma once
// Call contracts: the three JSON Schemas ("inputsSchema", "outputsSchema", "errorSchema") that
// say what a call to a built-in adapter or a bound component takes, returns and fails with.
// The built-in contracts are closed and fixed by operation name; a component's contract comes
// from the run's document bindings. Frozen definitions embed these values in their digested
// content, so every builder is deterministic. Pure; any thread; every result is a fresh value.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace workflow_engine::call_contract {

// The schema building blocks.
[[nodiscard]] nlohmann::json object_schema(nlohmann::json properties, nlohmann::json required);
[[nodiscard]] nlohmann::json string_schema();
[[nodiscard]] nlohmann::json boolean_schema();
[[nodiscard]] nlohmann::json string_array_schema();
[[nodiscard]] nlohmann::json string_map_schema();
[[nodiscard]] nlohmann::json key_orders_schema();
[[nodiscard]] nlohmann::json arbitrary_object_schema();
[[nodiscard]] nlohmann::json positive_integer_schema();
[[nodiscard]] nlohmann::json non_negative_integer_schema();
[[nodiscard]] nlohmann::json generic_error_schema();

// The LLM, tool and host contracts.
[[nodiscard]] nlohmann::json llm_operation_schema();
[[nodiscard]] nlohmann::json tool_operation_schema();
[[nodiscard]] nlohmann::json host_operation_schema();
// The download, unzip or write contract; only those three names reach it.
[[nodiscard]] nlohmann::json file_operation_schema(std::string_view operation);

// The closed contract of a built-in adapter operation ("llm", "infer", "tool", "invoke", "host",
// "download", "unzip", "write", "api", "call", "request", "actor", "run", "verify", "verifier").
// Callers pass fixed names: any other name is a programming error and aborts with "built-in
// adapter operation `{operation}` has no closed schema contract".
[[nodiscard]] nlohmann::json builtin_adapter_contract(std::string_view operation);

// The contract the document bindings supply for a component `target` and `operation`, searched
// in "targetContracts", then "capabilities", then "backendComponents"; nothing when none binds.
[[nodiscard]] std::optional<nlohmann::json> bound_target_contract(const nlohmann::json* bindings,
                                                                  std::string_view target,
                                                                  std::string_view operation);

// Stores `contract` in the target-contract map `map` (an object; made one when null) under
// `target` / "operations" / `operation`, replacing what was there.
void insert_target_contract(nlohmann::json& map,
                            std::string_view target,
                            std::string_view operation,
                            nlohmann::json contract);

// The component target of a Component step id (the text after its first "_", empty without
// one) and its operation (the step's string "operation", else "execute").
[[nodiscard]] std::string_view component_target(std::string_view step_id);
[[nodiscard]] std::string component_operation(const nlohmann::json& step);

}  // namespace workflow_engine::call_contract
