#include "workflow_protocol/model/state_request.hpp"

#include <optional>
#include <utility>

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

Status read_case(Source& in, std::size_t kind, StateRequest& out) {
  return read_case(in, kind, out.request,
                   std::make_index_sequence<std::variant_size_v<Alternatives>>());
}

Status duplicate(Source& in, std::string_view key) {
  in.skip_space();
  return std::unexpected(in.place(duplicate_field(key)));
}

Status read_object_form(Source& in, StateRequest& out) {
  std::optional<std::size_t> kind;
  std::optional<Buffered> held;  // the content, while it came before the kind
  bool content_seen = false;
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    if (**key == model::kStateRequestKindKey) {
      if (kind) {
        return duplicate(in, model::kStateRequestKindKey);
      }
      if (auto s = in.to_value(); !s) {
        return s;
      }
      auto k = in.read_variant(kKindNames);
      if (!k) {
        return std::unexpected(std::move(k.error()));
      }
      kind = *k;
      if (held) {
        const auto source = buffered_source(*held);
        if (auto s = read_case(*source, *kind, out); !s) {
          return s;
        }
        held.reset();
      }
      continue;
    }
    const bool content = **key == model::kStateRequestContentKey;
    if (content && content_seen) {
      return duplicate(in, model::kStateRequestContentKey);
    }
    if (auto s = in.to_value(); !s) {
      return s;
    }
    if (!content) {
      if (auto s = in.skip(); !s) {
        return s;
      }
      continue;
    }
    content_seen = true;
    if (kind) {
      if (auto s = read_case(in, *kind, out); !s) {
        return s;
      }
      continue;
    }
    auto value = in.take_buffered();
    if (!value) {
      return std::unexpected(std::move(value.error()));
    }
    held = std::move(*value);
  }
  if (auto s = in.close_object(); !s) {
    return s;
  }
  if (!kind) {
    return std::unexpected(in.place(missing_field(model::kStateRequestKindKey)));
  }
  if (!content_seen) {
    return std::unexpected(in.place(missing_field(model::kStateRequestContentKey)));
  }
  return {};
}

// [kind, request]: the kind is a variant identifier here, not the one-key object.
Status read_array_form(Source& in, StateRequest& out) {
  std::size_t kind = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    auto more = in.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      if (auto s = in.close_record_array(i); !s) {
        return s;
      }
      return std::unexpected(in.place(invalid_length(i, model::kStateRequestExpected)));
    }
    if (i == 0) {
      auto k = in.read_identifier(kKindNames);
      if (!k) {
        return std::unexpected(std::move(k.error()));
      }
      kind = *k;
    } else if (auto s = read_case(in, kind, out); !s) {
      return s;
    }
  }
  return in.close_record_array(2);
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
  auto shape = in.open_record(model::kStateRequestExpected);
  if (!shape) {
    return std::unexpected(std::move(shape.error()));
  }
  auto s = *shape == Shape::Object ? read_object_form(in, out) : read_array_form(in, out);
  if (!s) {
    return std::unexpected(in.settle(std::move(s.error()), *shape));
  }
  return s;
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

}  // namespace workflow_protocol::codec
