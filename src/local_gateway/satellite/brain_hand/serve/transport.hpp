#pragma once
// The serve round of one lease: owed results handed to redelivery, one claim of the lease's
// pending calls through the relay, the authorization refresh, ordering by sequence number,
// holding, verification, sequence reservation and hand-over of the admitted calls. The round
// never runs a tool itself; verification, execution, posting and redelivery are ports.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/serve.hpp"
#include "local_gateway/satellite/brain_hand/serve/config.hpp"
#include "local_gateway/satellite/brain_hand/serve/relay.hpp"
#include "local_gateway/satellite/brain_hand/serve/store.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kAlreadyExecuting = "already_executing";
inline constexpr std::string_view kAnswerRetained = "answer_retained";
inline constexpr std::string_view kAlreadyReserved = "already_reserved";
inline constexpr std::string_view kCashProtocol = "orrery.api-remote-hand.v1";
inline constexpr std::string_view kClaimWait = "15";
inline constexpr std::string_view kAuthorizationCorrupt =
    "authorization_corrupt: Cloud claim omitted its lease";
inline constexpr std::string_view kRefreshFailed = "authorization refresh: {}";
inline constexpr std::string_view kNotIterable = "claimed.calls is not iterable";
inline constexpr std::string_view kLoneSurrogateCalls =
    "a claimed call list holding a lone surrogate";
inline constexpr std::string_view kKeptInClaimOrder =
    "[gateway] vuzed-avov: {} claimed calls on {} kept in claim order";
inline constexpr std::string_view kCashTimingDevice =
    "a cash call whose timing Device is the claim's non-string handDeviceId";
inline constexpr std::size_t kOwedPerRound = 4;
inline constexpr std::size_t kRedeliveriesInFlight = 2;

// The claim bookkeeping shared by every round and call task of one serve loop. Each map has its
// own lock, held only around one lookup or update.
class ClaimState {
public:
  [[nodiscard]] std::optional<std::string> ack(const std::string& lease_id) const;
  void set_ack(const std::string& lease_id, std::string claim_id);
  void clear_ack(const std::string& lease_id);
  // Adds every id not yet held for the lease; gives the ids newly held.
  std::set<std::string> hold(const std::string& lease_id, const std::vector<std::string>& ids);
  [[nodiscard]] bool held(const std::string& lease_id, const std::string& call_id) const;
  // Removes one held id; a lease whose set empties is removed.
  void release_held(const std::string& lease_id, const std::string& call_id);
  // Under one lock, visits `call_ids` in order and takes each whose (lease, call) pair is not in
  // flight, stopping once four were taken or two pairs are in flight; gives the taken indices.
  std::vector<std::size_t> take_redeliveries(const std::string& lease_id,
                                             const std::vector<std::string>& call_ids);
  // Ends one redelivery pair.
  void end_redelivery(const std::string& lease_id, const std::string& call_id);
  [[nodiscard]] std::size_t redeliveries() const;

private:
  mutable std::mutex acks_mutex_;
  std::map<std::string, std::string> acks_;  // guarded by acks_mutex_
  mutable std::mutex held_mutex_;
  std::map<std::string, std::set<std::string>> held_;  // guarded by held_mutex_
  mutable std::mutex redelivering_mutex_;
  std::set<std::pair<std::string, std::string>> redelivering_;  // guarded by redelivering_mutex_
};

// A claimed call the round did not admit.
struct Skipped {
  std::string call_id;
  base::js::JsValue seq;  // seq_of
  std::string_view reason;
};

// A claimed call going to execution: its envelope and paid-call lookup, or a prepared refusal.
struct Admitted {
  std::string call_id;
  std::optional<base::js::JsValue> envelope;  // a call to execute
  CashLookup cash;
  std::optional<base::js::JsValue> refusal;  // a result envelope only to post
};

// What one call task receives besides the round context.
struct CallTask {
  Admitted admitted;
  std::optional<std::string> claim_device;  // the claim's handDeviceId when a string
  base::js::JsValue timing_device;          // string, or null
};

// The outcome of verifying one call envelope.
struct Verified {};
struct RefusedCall {
  base::js::JsValue result_envelope;  // the signed refusal to post
};
struct VerifyFailed {
  std::string message;
};
using Verification = std::variant<Verified, RefusedCall, VerifyFailed>;

// Facts the verification of a call needs.
struct VerifyArgs {
  const base::js::JsValue& call;
  const std::string& lease_id;
  const std::vector<std::string>& capabilities;
  const std::optional<base::js::JsValue>& epoch;
  double last_seq;
  const std::optional<base::js::JsValue>& secret;
  bool cloud_authorization;
};

// A task result: nothing, or the failure message.
using TaskResult = std::optional<std::string>;

// The services a round calls. Each must be set; tests fake them.
struct RoundPorts {
  // Verifies a call envelope; a refusal comes with its signed result envelope.
  std::function<Verification(const VerifyArgs&)> verify;
  // Runs, answers and posts an admitted call.
  std::function<boost::asio::awaitable<TaskResult>(CallTask)> execute_admitted;
  // Posts a prepared result envelope.
  std::function<boost::asio::awaitable<TaskResult>(base::js::JsValue)> post_receipt;
  // Redelivers one owed result; true when redelivery should stop for this round. Must end the
  // row's redelivery pair in the claim state.
  std::function<boost::asio::awaitable<bool>(store::RetainedRow)> redeliver;
  // The paid-call lookup of the claim's records for a call id.
  std::function<CashLookup(const std::optional<base::js::JsValue>&, const base::js::JsValue&)>
      cash_lookup;
  // Whether the stored lease carries a Cloud authorization.
  std::function<bool()> has_cloud_authorization;
  // Refreshes the stored authorization from the Cloud's lease: changed, or the failure's
  // debugging form.
  std::function<std::expected<bool, std::string>(const base::js::JsValue&)> refresh_authorization;
  // Stops the native commands bound to the lease and waits.
  std::function<boost::asio::awaitable<void>()> stop_binding;
  // Queues a task in the execution pool under (lease id, call id); empty: no pool.
  std::function<void(std::string, std::string, std::function<boost::asio::awaitable<TaskResult>()>)>
      dispatch;
};

// The context of one round, shared with every task the round starts.
struct RoundCtx {
  std::string lease_id;
  config::ServeEnv env;
  Poller poller;
  std::shared_ptr<const relay::Relay> relay;
  std::shared_ptr<ClaimState> claims;
  std::optional<std::string> signing_state_dir;
  std::optional<std::string> local_device_id;
  double last_seq = 0;
  std::vector<std::string> capabilities;
  std::optional<base::js::JsValue> epoch;
  std::optional<base::js::JsValue> secret;
  double budget_ms = 0;
  std::function<boost::asio::awaitable<void>()> round_yield;  // fire, then wait to pass
  std::optional<Scheduler> scheduler;
  RoundPorts ports;

  void log(std::string_view line) const;
  // The owed results this round hands to redelivery (at most two in flight per serve loop).
  [[nodiscard]] std::vector<store::RetainedRow> take_owed() const;
};

// The outcome of a round that did not fail.
struct Round {
  std::vector<Skipped> skipped;
  std::size_t admitted = 0;
  double high_water = 0;
  std::size_t owed = 0;
};

// The failure of a round: a relay failure or a message.
struct RoundError {
  std::variant<relay::RelayError, std::string> error;
  [[nodiscard]] const std::string& message() const;
  [[nodiscard]] const relay::RelayError* relay() const;
};

// One serve round of the context's lease.
[[nodiscard]] boost::asio::awaitable<std::expected<Round, RoundError>> hand_serve_tool_calls_once(
    std::shared_ptr<const RoundCtx> ctx);

// JavaScript's spread of (value || []) as a call list.
[[nodiscard]] std::expected<std::vector<base::js::JsValue>, std::string> spread_calls(
    const std::optional<base::js::JsValue>& value);
// The call's seq when present and neither undefined nor null; else null.
[[nodiscard]] base::js::JsValue seq_of(const base::js::JsValue& call);
// application/x-www-form-urlencoded serialisation of UTF-8 text.
[[nodiscard]] std::string form_encode(std::string_view text);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
