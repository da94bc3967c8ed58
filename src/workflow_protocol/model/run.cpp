#include "workflow_protocol/model/run.hpp"

#include <algorithm>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workflow_protocol::model {
namespace {

// Fact kinds that belong to the evaluator's own bookkeeping and have no place in the stream.
constexpr std::string_view kFactKindsWithoutEvent[] = {
    "step_cached",        "loop_started",         "branch_failed",   "review_timeout",
    "breakpoints_set",    "breakpoint_continued", "channel_timeout", "workflow_paused",
    "child_run_dispatch", "iteration_exhausted"};

// Fact kinds that report on a child run; the stream folds them into one kind.
constexpr std::string_view kChildRunFactKinds[] = {"child_run_completed", "child_run_failed"};

bool fact_kind_listed(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

FactKindProjection project_fact_kind(std::string_view fact_kind) {
  using Outcome = FactKindProjection::Outcome;
  const std::string name = base::ascii_lower(base::js::trim_unicode(fact_kind));
  const auto* found =
      std::find(kDurableRunEventKindNames.begin(), kDurableRunEventKindNames.end(), name);
  if (found != kDurableRunEventKindNames.end()) {
    return {Outcome::Event,
            static_cast<DurableRunEventKind>(found - kDurableRunEventKindNames.begin())};
  }
  if (fact_kind_listed(kChildRunFactKinds, name)) {
    return {Outcome::Event, DurableRunEventKind::ChildRunEvent};
  }
  if (fact_kind_listed(kFactKindsWithoutEvent, name)) {
    return {Outcome::NoEvent};
  }
  return {Outcome::Unknown};
}

std::optional<EngineStatus> terminal_status_of(DurableRunEventKind kind) {
  switch (kind) {
    case DurableRunEventKind::WorkflowDone:
      return EngineStatus::Completed;
    case DurableRunEventKind::WorkflowFailed:
      return EngineStatus::Failed;
    case DurableRunEventKind::WorkflowCancelled:
      return EngineStatus::Cancelled;
    default:
      return std::nullopt;
  }
}

std::optional<DurableRunEventKind> terminal_event_kind(EngineStatus status) {
  switch (status) {
    case EngineStatus::Completed:
      return DurableRunEventKind::WorkflowDone;
    case EngineStatus::Failed:
      return DurableRunEventKind::WorkflowFailed;
    case EngineStatus::Cancelled:
      return DurableRunEventKind::WorkflowCancelled;
    default:
      return std::nullopt;
  }
}

}  // namespace workflow_protocol::model

namespace workflow_protocol::codec {
namespace {

// A table entry of a record that is written and never read.
template <auto M>
constexpr FieldOps write_only_field(std::string_view key) {
  using T = typename detail::MemberOf<M>::Type;
  return FieldOps{key, detail::kIsTriState<T> ? Presence::TriState : Presence::Required, nullptr,
                  &detail::write_member<M, true>};
}

}  // namespace

const RecordOps& RecordTraits<model::TransitionFact>::ops() {
  using R = model::TransitionFact;
  static constexpr FieldOps kFields[] = {
      field<&R::fact_id>("factId"),
      field<&R::event_id>("eventId"),
      field<&R::kind>("kind"),
      field<&R::node_id>("nodeId"),
      field<&R::activation_id>("activationId"),
      field<&R::generation>("generation"),
      field<&R::payload>("payload"),
  };
  static const RecordOps kOps = record_ops("TransitionFact", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::DurableRunEvent>::ops() {
  using R = model::DurableRunEvent;
  static constexpr FieldOps kFields[] = {
      field<&R::schema_version>("schemaVersion"),
      field<&R::event_id>("eventId"),
      field<&R::run_id>("runId"),
      field<&R::sequence>("sequence"),
      field<&R::occurred_at>("occurredAt"),
      field<&R::kind>("kind"),
      field<&R::step_id>("stepId"),
      field<&R::activation_id>("activationId"),
      field<&R::client_run_token>("clientRunToken"),
      field<&R::payload>("payload"),
  };
  static const RecordOps kOps = record_ops("DurableRunEvent", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::WorkflowRunView>::ops() {
  using R = model::WorkflowRunView;
  static constexpr FieldOps kFields[] = {
      field<&R::run_id>("runId"),
      field<&R::definition_id>("definitionId"),
      field<&R::definition_digest>("definitionDigest"),
      field<&R::engine_binding>("engineBinding"),
      field<&R::engine_status>("engineStatus"),
      field<&R::scheduling_status>("schedulingStatus"),
      field<&R::generation>("generation"),
      field<&R::revision>("revision"),
      field<&R::event_sequence>("eventSequence"),
      field<&R::pending_effects>("pendingEffects"),
      field<&R::pending_state_requests>("pendingStateRequests"),
      field<&R::output>("output"),
  };
  static const RecordOps kOps = record_ops("WorkflowRunView", kFields);
  return kOps;
}

const RecordOps& RecordTraits<model::RunAdvanceResult>::ops() {
  using R = model::RunAdvanceResult;
  static constexpr FieldOps kFields[] = {
      field<&R::run>("run"),
      field<&R::event_disposition>("eventDisposition"),
      field<&R::transition_facts>("transitionFacts"),
  };
  static const RecordOps kOps = record_ops("RunAdvanceResult", kFields);
  return kOps;
}

void Codec<model::DocumentBindingBundle>::write(JsonOut& out,
                                                const model::DocumentBindingBundle& value) {
  using R = model::DocumentBindingBundle;
  static constexpr FieldOps kFields[] = {
      write_only_field<&R::binding_digest>("bindingDigest"),
      write_only_field<&R::bindings>("bindings"),
  };
  static const RecordOps kOps = record_ops("DocumentBindingBundle", kFields);
  write_record(out, kOps, &value);
}

void Codec<model::RunStartRequest>::write(JsonOut& out, const model::RunStartRequest& value) {
  using R = model::RunStartRequest;
  static constexpr FieldOps kFields[] = {
      write_only_field<&R::request_id>("requestId"),
      write_only_field<&R::source>("source"),
      write_only_field<&R::document_bindings>("documentBindings"),
      write_only_field<&R::input>("input"),
      write_only_field<&R::client_run_token>("clientRunToken"),
      write_only_field<&R::evaluation_time_ms>("evaluationTimeMs"),
  };
  static const RecordOps kOps = record_ops("RunStartRequest", kFields);
  write_record(out, kOps, &value);
}

}  // namespace workflow_protocol::codec
