#pragma once
// Dependency joins: the order a Fork or Noop step imposes on the branches of its children. A
// child starts once the children it depends on succeeded; a child whose dependency failed is
// blocked; the join fails unless every child succeeded. `normalize` checks the declared join
// and builds its working form, which the evaluator keeps in its persisted state (canonical JSON
// through the record codec below). Pure; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_engine::dependency_join {

inline constexpr std::string_view kSchema = "br.workflow.dependency-join.v1";
inline constexpr std::string_view kFailedCode = "DEPENDENCY_JOIN_FAILED";
inline constexpr std::string_view kFailedMessage = "Dependency join failed: {}";  // children

// The refusals of `normalize`; the callers wrap them into their own coded diagnostic or error.
namespace refusal {
inline constexpr std::string_view kSchemaOrDependencies = "schema/dependencies";
inline constexpr std::string_view kChildren = "children";
inline constexpr std::string_view kUnknownField = "unknown field";
inline constexpr std::string_view kForeignDependencyHead = "foreign dependency head";
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kForeignSuccessHead = "foreign success head";
inline constexpr std::string_view kDependenciesOf = "dependencies of {}";  // child
inline constexpr std::string_view kSuccessOf = "success of {}";            // child
inline constexpr std::string_view kCycle = "cycle";
}  // namespace refusal

// How a child's branch ended, or that it was blocked.
enum class Outcome : std::uint8_t { Succeeded, Failed, Blocked };

// The working form of a join.
struct Wave1DependencyJoin {
  std::map<std::string, std::vector<std::string>> dependencies;  // in the order declared
  std::map<std::string, std::string> success;                    // "$" included
  std::map<std::string, Outcome> outcomes;
  std::set<std::string> admitted;
  bool operator==(const Wave1DependencyJoin&) const = default;
};

// Checks the declared join (`declared`, the step's "dependencyJoin") against the step's
// "children" (null when absent); the working form with no outcome and nothing admitted, or the
// first refusal.
[[nodiscard]] std::expected<Wave1DependencyJoin, std::string> normalize(
    const nlohmann::json& declared, const nlohmann::json* children);

// Whether `child` may start now: known to the join, and every dependency succeeded.
[[nodiscard]] bool ready(const Wave1DependencyJoin& join, std::string_view child);

// The outcome of a child whose branch ended normally: succeeded when it has no success
// variable, or when that variable (without "$") is the boolean true among `variables`.
[[nodiscard]] Outcome finished(const Wave1DependencyJoin& join,
                               std::string_view child,
                               const std::map<std::string, nlohmann::json>& variables);

// Marks blocked, until nothing changes, every child (not admitted, without an outcome) with a
// failed or blocked dependency; the children newly marked, in marking order.
[[nodiscard]] std::vector<std::string> propagate_blocked(Wave1DependencyJoin& join,
                                                         const std::vector<std::string>& children);

// Nothing when every child succeeded; otherwise {"code", "message", "blocked", "failures"} with
// the children (in branch order) that did not succeed and the caller's failure records.
[[nodiscard]] std::optional<nlohmann::json> failure(const Wave1DependencyJoin& join,
                                                    const std::vector<std::string>& children,
                                                    const std::vector<nlohmann::json>& failures);

}  // namespace workflow_engine::dependency_join

namespace workflow_protocol::codec {

template <>
struct EnumTraits<workflow_engine::dependency_join::Outcome> {
  static std::span<const std::string_view> names();
};

// The persisted form: "dependencies" required; "success" (left out when empty), "outcomes" and
// "admitted" read as empty when missing; a repeated member refused, other members skipped; a
// wrong shape fails against "struct Wave1DependencyJoin".
template <>
struct Codec<workflow_engine::dependency_join::Wave1DependencyJoin> {
  static Status read(Source& in, workflow_engine::dependency_join::Wave1DependencyJoin& out);
  static void write(JsonOut& out,
                    const workflow_engine::dependency_join::Wave1DependencyJoin& value);
};

}  // namespace workflow_protocol::codec
