#include "local_gateway/satellite/brain_hand/serve/transport_delivery.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/js/utf8.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

namespace {

namespace asio = boost::asio;
using base::js::JsObject;
using base::js::JsValue;

struct DeliveryRefusal {
  std::string_view code;
  std::string_view disposition;
};

// The codes that settle a refused result for good.
constexpr std::array<DeliveryRefusal, 14> kDeliveryRefusals{{
    {"call_fenced", kFencedDisposition},
    {"epoch_fenced", kFencedDisposition},
    {"lease_revoked", kFencedDisposition},
    {"lease_unknown", kFencedDisposition},
    {"call_authority_mismatch", kFencedDisposition},
    {"result_mismatch", kDisputedDisposition},
    {"result_duplicate_mismatch", kDisputedDisposition},
    {"HAND_TIMING_INVALID", kDisputedDisposition},
    {"HAND_SIGNATURE_INVALID", kDisputedDisposition},
    {"HAND_EXECUTION_PROOF_INVALID", kDisputedDisposition},
    {"HAND_EXECUTION_PROOF_REQUIRED", kDisputedDisposition},
    {"call_unknown", kSettledElsewhere},
    {"result_duplicate", kSettledElsewhere},
    {"call_not_claimed", kSettledElsewhere},
}};

const DeliveryRefusal* delivery_refusal(std::string_view code) {
  for (const DeliveryRefusal& r : kDeliveryRefusals) {
    if (r.code == code) {
      return &r;
    }
  }
  return nullptr;
}

// A failure worth another attempt: no answer in time, no connection, or a server-side status.
bool deposit_may_pass(const relay::RelayError& error) {
  return error.code == relay::kDeadlineExceeded || error.code == relay::kUnreachable ||
         (error.status && *error.status >= 500);
}

std::optional<JsValue> envelope_call_id(const JsValue& envelope) {
  const JsValue* id = envelope.is<JsObject>() ? envelope.get_if<JsObject>()->get("callId") : nullptr;
  if (id == nullptr) {
    return std::nullopt;
  }
  return *id;
}

std::string_view code_or(const std::string& code, std::string_view fallback) {
  return code.empty() ? fallback : std::string_view(code);
}

asio::awaitable<void> delivery_pause(double ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::milliseconds(static_cast<long long>(ms)));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string_view disposition_of(std::string_view code) {
  const DeliveryRefusal* r = delivery_refusal(code);
  return r != nullptr ? r->disposition : kSettledElsewhere;
}

bool permanently_undeliverable(std::string_view code) { return delivery_refusal(code) != nullptr; }

asio::awaitable<relay::RelayResult> deposit(const RoundCtx& ctx,
                                            const JsValue& envelope,
                                            std::optional<double> deadline_ms) {
  JsObject body;
  body.set("envelope", envelope);
  const std::string path = relay::lease_path(ctx.lease_id) + std::string(kResultsSuffix);
  relay::RelayResult answer;
  for (std::size_t attempt = 1;; ++attempt) {
    answer = co_await ctx.relay->request(ctx.poller, "POST", path, JsValue(body), deadline_ms);
    if (answer || !deposit_may_pass(answer.error()) || attempt >= kDepositAttempts) {
      break;
    }
    if (deadline_ms && !(ctx.env.clock_ms() + kDepositPauseMs < *deadline_ms)) {
      break;
    }
    co_await delivery_pause(kDepositPauseMs);
  }
  co_return answer;
}

void retire(const RoundCtx& ctx,
            const std::optional<JsValue>& call_id,
            std::string_view disposition,
            std::string_view reason,
            const std::optional<JsValue>& envelope) {
  try {
    (void)store::retire_receipt(ctx.env, ctx.lease_id, call_id, disposition, reason, envelope);
  } catch (const std::exception&) {
    // A retirement that did not happen leaves the result owed; a later round delivers it again.
  }
}

asio::awaitable<std::expected<void, RoundError>> post_receipt(const RoundCtx& ctx,
                                                              const JsValue& envelope) {
  bool retained = false;
  try {
    retained = store::retain_receipt(ctx.env, ctx.lease_id, envelope, kAwaitingFirstDelivery,
                                     store::kPendingDelivery)
                   .has_value();
  } catch (const std::exception&) {
    retained = false;
  }
  relay::RelayResult answer = co_await deposit(ctx, envelope, std::nullopt);
  const std::optional<JsValue> call_id = envelope_call_id(envelope);
  if (answer) {
    if (retained) {
      retire(ctx, call_id, store::kAccepted, kAcceptedReason, std::nullopt);
    }
    co_return std::expected<void, RoundError>{};
  }
  relay::RelayError error = std::move(answer).error();
  if (permanently_undeliverable(error.code)) {
    if (retained) {
      retire(ctx, call_id, disposition_of(error.code),
             code_or(error.code, kPermanentlyUndeliverable), envelope);
    }
    co_return std::unexpected(RoundError{std::move(error)});
  }
  if (!retained) {
    co_return std::unexpected(RoundError{std::move(error)});
  }
  try {
    (void)store::retain_receipt(ctx.env, ctx.lease_id, envelope,
                                code_or(error.code, kResultPostFailed), store::kUndelivered);
  } catch (const std::exception&) {
    // The pending record stays; it is owed either way.
  }
  co_return std::expected<void, RoundError>{};
}

asio::awaitable<bool> redeliver(const RoundCtx& ctx, const store::RetainedRow& row) {
  const JsValue envelope = row.envelope();
  const JsValue call_id = row.call_id();
  bool owed = true;
  try {
    relay::RelayResult answer =
        co_await deposit(ctx, envelope, ctx.env.clock_ms() + kRedeliveryDeadlineMs);
    if (answer) {
      retire(ctx, call_id, store::kAccepted, kAcceptedReason, std::nullopt);
      owed = false;
    } else if (permanently_undeliverable(answer.error().code)) {
      const std::string& code = answer.error().code;
      retire(ctx, call_id, disposition_of(code), code_or(code, kPermanentlyUndeliverable),
             envelope);
      owed = false;
    }
  } catch (...) {
    ctx.claims->end_redelivery(ctx.lease_id,
                               base::js::without_lone_surrogates(call_id.to_js_string()));
    throw;
  }
  ctx.claims->end_redelivery(ctx.lease_id, base::js::without_lone_surrogates(call_id.to_js_string()));
  co_return owed;
}

void use_delivery(RoundCtx& ctx) {
  const RoundCtx* self = &ctx;
  if (!ctx.ports.post_receipt) {
    ctx.ports.post_receipt = [self](JsValue envelope) -> asio::awaitable<TaskResult> {
      auto delivered = co_await post_receipt(*self, envelope);
      if (!delivered) {
        co_return delivered.error().message();
      }
      co_return std::nullopt;
    };
  }
  if (!ctx.ports.redeliver) {
    ctx.ports.redeliver = [self](store::RetainedRow row) -> asio::awaitable<bool> {
      co_return co_await redeliver(*self, row);
    };
  }
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
