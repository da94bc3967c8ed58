#include "orrery_protocol/hand/permissions_codec.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/source.hpp"

namespace workflow_protocol::codec {
namespace {

namespace hand = orrery_protocol::hand;

constexpr std::string_view kKindKey = "kind";

constexpr std::array<std::string_view, 4> kBrowserKinds = {"endpoint", "owned", "extension", "any"};
constexpr std::array<std::string_view, 4> kDesktopKinds = {"desktop", "application", "process",
                                                           "window"};
constexpr std::array<std::string_view, 2> kNetworkKinds = {"any", "origin"};

// A tagged resource taken whole: its variant and its other entries (repeated keys and where they
// stood kept).
struct Tagged {
  std::size_t variant = 0;
  Buffered rest;
};

Result<Tagged> take_tagged(Source& in,
                           std::string_view expected,
                           std::span<const std::string_view> kinds) {
  auto value = in.take_buffered();
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  if (value->kind != Buffered::Kind::Object) {
    return std::unexpected(invalid_type(found::of(*value), expected));
  }
  auto& entries = value->entries;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != kKindKey) {
      continue;
    }
    if (!at) {
      at = i;
      continue;
    }
    ReadError error = duplicate_field(kKindKey);
    for (const auto& [index, position] : value->repeats) {
      if (index == i) {
        error.position = position;
      }
    }
    return std::unexpected(std::move(error));
  }
  if (!at) {
    return std::unexpected(missing_field(kKindKey));
  }
  const Buffered& tag = entries[*at].second;
  if (tag.kind != Buffered::Kind::String) {
    return std::unexpected(invalid_type(found::of(tag), expect::kVariantIdentifier));
  }
  const auto named = std::find(kinds.begin(), kinds.end(), tag.text);
  if (named == kinds.end()) {
    return std::unexpected(unknown_variant(tag.text, kinds));
  }
  Tagged out;
  out.variant = static_cast<std::size_t>(named - kinds.begin());
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
  for (auto& repeat : value->repeats) {
    if (repeat.first > *at) {
      --repeat.first;
    }
  }
  out.rest = std::move(*value);
  return out;
}

// The keys of a keyed variant, read as a record from the entries beside "kind".
template <typename R>
Status read_variant_keys(const Buffered& rest, const RecordOps& ops, R& out) {
  const auto source = buffered_source(rest);
  return read_record(*source, ops, &out);
}

using Browser = hand::BrowserResource;
using Desktop = hand::DesktopResource;
using Network = hand::NetworkResource;

const RecordOps& browser_variant(Browser::Kind kind) {
  static constexpr FieldOps kEndpoint[] = {field<&Browser::endpoint>("endpoint")};
  static constexpr FieldOps kOwned[] = {field<&Browser::executable>("executable"),
                                        field<&Browser::profile_parent>("profileParent")};
  static constexpr FieldOps kExtension[] = {field<&Browser::browser>("browser")};
  static const RecordOps kOps[] = {
      record_ops("variant BrowserResource::Endpoint", kEndpoint, UnknownKeys::Refuse,
                 Forms::ObjectOnly),
      record_ops("variant BrowserResource::Owned", kOwned, UnknownKeys::Refuse, Forms::ObjectOnly),
      record_ops("variant BrowserResource::Extension", kExtension, UnknownKeys::Refuse,
                 Forms::ObjectOnly),
  };
  return kOps[static_cast<std::size_t>(kind)];
}

const RecordOps& desktop_variant(Desktop::Kind kind) {
  static constexpr FieldOps kApplication[] = {field<&Desktop::bundle_id>("bundle_id")};
  static constexpr FieldOps kProcess[] = {field<&Desktop::process_id>("process_id")};
  static constexpr FieldOps kWindow[] = {field<&Desktop::process_id>("process_id"),
                                         field<&Desktop::window_id>("window_id")};
  static const RecordOps kOps[] = {
      record_ops("variant DesktopResource::Application", kApplication, UnknownKeys::Refuse,
                 Forms::ObjectOnly),
      record_ops("variant DesktopResource::Process", kProcess, UnknownKeys::Refuse,
                 Forms::ObjectOnly),
      record_ops("variant DesktopResource::Window", kWindow, UnknownKeys::Refuse,
                 Forms::ObjectOnly),
  };
  return kOps[static_cast<std::size_t>(kind) - 1];
}

const RecordOps& network_origin_variant() {
  static constexpr FieldOps kOrigin[] = {field<&Network::origin>("origin")};
  static const RecordOps kOps = record_ops("variant NetworkResource::Origin", kOrigin,
                                           UnknownKeys::Refuse, Forms::ObjectOnly);
  return kOps;
}

// The binding layers of a Dezi's permissions: a map from binding id to its permission set. An id
// given twice is refused as a repeated key.
Status read_bindings(Source& in, void* record) {
  auto& bindings = static_cast<hand::HandPermissions*>(record)->bindings;
  if (auto s = in.open_object("a map"); !s) {
    return s;
  }
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    std::string id(**key);
    if (bindings.contains(id)) {
      in.skip_space();
      return std::unexpected(in.place(duplicate_field(id)));
    }
    if (auto s = in.to_value(); !s) {
      return s;
    }
    hand::Permissions permissions;
    if (auto s = Codec<hand::Permissions>::read(in, permissions); !s) {
      return s;
    }
    bindings.emplace(std::move(id), std::move(permissions));
  }
  return in.close_object();
}

void write_bindings(JsonOut& out, std::string_view key, const void* record) {
  const auto& bindings = static_cast<const hand::HandPermissions*>(record)->bindings;
  out.key(key);
  out.begin_object();
  for (const auto& [id, permissions] : bindings) {
    out.key(id);
    Codec<hand::Permissions>::write(out, permissions);
  }
  out.end_object();
}

}  // namespace

Status Codec<Browser>::read(Source& in, Browser& out) {
  auto tagged = take_tagged(in, "internally tagged enum BrowserResource", kBrowserKinds);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  out.kind = static_cast<Browser::Kind>(tagged->variant);
  if (out.kind == Browser::Kind::Any) {
    return {};  // a key-less variant ignores the other keys
  }
  return read_variant_keys(tagged->rest, browser_variant(out.kind), out);
}

void Codec<Browser>::write(JsonOut& out, const Browser& value) {
  out.begin_object();
  out.key(kKindKey);
  out.string(kBrowserKinds[static_cast<std::size_t>(value.kind)]);
  if (value.kind != Browser::Kind::Any) {
    write_record_members(out, browser_variant(value.kind), &value);
  }
  out.end_object();
}

Status Codec<Desktop>::read(Source& in, Desktop& out) {
  auto tagged = take_tagged(in, "internally tagged enum DesktopResource", kDesktopKinds);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  out.kind = static_cast<Desktop::Kind>(tagged->variant);
  if (out.kind == Desktop::Kind::Desktop) {
    return {};  // a key-less variant ignores the other keys
  }
  return read_variant_keys(tagged->rest, desktop_variant(out.kind), out);
}

void Codec<Desktop>::write(JsonOut& out, const Desktop& value) {
  out.begin_object();
  out.key(kKindKey);
  out.string(kDesktopKinds[static_cast<std::size_t>(value.kind)]);
  if (value.kind != Desktop::Kind::Desktop) {
    write_record_members(out, desktop_variant(value.kind), &value);
  }
  out.end_object();
}

Status Codec<Network>::read(Source& in, Network& out) {
  auto tagged = take_tagged(in, "internally tagged enum NetworkResource", kNetworkKinds);
  if (!tagged) {
    return std::unexpected(std::move(tagged.error()));
  }
  out.kind = static_cast<Network::Kind>(tagged->variant);
  if (out.kind == Network::Kind::Any) {
    return {};  // a key-less variant ignores the other keys
  }
  return read_variant_keys(tagged->rest, network_origin_variant(), out);
}

void Codec<Network>::write(JsonOut& out, const Network& value) {
  out.begin_object();
  out.key(kKindKey);
  out.string(kNetworkKinds[static_cast<std::size_t>(value.kind)]);
  if (value.kind == Network::Kind::Origin) {
    write_record_members(out, network_origin_variant(), &value);
  }
  out.end_object();
}

const RecordOps& RecordTraits<hand::ExtensionResource>::ops() {
  using E = hand::ExtensionResource;
  static constexpr FieldOps kFields[] = {
      field<&E::server>("server"),
      field<&E::kind>("kind", Presence::Defaulted),
      field<&E::tools>("tools", Presence::Defaulted),
      field<&E::resources>("resources", Presence::Defaulted),
  };
  static const RecordOps kOps = record_ops("ExtensionResource", kFields, UnknownKeys::Refuse,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<hand::Grant>::ops() {
  using G = hand::Grant;
  static constexpr FieldOps kFields[] = {
      field<&G::capability>("capability"),
      field<&G::policy>("policy"),
      field<&G::roots>("roots", Presence::Defaulted),
      field<&G::execution>("execution"),
      field<&G::browsers>("browsers", Presence::Defaulted),
      field<&G::desktops>("desktops", Presence::Defaulted),
      field<&G::networks>("networks", Presence::Defaulted),
      field<&G::extensions>("extensions", Presence::Defaulted),
  };
  static const RecordOps kOps = record_ops("Grant", kFields, UnknownKeys::Refuse,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<hand::Permissions>::ops() {
  static constexpr FieldOps kFields[] = {field<&hand::Permissions::grants>("grants")};
  static const RecordOps kOps = record_ops("Permissions", kFields, UnknownKeys::Refuse);
  return kOps;
}

const RecordOps& RecordTraits<hand::Authority>::ops() {
  using A = hand::Authority;
  static constexpr FieldOps kFields[] = {
      field<&A::device>("device"),
      field<&A::binding>("binding"),
      field<&A::task>("task"),
  };
  static const RecordOps kOps = record_ops("Authority", kFields, UnknownKeys::Refuse,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

const RecordOps& RecordTraits<hand::HandPermissions>::ops() {
  using H = hand::HandPermissions;
  static constexpr FieldOps kFields[] = {
      field<&H::device>("device", Presence::Defaulted),
      field<&H::local>("local", Presence::Defaulted),
      FieldOps{"bindings", Presence::Defaulted, &read_bindings, &write_bindings},
      field<&H::owner_full_access>("ownerFullAccess", std::nullopt, false),
  };
  static const RecordOps kOps = record_ops("HandPermissions", kFields, UnknownKeys::Refuse,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

}  // namespace workflow_protocol::codec
