#pragma once
// The body of an AI run or task start, read through the path-tracked record reader
// (read_record_body<AiRunBody> of readers.hpp).

#include <optional>
#include <string>

#include "orrery_protocol/wire/json_value.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_client::http {

// The fields of an AI run start, in declaration order (the positional array form follows it).
struct AiRunBody {
  // Taken as given, JSON null included; none only when the key is missing. Also accepted under
  // the key `taskPermissions`.
  std::optional<orrery_protocol::wire::JsonValue> task_permissions;
  bool read_only = false;
  std::string prompt;
  std::string connection_id;
  bool allow_commands = false;
  std::optional<std::string> lease_id;
  std::optional<std::string> workspace;
  std::optional<std::string> model;
  std::optional<std::string> submit_key;

  bool operator==(const AiRunBody&) const = default;
};

}  // namespace orrery_client::http

namespace workflow_protocol::codec {

template <>
struct RecordTraits<orrery_client::http::AiRunBody> {
  static const RecordOps& ops();
};

}  // namespace workflow_protocol::codec
