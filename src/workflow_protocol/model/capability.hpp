#pragma once
// The engine's description of itself (`EngineCapabilityManifest`) and the engine control
// operations it may advertise (`EngineControlOperation`). In-memory values; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::model {

// The engine control operations, in the order of an engine control payload's operations;
// written as their operation strings ("set_breakpoints", ...).
enum class EngineControlOperation {
  SetBreakpoints,
  ContinueBreakpoint,
  RerunNode,
  ExecuteFrom,
  RestoreCheckpoint,
};

// One control extension the engine accepts: its namespace, schema version and operations.
struct EngineControlExtensionCapability {
  std::string namespace_;
  std::string schema_version;
  std::vector<EngineControlOperation> operations;
  bool operator==(const EngineControlExtensionCapability&) const = default;
};

// What the engine is and runs. The state manager copies the release and the three schema
// versions into its engine binding; no serialized form is used.
struct EngineCapabilityManifest {
  std::string release_version;
  std::string spec_version;
  std::string state_schema_version;
  std::string expression_semantics_version;
  std::string event_schema_version;
  std::string canonicalization;
  std::string digest_algorithm;
  std::vector<std::string> workflow_versions;
  std::vector<std::string> profiles;
  std::vector<std::string> capabilities;
  std::vector<std::string> step_types;
  std::vector<std::string> reserved_list;
  std::vector<std::string> expression_languages;
  std::map<std::string, bool> features;                // ordered by key
  std::map<std::string, std::string> legacy_features;  // ordered by key
  std::vector<EngineControlExtensionCapability> control_extensions;
  bool operator==(const EngineCapabilityManifest&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct EnumTraits<model::EngineControlOperation> {
  static std::span<const std::string_view> names();
};

}  // namespace workflow_protocol::codec
