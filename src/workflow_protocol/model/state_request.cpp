#include "workflow_protocol/model/state_request.hpp"

#include <utility>

#include "workflow_protocol/codec/tagged.hpp"

namespace workflow_protocol::codec {
namespace {

using model::StateRequest;
using Alternatives = decltype(StateRequest::request);

constexpr std::string_view kKindNames[] = {"wait", "timer", "subscription", "subprocess"};
static_assert(std::size(kKindNames) == std::variant_size_v<Alternatives>);

// Reads the record of the case `kind` names into `out`.
template <std::size_t... I>
Status read_case(Source& in, std::size_t kind, Alternatives& out, std::index_sequence<I...>) {
  Status s;
  (void)((kind == I &&
          (s = Codec<std::variant_alternative_t<I, Alternatives>>::read(in, out.emplace<I>()),
           true)) ||
         ...);
  return s;
}

Status read_content(Source& in, std::size_t kind, void* out) {
  return read_case(in, kind, static_cast<StateRequest*>(out)->request,
                   std::make_index_sequence<std::variant_size_v<Alternatives>>());
}

}  // namespace

std::span<const std::string_view> EnumTraits<model::StateRequestKind>::names() {
  return kKindNames;
}

std::span<const std::string_view> EnumTraits<model::StateRequestMaterializationStatus>::names() {
  static constexpr std::string_view kNames[] = {"pending", "materialized", "completed", "cancelled",
                                                "conflict"};
  return kNames;
}

Status Codec<StateRequest>::read(Source& in, StateRequest& out) {
  static constexpr AdjacentOps kOps{model::kStateRequestKindKey,
                                    model::kStateRequestContentKey,
                                    model::kStateRequestExpected,
                                    kKindNames,
                                    &read_content,
                                    /*skip_unknown_keys=*/true,
                                    /*tag_as_enumeration=*/true};
  return read_adjacent(in, kOps, &out);
}

void Codec<StateRequest>::write(JsonOut& out, const StateRequest& value) {
  out.begin_object();
  out.key(model::kStateRequestKindKey);
  out.string(kKindNames[value.request.index()]);
  out.key(model::kStateRequestContentKey);
  std::visit(
      [&out](const auto& record) { Codec<std::decay_t<decltype(record)>>::write(out, record); },
      value.request);
  out.end_object();
}

const RecordOps& RecordTraits<model::StateRequestView>::ops() {
  using V = model::StateRequestView;
  static constexpr FieldOps kFields[] = {
      field<&V::request>("request"),
      field<&V::status>("status"),
      field<&V::completion_event_id>("completionEventId"),
      field<&V::provider_cursor>("providerCursor"),
  };
  static const RecordOps kOps = record_ops("StateRequestView", kFields);
  return kOps;
}

void Codec<model::StateRequestResolutionRequest>::write(
    JsonOut& out, const model::StateRequestResolutionRequest& value) {
  out.begin_object();
  out.key("requestId");
  out.string(value.request_id);
  out.key("stateRequestId");
  out.string(value.state_request_id);
  out.key("event");
  Codec<model::EngineEvent>::write(out, value.event);
  out.end_object();
}

}  // namespace workflow_protocol::codec
