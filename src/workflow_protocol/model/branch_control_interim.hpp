#pragma once
// Interim stand-in for the branch-control binding until the bindings module lands; removed then.

#include <string>

#include "workflow_protocol/codec/record.hpp"

namespace workflow_protocol::model {

struct WorkflowBranchControlBinding {
  std::string control_channel;
  std::string binding_digest;
  bool operator==(const WorkflowBranchControlBinding&) const = default;
};

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {

template <>
struct RecordTraits<model::WorkflowBranchControlBinding> {
  static const RecordOps& ops() {
    using R = model::WorkflowBranchControlBinding;
    static constexpr FieldOps kFields[] = {field<&R::control_channel>("controlChannel"),
                                           field<&R::binding_digest>("bindingDigest")};
    static const RecordOps kOps = record_ops("WorkflowBranchControlBinding", kFields,
                                             UnknownKeys::Refuse);
    return kOps;
  }
};

}  // namespace workflow_protocol::codec
