#pragma once
// Delivery of signed result envelopes to the lease's results route: the first delivery (held in
// the lease store from before it is sent until the Cloud settles it), the idempotent deposit with
// its bounded retries, the redelivery of an owed result by a later round, and the sorting of the
// Cloud's refusals into those that settle a result for good and those that leave it owed.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve/relay.hpp"
#include "local_gateway/satellite/brain_hand/serve/store.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kResultsSuffix = "/results";
inline constexpr std::size_t kDepositAttempts = 3;
inline constexpr double kDepositPauseMs = 40;
inline constexpr double kRedeliveryDeadlineMs = 30000;
inline constexpr std::string_view kAwaitingFirstDelivery = "awaiting first delivery";
inline constexpr std::string_view kResultPostFailed = "result_post_failed";
inline constexpr std::string_view kAcceptedReason = "relay accepted this exact signed receipt";
inline constexpr std::string_view kPermanentlyUndeliverable = "permanently undeliverable";
inline constexpr std::string_view kFencedDisposition = "fenced";
inline constexpr std::string_view kDisputedDisposition = "disputed";
inline constexpr std::string_view kSettledElsewhere = "settled_elsewhere";

// The disposition of a refused result by the relay's error code (compared exactly).
[[nodiscard]] std::string_view disposition_of(std::string_view code);
// Whether the Cloud will never take a result it refused with `code`.
[[nodiscard]] bool permanently_undeliverable(std::string_view code);

// One idempotent POST of the envelope to the lease's results route: up to three attempts 40 ms
// apart while the failure may pass (no answer in time, unreachable, HTTP 5xx) and, with a
// deadline, the next attempt can still start before it.
[[nodiscard]] boost::asio::awaitable<relay::RelayResult> deposit(
    const RoundCtx& ctx, const base::js::JsValue& envelope, std::optional<double> deadline_ms);

// The first delivery of an envelope: retained as pending, deposited, then retired as accepted,
// retired with its disposition (the relay's error is the result), or retained again as
// "undelivered" (success: a later round delivers it). Without a retained copy every failure is
// reported.
[[nodiscard]] boost::asio::awaitable<std::expected<void, RoundError>> post_receipt(
    const RoundCtx& ctx, const base::js::JsValue& envelope);

// One more delivery of an owed result; true when it is still owed. Always ends the row's
// redelivery pair in the serve-wide claim state.
[[nodiscard]] boost::asio::awaitable<bool> redeliver(const RoundCtx& ctx,
                                                     const store::RetainedRow& row);

// Retires a retained result; the outcome and any store failure are ignored (a result not retired
// stays owed).
void retire(const RoundCtx& ctx,
            const std::optional<base::js::JsValue>& call_id,
            std::string_view disposition,
            std::string_view reason,
            const std::optional<base::js::JsValue>& envelope);

// Fills the round's empty post_receipt and redeliver ports with the delivery above. The ports
// refer to `ctx`, which holds them; whoever calls a port holds the context.
void use_delivery(RoundCtx& ctx);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
