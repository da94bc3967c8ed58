#include "orrery_client/http/ai_run_body.hpp"

#include "orrery_protocol/wire/brain_allocation_codec.hpp"

namespace workflow_protocol::codec {

using orrery_client::http::AiRunBody;

const RecordOps& RecordTraits<AiRunBody>::ops() {
  static constexpr FieldOps kFields[] = {
      field_keeping_null<&AiRunBody::task_permissions>("task_permissions")
          .or_key("taskPermissions"),
      field<&AiRunBody::read_only>("read_only", Presence::Defaulted),
      field<&AiRunBody::prompt>("prompt"),
      field<&AiRunBody::connection_id>("connection_id"),
      field<&AiRunBody::allow_commands>("allow_commands", Presence::Defaulted),
      field<&AiRunBody::lease_id>("lease_id"),
      field<&AiRunBody::workspace>("workspace"),
      field<&AiRunBody::model>("model"),
      field<&AiRunBody::submit_key>("submit_key"),
  };
  static const RecordOps kOps = record_ops("AiRunBody", kFields, UnknownKeys::Skip,
                                           Forms::ObjectOrArray, ArrayTail::MayOmitOptional);
  return kOps;
}

}  // namespace workflow_protocol::codec
