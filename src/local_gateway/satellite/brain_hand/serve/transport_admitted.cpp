#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "orrery_protocol/wire/envelope.hpp"
#include "orrery_protocol/wire/error.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {
namespace {

namespace keys = orrery_protocol::wire::keys;
namespace hand = orrery_protocol::hand;
using base::js::JsObject;
using base::js::JsValue;
using envelope::RemoteToolError;

constexpr std::string_view kSubscriptionIdKey = "subscription_id";
constexpr std::string_view kRunIdKey = "orreryRunId";
constexpr std::string_view kActionKey = "action";
constexpr std::string_view kHttpSse = "http_sse";
constexpr std::string_view kWebsocket = "websocket";
constexpr std::string_view kFileWatch = "file_watch";
constexpr std::string_view kClose = "close";
constexpr std::string_view kUnsubscribe = "unsubscribe";
constexpr std::string_view kCancelledMiddle = " (call ";
constexpr std::string_view kCancelledEnd = ") was cancelled before the Dezi started it";

// The String() of the call's `tool`, or "undefined".
std::string tool_text(const JsValue& call) {
  return envelope::template_text(call.prop(keys::kTool));
}

std::string call_id_text(const JsValue& call) {
  const JsValue* id = call.prop(keys::kCallId);
  return id != nullptr ? id->to_js_string() : std::string();
}

const std::string* text_member(const JsValue& value, std::string_view key) {
  const JsValue* member = value.prop(key);
  return member != nullptr ? member->get_if<std::string>() : nullptr;
}

// Releases what the call's owner holds for this kind of tool; see execute_admitted step 5.
std::expected<void, ReleaseFailure> release_cancelled(AdmittedRound& round, const JsValue& call) {
  std::string text;
  const JsValue* given = call.prop(keys::kArgs);
  base::js::write_channel(text, given != nullptr ? *given : JsValue(base::js::kUndefined));
  auto args = base::js::parse(text);
  if (!args) {
    return std::unexpected(ReleaseFailure{
        RemoteToolError::make(orrery_protocol::wire::codes::kArgsInvalid, args.error().message)});
  }
  const std::string tool =
      call.prop(keys::kTool) != nullptr && call.prop(keys::kTool)->get_if<std::string>() != nullptr
          ? *call.prop(keys::kTool)->get_if<std::string>()
          : std::string();
  ReleaseRequest request;
  request.tool = tool;
  const bool has_subscription = args->prop(kSubscriptionIdKey) != nullptr;
  if (tool == kHttpSse || tool == kWebsocket) {
    if (!has_subscription) {
      return {};
    }
    const std::string* run = text_member(*args, kRunIdKey);
    if (run == nullptr || run->empty()) {
      return std::unexpected(
          ReleaseFailure{RemoteToolError::make(kSseOwnerRequired, kSseOwnerRequiredMessage)});
    }
    request.kind = ReleaseRequest::Kind::Subscription;
    request.owner = hand::binding_command_owner(round.lease_id(), *run);
    if (JsObject* object = args->get_if<JsObject>(); object != nullptr) {
      object->set(kActionKey, JsValue(tool == kWebsocket ? kClose : kUnsubscribe));
    }
    request.args = std::move(*args);
  } else if (tool == kFileWatch) {
    request.kind = ReleaseRequest::Kind::Watch;
    if (has_subscription) {
      JsObject unsubscribe;
      unsubscribe.set(kActionKey, JsValue(kUnsubscribe));
      unsubscribe.set(kSubscriptionIdKey, *args->prop(kSubscriptionIdKey));
      request.args = JsValue(std::move(unsubscribe));
    } else {
      request.args = JsValue(base::js::kUndefined);
    }
  } else if (hand::is_desktop(tool)) {
    request.kind = ReleaseRequest::Kind::Desktop;
    request.call = call;
  } else if (hand::is_browser(tool)) {
    request.kind = ReleaseRequest::Kind::Browser;
    const std::string* run = given != nullptr ? text_member(*given, kRunIdKey) : nullptr;
    request.owner = hand::binding_command_owner(round.lease_id(), run != nullptr ? *run : "");
  } else {
    return {};
  }
  return round.release(request);
}

// The error answer: paid record attached, timing finished, envelope made and delivered.
std::expected<void, std::string> answer_error(AdmittedRound& round,
                                              const JsValue& call,
                                              const CashLookup& cash,
                                              std::optional<timing::Timing>& timing,
                                              RemoteToolError error) {
  if (cash.kind == CashLookup::Kind::Paid) {
    error.cash_execution = cash.record;
  }
  std::optional<JsValue> record;
  if (timing) {
    auto finished = timing->finish(round.monotonic(), error);
    if (!finished) {
      return std::unexpected(std::move(finished.error()));
    }
    record = std::move(*finished);
  }
  auto receipt = make_receipt(round, call, true, std::move(error), record ? &*record : nullptr);
  if (!receipt) {
    return std::unexpected(std::move(receipt.error().message));
  }
  return round.post_receipt(*receipt);
}

}  // namespace

std::expected<void, std::string> execute_admitted(AdmittedRound& round,
                                                  const JsValue& call,
                                                  const CashLookup& cash,
                                                  const std::optional<std::string>& device_id,
                                                  const JsValue& timing_device) {
  const std::string call_id = call_id_text(call);
  std::optional<timing::Timing> timing;
  if (device_id) {
    timing = timing::Timing::make(call, *device_id, round.clock_instance_id());
  }
  const bool paid = cash.kind == CashLookup::Kind::Paid;
  const JsValue* paid_record = paid ? &cash.record : nullptr;
  if (cash.kind == CashLookup::Kind::Invalid) {
    round.log(fmt::format(fmt::runtime(kUnsupportedLog), call_id, round.lease_id(), cash.reason));
    return answer_error(round, call, cash, timing, unsupported_refusal(call, cash.reason));
  }
  if (paid) {
    if (auto refusal = round.cash_admission(call, cash.record, timing_device); refusal) {
      return answer_error(round, call, cash, timing, std::move(*refusal));
    }
  }
  CancelVerdict verdict = round.should_cancel(call_id, paid_record);
  if (verdict == CancelVerdict::Unknown) {
    verdict = round.should_cancel(call_id, paid_record);
  }
  if (verdict == CancelVerdict::Unknown && paid) {
    return answer_error(round, call, cash, timing,
                        RemoteToolError::make(kAdmissionUnavailable, kAdmissionUnavailableMessage));
  }
  if (verdict == CancelVerdict::Stop) {
    RemoteToolError cancelled = RemoteToolError::make(
        envelope::kCallCancelled,
        tool_text(call) + std::string(kCancelledMiddle) + call_id + std::string(kCancelledEnd));
    auto released = release_cancelled(round, call);
    if (!released) {
      if (!released.error().refusal) {
        return std::unexpected(std::string(kCleanupFailed));
      }
      cancelled = std::move(*released.error().refusal);
    }
    return answer_error(round, call, cash, timing, std::move(cancelled));
  }
  if (timing) {
    if (auto started = timing->start(round.monotonic()); !started) {
      return std::unexpected(std::move(started.error()));
    }
  }
  auto run = round.run_call(call, paid);
  if (run && !*run && run->error().kind == ExecFail::Kind::Refused &&
      run->error().refused.code == kAuthorizationRequired && !paid) {
    run = round.confirm_with_owner(call, run->error().refused);
  }
  if (!run) {
    return std::unexpected(std::string(kExecutorFailedPrefix) + run.error());
  }
  if (*run) {
    JsValue result = std::move(**run);
    std::optional<JsValue> record;
    if (timing) {
      auto finished = timing->finish(round.monotonic(), result);
      if (!finished) {
        return std::unexpected(std::move(finished.error()));
      }
      record = std::move(*finished);
    }
    if (paid) {
      result = round.with_cash_execution(std::move(result), cash.record);
    }
    auto receipt = make_receipt(round, call, false, std::move(result), record ? &*record : nullptr);
    if (!receipt) {
      return answer_error(round, call, cash, timing, std::move(receipt.error()));
    }
    return round.post_receipt(*receipt);
  }
  ExecFail& failed = run->error();
  switch (failed.kind) {
    case ExecFail::Kind::Refused:
      return answer_error(round, call, cash, timing, std::move(failed.refused));
    case ExecFail::Kind::Unsupported:
      round.log(fmt::format(fmt::runtime(kUnsupportedLog), call_id, round.lease_id(), failed.text));
      return answer_error(round, call, cash, timing, unsupported_refusal(call, failed.text));
    case ExecFail::Kind::Uncertain:
      round.log(fmt::format(fmt::runtime(kUncertainLog), call_id, round.lease_id(), failed.text));
      return answer_error(round, call, cash, timing, uncertain_refusal(call, failed.text));
    case ExecFail::Kind::Escaped:
      break;
  }
  return std::unexpected(std::move(failed.text));
}

std::expected<JsValue, RemoteToolError> make_receipt(AdmittedRound& round,
                                                     const JsValue& call,
                                                     bool is_error,
                                                     std::variant<JsValue, RemoteToolError> payload,
                                                     const JsValue* timing) {
  const envelope::CallIds ids = envelope::CallIds::of(call);
  if (timing == nullptr || !round.has_signer()) {
    return envelope::create_tool_result_envelope(ids, is_error, std::move(payload), round.secret(),
                                                 timing, nullptr);
  }
  // The unsigned envelope is what the signer binds; the payload is kept for the second build.
  auto unsigned_envelope = envelope::create_tool_result_envelope(ids, is_error, payload,
                                                                 round.secret(), timing, nullptr);
  if (!unsigned_envelope) {
    return unsigned_envelope;
  }
  const double now = round.wall_ms();
  const std::string at =
      region_gate::time::iso_from_ms(std::isfinite(now) ? static_cast<std::int64_t>(now) : 0);
  auto proof = round.sign(*unsigned_envelope, call, at);
  if (!proof) {
    const JsValue* id = call.prop(keys::kCallId);
    round.log(fmt::format(fmt::runtime(kUnsignedLog),
                          id != nullptr ? id->to_js_string() : std::string(kNoCallId),
                          proof.error()));
    return unsigned_envelope;
  }
  if (!proof->has_value()) {
    return unsigned_envelope;
  }
  return envelope::create_tool_result_envelope(ids, is_error, std::move(payload), round.secret(),
                                               timing, &**proof);
}

RemoteToolError unsupported_refusal(const JsValue& call, std::string_view reason) {
  RemoteToolError error = RemoteToolError::make(
      kHandRuntimeUnsupported,
      fmt::format("this Dezi runtime cannot reproduce {} for this call ({}); nothing was executed",
                  tool_text(call), reason));
  error.certainty = std::string(envelope::kCertaintyNotStarted);
  return error;
}

RemoteToolError uncertain_refusal(const JsValue& call, std::string_view reason) {
  RemoteToolError error = RemoteToolError::make(
      kHandRuntimeUnsupported,
      fmt::format("this Dezi runtime cannot reproduce the answer to {} for this call ({}); its "
                  "request was sent, so its effect is uncertain",
                  tool_text(call), reason));
  error.certainty = std::string(envelope::kCertaintyUncertain);
  return error;
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
