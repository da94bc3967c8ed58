#pragma once
// The records that bind what a run does to what it was asked or allowed to do: the definition a
// child run executes (`SubprocessDefinitionBinding`, inline or by reference, tagged by
// `bindingKind` inside the object), the branch-control authorization of an effect
// (`WorkflowBranchControlBinding`) and a breakpoint with its node (`BreakpointBinding`). All
// three refuse keys they do not know. Plain values; pure functions, any thread.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/canonical.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/definition.hpp"

namespace workflow_protocol::model {

inline constexpr std::string_view kBindingKindKey = "bindingKind";
inline constexpr std::string_view kBindingKindReference = "reference";
inline constexpr std::string_view kBindingKindInline = "inline";
inline constexpr std::string_view kSubprocessDefinitionBindingExpected =
    "internally tagged enum SubprocessDefinitionBinding";
// The control channel of every branch-control binding the evaluator writes.
inline constexpr std::string_view kBranchControlChannel = "br.workflow.branch-control.v1";

// Which definition a child run executes. Equal only when the same variant with equal fields,
// the whole inline definition included; copies are deep.
struct SubprocessDefinitionBinding {
  // Another workflow as the flow names it, with the digest of the definition it stands for.
  struct Reference {
    std::string workflow_reference;
    std::string definition_digest;
    bool operator==(const Reference&) const = default;
  };
  // The whole frozen definition of the child and its canonical digest.
  struct Inline {
    WorkflowDefinition definition;
    std::string definition_digest;
    bool operator==(const Inline&) const = default;
  };

  std::variant<Reference, Inline> binding;
  bool operator==(const SubprocessDefinitionBinding&) const = default;
};

// Ties an effect to the branch-control authorization it was requested under.
struct WorkflowBranchControlBinding {
  std::string control_channel;
  std::string binding_digest;
  bool operator==(const WorkflowBranchControlBinding&) const = default;
};

// A breakpoint and the node it stops at.
struct BreakpointBinding {
  std::string breakpoint_id;
  std::string node_id;
  bool operator==(const BreakpointBinding&) const = default;
};

// The `bindingDigest` of a branch-control value: the digest text of the object
// {"controlChannel": "br.workflow.branch-control.v1", "workflowBranchControl": value}. Fails
// only when the value holds a non-finite number.
[[nodiscard]] std::expected<std::string, canonical::CanonicalizationError>
branch_control_binding_digest(const nlohmann::json& branch_control);

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

// The tag step, then the variant's keys from the held entries (or elements): each variant
// refuses other keys; a tag given as a number is a variant index only in a buffered value.
// A variant's failure has no position of its own; a record reader around it settles it.
template <>
struct Codec<model::SubprocessDefinitionBinding> {
  static Status read(Source& in, model::SubprocessDefinitionBinding& out);
  // `bindingKind` first, then the variant's two keys in declaration order.
  static void write(JsonOut& out, const model::SubprocessDefinitionBinding& value);
};

// The two variants read from their held entries ("struct variant
// SubprocessDefinitionBinding::Reference" / "::Inline").
template <>
struct RecordTraits<model::SubprocessDefinitionBinding::Reference> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::SubprocessDefinitionBinding::Inline> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::WorkflowBranchControlBinding> {
  static const RecordOps& ops();
};

template <>
struct RecordTraits<model::BreakpointBinding> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
