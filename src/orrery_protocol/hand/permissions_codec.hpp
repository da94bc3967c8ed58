#pragma once
// The hand records (permissions, tool definitions) described for the record codec, so that every
// reader of a document that holds them (configuration, wire authorization, tool arguments) reads
// them by the same tables.
// Grants, permission sets and their resources refuse unknown keys; the key-less resource variants
// ignore keys beside "kind".

#include <span>
#include <string_view>

#include "orrery_protocol/hand/permissions.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::codec {

template <>
struct EnumTraits<orrery_protocol::hand::Capability> {
  static std::span<const std::string_view> names() {
    return orrery_protocol::hand::kCapabilityNames;
  }
};
template <>
struct EnumTraits<orrery_protocol::hand::Policy> {
  static std::span<const std::string_view> names() { return orrery_protocol::hand::kPolicyNames; }
};
template <>
struct EnumTraits<orrery_protocol::hand::ExtensionKind> {
  static std::span<const std::string_view> names() {
    return orrery_protocol::hand::kExtensionKindNames;
  }
};
template <>
struct EnumTraits<orrery_protocol::hand::ExecutionScope> {
  static std::span<const std::string_view> names() {
    return orrery_protocol::hand::kExecutionScopeNames;
  }
};

// The resources are internally tagged by "kind": the value must be a map ("internally tagged
// enum BrowserResource" otherwise); a keyed variant then reads its keys as a record.
template <>
struct Codec<orrery_protocol::hand::BrowserResource> {
  static Status read(Source& in, orrery_protocol::hand::BrowserResource& out);
  static void write(JsonOut& out, const orrery_protocol::hand::BrowserResource& value);
};
template <>
struct Codec<orrery_protocol::hand::DesktopResource> {
  static Status read(Source& in, orrery_protocol::hand::DesktopResource& out);
  static void write(JsonOut& out, const orrery_protocol::hand::DesktopResource& value);
};
template <>
struct Codec<orrery_protocol::hand::NetworkResource> {
  static Status read(Source& in, orrery_protocol::hand::NetworkResource& out);
  static void write(JsonOut& out, const orrery_protocol::hand::NetworkResource& value);
};

template <>
struct RecordTraits<orrery_protocol::hand::ExtensionResource> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::hand::Grant> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::hand::Permissions> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::hand::Authority> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::hand::HandPermissions> {
  static const RecordOps& ops();
};

// Tool definitions and catalogs: unknown keys skipped; the argument schema is any JSON value.
template <>
struct RecordTraits<orrery_protocol::hand::ToolDefinition> {
  static const RecordOps& ops();
};
template <>
struct RecordTraits<orrery_protocol::hand::Catalog> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
