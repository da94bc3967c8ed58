#include "local_gateway/satellite/brain_hand/serve/transport.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cmath>

#include <fmt/format.h>

#include "base/js/sort.hpp"
#include "base/js/utf8.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

namespace {

using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using RoundResult = std::expected<Round, RoundError>;

constexpr double kMaxSafe = 9007199254740991.0;

std::string text_of(const JsValue& value) {
  return base::js::without_lone_surrogates(value.to_js_string());
}

// The call's id: String(callId) when the call is an object with a truthy callId, else "".
std::string call_id_of(const JsValue& call) {
  const JsValue* id = call.is<JsObject>() ? call.get_if<JsObject>()->get("callId") : nullptr;
  return id != nullptr && id->truthy() ? text_of(*id) : std::string();
}

// Number(call.seq), NaN when the call is not an object or has no seq.
double seq_number(const JsValue& call) {
  const JsValue* seq = call.prop("seq");
  return seq == nullptr ? std::nan("") : base::js::js_to_number(seq);
}

bool safe(double x) {
  return std::isfinite(x) && std::floor(x) == x && std::fabs(x) <= kMaxSafe;
}

RoundResult failed(std::string message) {
  return std::unexpected(RoundError{std::move(message)});
}

boost::asio::awaitable<TaskResult> run_call_task(std::shared_ptr<const RoundCtx> ctx,
                                                 CallTask task) {
  const std::string id = task.admitted.call_id;
  TaskResult result;
  if (task.admitted.refusal) {
    result = co_await ctx->ports.post_receipt(*task.admitted.refusal);
  } else {
    result = co_await ctx->ports.execute_admitted(std::move(task));
  }
  ctx->claims->release_held(ctx->lease_id, id);
  co_return result;
}

boost::asio::awaitable<TaskResult> redeliver_task(std::shared_ptr<const RoundCtx> ctx,
                                                  store::RetainedRow row) {
  (void)co_await ctx->ports.redeliver(std::move(row));
  co_return std::nullopt;
}

}  // namespace

// ---- claim state ----

std::optional<std::string> ClaimState::ack(const std::string& lease_id) const {
  std::lock_guard lock(acks_mutex_);
  auto it = acks_.find(lease_id);
  return it == acks_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void ClaimState::set_ack(const std::string& lease_id, std::string claim_id) {
  std::lock_guard lock(acks_mutex_);
  acks_[lease_id] = std::move(claim_id);
}

void ClaimState::clear_ack(const std::string& lease_id) {
  std::lock_guard lock(acks_mutex_);
  acks_.erase(lease_id);
}

std::set<std::string> ClaimState::hold(const std::string& lease_id,
                                       const std::vector<std::string>& ids) {
  std::lock_guard lock(held_mutex_);
  std::set<std::string>& set = held_[lease_id];
  std::set<std::string> fresh;
  for (const std::string& id : ids) {
    if (!id.empty() && set.insert(id).second) {
      fresh.insert(id);
    }
  }
  if (set.empty()) {
    held_.erase(lease_id);
  }
  return fresh;
}

bool ClaimState::held(const std::string& lease_id, const std::string& call_id) const {
  std::lock_guard lock(held_mutex_);
  auto it = held_.find(lease_id);
  return it != held_.end() && it->second.contains(call_id);
}

void ClaimState::release_held(const std::string& lease_id, const std::string& call_id) {
  std::lock_guard lock(held_mutex_);
  auto it = held_.find(lease_id);
  if (it == held_.end()) {
    return;
  }
  it->second.erase(call_id);
  if (it->second.empty()) {
    held_.erase(it);
  }
}

std::vector<std::size_t> ClaimState::take_redeliveries(const std::string& lease_id,
                                                       const std::vector<std::string>& call_ids) {
  std::lock_guard lock(redelivering_mutex_);
  std::vector<std::size_t> taken;
  for (std::size_t i = 0; i < call_ids.size(); ++i) {
    if (taken.size() >= kOwedPerRound || redelivering_.size() >= kRedeliveriesInFlight) {
      break;
    }
    if (redelivering_.emplace(lease_id, call_ids[i]).second) {
      taken.push_back(i);
    }
  }
  return taken;
}

void ClaimState::end_redelivery(const std::string& lease_id, const std::string& call_id) {
  std::lock_guard lock(redelivering_mutex_);
  redelivering_.erase({lease_id, call_id});
}

std::size_t ClaimState::redeliveries() const {
  std::lock_guard lock(redelivering_mutex_);
  return redelivering_.size();
}

// ---- round context ----

void RoundCtx::log(std::string_view line) const {
  if (env.log) {
    env.log(line);
  }
}

std::vector<store::RetainedRow> RoundCtx::take_owed() const {
  auto rows = store::list_retained(env, lease_id);
  if (!rows) {
    return {};
  }
  std::vector<std::string> ids;
  for (const store::RetainedRow& row : *rows) {
    ids.push_back(text_of(row.call_id()));
  }
  std::vector<store::RetainedRow> taken;
  for (std::size_t i : claims->take_redeliveries(lease_id, ids)) {
    taken.push_back(std::move((*rows)[i]));
  }
  return taken;
}

const std::string& RoundError::message() const {
  if (const auto* r = std::get_if<relay::RelayError>(&error)) {
    return r->message;
  }
  return std::get<std::string>(error);
}

const relay::RelayError* RoundError::relay() const {
  return std::get_if<relay::RelayError>(&error);
}

// ---- helpers ----

std::expected<std::vector<JsValue>, std::string> spread_calls(const std::optional<JsValue>& value) {
  if (!value || !value->truthy()) {
    return std::vector<JsValue>();
  }
  if (const JsArray* array = value->get_if<JsArray>()) {
    return *array;
  }
  if (const std::string* text = value->get_if<std::string>()) {
    if (base::js::reserved_for_lone_surrogate(*text)) {
      return std::unexpected(std::string(kLoneSurrogateCalls));
    }
    std::vector<JsValue> out;
    for (std::size_t i = 0; i < text->size();) {
      const auto decoded = base::js::decode_utf8(*text, i);
      const std::size_t len = std::max<std::size_t>(decoded.length, 1);
      out.emplace_back(text->substr(i, len));
      i += len;
    }
    return out;
  }
  return std::unexpected(std::string(kNotIterable));
}

JsValue seq_of(const JsValue& call) {
  const JsValue* seq = call.prop("seq");
  if (seq == nullptr || seq->is<std::nullptr_t>()) {
    return JsValue();
  }
  return *seq;
}

std::string form_encode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
        b == '-' || b == '.' || b == '_') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// ---- the round ----

boost::asio::awaitable<RoundResult> hand_serve_tool_calls_once(
    std::shared_ptr<const RoundCtx> ctx) {
  const RoundPorts& ports = ctx->ports;
  const std::string& lease_id = ctx->lease_id;
  const bool pooled = static_cast<bool>(ports.dispatch);

  // 1. Owed results go to redelivery before anything new is claimed.
  std::vector<store::RetainedRow> owed = ctx->take_owed();
  const std::size_t owed_count = owed.size();
  if (pooled) {
    for (store::RetainedRow& row : owed) {
      std::string id = text_of(row.call_id());
      ports.dispatch(lease_id, std::move(id),
                     [ctx, row = std::move(row)]() { return redeliver_task(ctx, row); });
    }
  } else {
    for (std::size_t i = 0; i < owed.size(); ++i) {
      if (co_await ports.redeliver(owed[i])) {
        for (std::size_t j = i + 1; j < owed.size(); ++j) {
          ctx->claims->end_redelivery(lease_id, text_of(owed[j].call_id()));
        }
        break;
      }
    }
  }

  // 2. Yield.
  if (ctx->round_yield) {
    co_await ctx->round_yield();
  }

  // 3.-5. Claim.
  std::optional<double> deadline;
  if (ctx->budget_ms > 0) {
    deadline = ctx->env.clock_ms() + ctx->budget_ms;
  }
  std::string query = "recover=1";
  if (auto ack = ctx->claims->ack(lease_id)) {
    query += "&ack=" + form_encode(base::js::without_lone_surrogates(*ack));
  }
  if (ctx->signing_state_dir) {
    query += "&cashProtocol=" + form_encode(kCashProtocol);
  }
  query += fmt::format("&wait={}", kClaimWait);
  relay::RelayResult answer;
  {
    // Held while the claim is outstanding: a long poll frees the lease's working slot.
    const std::optional<Parked> parked =
        ctx->scheduler ? ctx->scheduler->park(lease_id) : std::optional<Parked>();
    answer = co_await ctx->relay->request(
        ctx->poller, "GET", fmt::format("{}/calls?{}", relay::lease_path(lease_id), query),
        std::nullopt, deadline);
  }
  // 6.
  if (!answer) {
    co_return std::unexpected(RoundError{std::move(answer.error())});
  }
  const JsValue& claimed = *answer;
  const JsObject* claimed_object = claimed.get_if<JsObject>();
  const auto member = [claimed_object](std::string_view key) -> const JsValue* {
    return claimed_object == nullptr ? nullptr : claimed_object->get(key);
  };

  // 7. Authorization refresh.
  if (ports.has_cloud_authorization()) {
    const JsValue* cloud_lease = member("lease");
    if (cloud_lease == nullptr || cloud_lease->is<base::js::JsUndefined>()) {
      co_return failed(std::string(kAuthorizationCorrupt));
    }
    auto refreshed = ports.refresh_authorization(*cloud_lease);
    if (!refreshed || *refreshed) {
      co_await ports.stop_binding();
    }
    if (!refreshed) {
      co_return failed(fmt::format(fmt::runtime(kRefreshFailed), refreshed.error()));
    }
  }

  // 8. Acknowledgement.
  const JsValue* claim = member("claim");
  if (claim != nullptr && !claim->is<JsObject>() && !claim->is<JsArray>()) {
    claim = nullptr;
  }
  const JsValue* calls_value = member("calls");
  const JsValue* claim_id = claim != nullptr ? claim->prop("id") : nullptr;
  if (claim != nullptr && claim->is<JsObject>() && claim_id != nullptr && claim_id->truthy()) {
    ctx->claims->set_ack(lease_id, claim_id->to_js_string());
  } else if (calls_value != nullptr && calls_value->is<JsArray>() &&
             calls_value->get_if<JsArray>()->empty()) {
    ctx->claims->clear_ack(lease_id);
  }

  // 9. Round facts.
  const JsValue* redelivered =
      claim != nullptr && claim->is<JsObject>() ? claim->prop("redelivered") : nullptr;
  const bool recovery = redelivered != nullptr && redelivered->truthy();
  std::optional<JsValue> cash_records;
  if (const JsValue* cash = member("cashExecutions");
      cash != nullptr && !cash->is<base::js::JsUndefined>()) {
    cash_records = *cash;
  }
  const JsValue* cloud_lease = member("lease");
  const JsValue* hand_device = cloud_lease != nullptr && cloud_lease->is<JsObject>()
                                   ? cloud_lease->prop("handDeviceId")
                                   : nullptr;
  if (hand_device != nullptr && !hand_device->truthy()) {
    hand_device = nullptr;
  }
  std::optional<std::string> claim_device;
  if (hand_device != nullptr && hand_device->is<std::string>()) {
    claim_device = base::js::without_lone_surrogates(*hand_device->get_if<std::string>());
  }
  JsValue timing_device;
  bool timing_usable = true;
  if (ctx->local_device_id && !ctx->local_device_id->empty()) {
    timing_device = JsValue(*ctx->local_device_id);
  } else if (hand_device != nullptr) {
    timing_device = *hand_device;
    timing_usable = hand_device->is<std::string>();
  }
  double high_water = ctx->last_seq;

  // 10. Calls.
  std::optional<JsValue> calls_arg;
  if (calls_value != nullptr && !calls_value->is<base::js::JsUndefined>()) {
    calls_arg = *calls_value;
  }
  auto spread = spread_calls(calls_arg);
  if (!spread) {
    co_return failed(std::move(spread.error()));
  }
  JsArray calls = std::move(*spread);

  // 11. Order by seq as JavaScript's sort would.
  const bool all_safe =
      std::all_of(calls.begin(), calls.end(), [](const JsValue& c) { return safe(seq_number(c)); });
  JsArray sorted = calls;
  if (base::js::v8_sort(sorted, "seq", all_safe)) {
    calls = std::move(sorted);
  } else {
    ctx->log(fmt::format(fmt::runtime(kKeptInClaimOrder), calls.size(), lease_id));
  }

  // 12. Hold.
  std::vector<std::string> ids;
  ids.reserve(calls.size());
  for (const JsValue& call : calls) {
    ids.push_back(call_id_of(call));
  }
  std::set<std::string> fresh = ctx->claims->hold(lease_id, ids);

  // 13. Retained ids.
  std::set<std::string> retained;
  if (auto rows = store::list_retained(ctx->env, lease_id)) {
    for (const store::RetainedRow& row : *rows) {
      retained.insert(text_of(row.call_id()));
    }
  }

  // 14. Admission.
  Round round;
  std::vector<Admitted> admitted;
  std::optional<std::string> failure;
  const auto skip = [&](const std::string& id, const JsValue& call, std::string_view reason) {
    round.skipped.push_back(Skipped{id, seq_of(call), reason});
  };
  const auto let_go = [&](const std::string& id) {
    ctx->claims->release_held(lease_id, id);
    fresh.erase(id);
  };
  for (std::size_t i = 0; i < calls.size() && !failure; ++i) {
    const JsValue& call = calls[i];
    const std::string& id = ids[i];
    if (!fresh.contains(id)) {
      skip(id, call, kAlreadyExecuting);
      continue;
    }
    const double seq = seq_number(call);
    if (recovery && retained.contains(id)) {
      let_go(id);
      skip(id, call, kAnswerRetained);
      continue;
    }
    if (recovery && safe(seq) && seq <= high_water) {
      let_go(id);
      skip(id, call, kAlreadyReserved);
      continue;
    }
    const Verification verdict =
        ports.verify(VerifyArgs{call, lease_id, ctx->capabilities, ctx->epoch, high_water,
                                ctx->secret, ports.has_cloud_authorization()});
    if (const auto* refused = std::get_if<RefusedCall>(&verdict)) {
      fresh.erase(id);
      admitted.push_back(
          Admitted{id, std::nullopt, CashLookup::plain(), refused->result_envelope});
      continue;
    }
    if (const auto* bad = std::get_if<VerifyFailed>(&verdict)) {
      failure = bad->message;
      break;
    }
    const JsValue* seq_value = call.prop("seq");
    auto reservation = store::reserve_hand_seq(
        ctx->env, lease_id, seq_value == nullptr ? JsValue(base::js::kUndefined) : *seq_value);
    if (!reservation) {
      failure = reservation.error().message;
      break;
    }
    if (!reservation->reserved) {
      if (!std::isnan(reservation->last_seq) &&
          (std::isnan(high_water) || reservation->last_seq > high_water)) {
        high_water = reservation->last_seq;
      }
      let_go(id);
      skip(id, call, kAlreadyReserved);
      continue;
    }
    high_water = seq;
    fresh.erase(id);
    const JsValue* call_id = call.prop("callId");
    CashLookup cash = ports.cash_lookup(
        cash_records, call_id == nullptr ? JsValue(base::js::kUndefined) : *call_id);
    if (cash.kind == CashLookup::Kind::Paid && !timing_usable) {
      cash = CashLookup::invalid(std::string(kCashTimingDevice));
    }
    admitted.push_back(Admitted{id, call, std::move(cash), std::nullopt});
  }

  // 15. Calls the loop did not reach leave the held set.
  for (const std::string& id : fresh) {
    ctx->claims->release_held(lease_id, id);
  }
  // 16.
  if (failure) {
    co_return failed(std::move(*failure));
  }

  // 17. Hand-over.
  round.admitted = admitted.size();
  round.high_water = high_water;
  round.owed = owed_count;
  for (Admitted& entry : admitted) {
    CallTask task{std::move(entry), claim_device, timing_device};
    if (pooled) {
      std::string id = task.admitted.call_id;
      ports.dispatch(lease_id, std::move(id),
                     [ctx, task = std::move(task)]() { return run_call_task(ctx, task); });
    } else {
      TaskResult result = co_await run_call_task(ctx, std::move(task));
      if (result) {
        co_return failed(std::move(*result));
      }
    }
  }
  co_return round;
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
