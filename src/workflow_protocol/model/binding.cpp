#include "workflow_protocol/model/binding.hpp"

#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/tagged.hpp"

namespace workflow_protocol::model {

std::expected<std::string, canonical::CanonicalizationError> branch_control_binding_digest(
    const nlohmann::json& branch_control) {
  nlohmann::json preimage = nlohmann::json::object();
  preimage["controlChannel"] = kBranchControlChannel;
  preimage["workflowBranchControl"] = branch_control;
  return canonical::canonical_sha256(preimage);
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {
namespace {

using Binding = model::SubprocessDefinitionBinding;

constexpr std::string_view kBindingKinds[] = {model::kBindingKindReference,
                                              model::kBindingKindInline};

template <typename Variant>
Status read_variant_into(const Buffered& content, Binding& out) {
  const auto source = buffered_source(content);
  Variant variant;
  if (auto s = Codec<Variant>::read(*source, variant); !s) {
    return s;
  }
  out.binding = std::move(variant);
  return {};
}

template <typename Variant>
void write_variant(JsonOut& out, std::string_view tag, const Variant& variant) {
  out.begin_object();
  out.key(model::kBindingKindKey);
  out.string(tag);
  for (const FieldOps& f : RecordTraits<Variant>::ops().fields) {
    f.write(out, f.key, &variant);
  }
  out.end_object();
}

}  // namespace

Status Codec<Binding>::read(Source& in, Binding& out) {
  auto tagged = read_internal_tag(in, model::kBindingKindKey,
                                  model::kSubprocessDefinitionBindingExpected, kBindingKinds);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  return tagged->variant == 0 ? read_variant_into<Binding::Reference>(tagged->content, out)
                              : read_variant_into<Binding::Inline>(tagged->content, out);
}

void Codec<Binding>::write(JsonOut& out, const Binding& value) {
  if (const auto* reference = std::get_if<Binding::Reference>(&value.binding)) {
    write_variant(out, model::kBindingKindReference, *reference);
  } else {
    write_variant(out, model::kBindingKindInline, std::get<Binding::Inline>(value.binding));
  }
}

const RecordOps& RecordTraits<Binding::Reference>::ops() {
  using R = Binding::Reference;
  static constexpr FieldOps kFields[] = {
      field<&R::workflow_reference>("workflowReference"),
      field<&R::definition_digest>("definitionDigest"),
  };
  static const RecordOps kOps =
      record_ops("variant SubprocessDefinitionBinding::Reference", kFields, UnknownKeys::Refuse);
  return kOps;
}

const RecordOps& RecordTraits<Binding::Inline>::ops() {
  using R = Binding::Inline;
  static constexpr FieldOps kFields[] = {
      field<&R::definition>("definition"),
      field<&R::definition_digest>("definitionDigest"),
  };
  static const RecordOps kOps =
      record_ops("variant SubprocessDefinitionBinding::Inline", kFields, UnknownKeys::Refuse);
  return kOps;
}

const RecordOps& RecordTraits<model::WorkflowBranchControlBinding>::ops() {
  using R = model::WorkflowBranchControlBinding;
  static constexpr FieldOps kFields[] = {
      field<&R::control_channel>("controlChannel"),
      field<&R::binding_digest>("bindingDigest"),
  };
  static const RecordOps kOps =
      record_ops("WorkflowBranchControlBinding", kFields, UnknownKeys::Refuse);
  return kOps;
}

const RecordOps& RecordTraits<model::BreakpointBinding>::ops() {
  using R = model::BreakpointBinding;
  static constexpr FieldOps kFields[] = {
      field<&R::breakpoint_id>("breakpointId"),
      field<&R::node_id>("nodeId"),
  };
  static const RecordOps kOps = record_ops("BreakpointBinding", kFields, UnknownKeys::Refuse);
  return kOps;
}

}  // namespace workflow_protocol::codec
