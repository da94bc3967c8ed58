#include "orrery_wire/brain_allocation.hpp"

#include <unistd.h>

#include <algorithm>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "orrery_wire/provider_link.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched in large coroutines (a false
// positive: the frame's own operator new and delete are paired).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_wire::brain_allocation {
namespace {

namespace asio = boost::asio;
using link_records::UplinkKind;
using nlohmann::json;

const base::Clock& clock_of(const LinkSettings& settings) {
  return settings.clock != nullptr ? *settings.clock : base::system_clock();
}

base::Random& random_of(const LinkSettings& settings) {
  return settings.random != nullptr ? *settings.random : base::system_random();
}

// "oc-" + process id + "-" + a random version-4 UUID as 32 lower-case hex digits.
std::string make_link_epoch(base::Random& random) {
  return fmt::format("oc-{}-{}", ::getpid(), base::uuid_v4_hex(random));
}

// Holds the link's mutex for one scope of a coroutine.
class MutexGuard {
public:
  explicit MutexGuard(AsyncMutex& m) : m_(m) {}
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() { m_.unlock(); }

private:
  AsyncMutex& m_;
};

bool retryable(std::string_view code) {
  return std::find(std::begin(kRetryableCodes), std::end(kRetryableCodes), code) !=
         std::end(kRetryableCodes);
}

std::string request_id_of(const records::NodeAcquire& request, std::size_t index) {
  std::string id =
      fmt::format("{}:{}:{}:{}", request.run_id, request.node_id, request.attempt, index);
  if (!request.avoid_brain_worker_node_ids.empty()) {
    id += fmt::format(":b{}", request.avoid_brain_worker_node_ids.size());
  }
  return id;
}

asio::awaitable<std::expected<std::optional<orrery_protocol::wire::JsonValue>,
                              orrery_protocol::wire::WireError>>
send_release(std::shared_ptr<ProviderLink> link, std::string allocation_id, std::string reason) {
  json body = json::object();
  body["allocationId"] = std::move(allocation_id);
  body["reason"] = std::move(reason);
  auto sent = co_await link->send(std::make_pair(UplinkKind::BrainRelease, std::move(body)));
  if (!sent) {
    co_return std::unexpected(std::move(sent.error()));
  }
  if (!*sent || !(*sent)->result) {
    co_return std::optional<orrery_protocol::wire::JsonValue>();
  }
  const json& result = (*sent)->result->get();
  const auto it = result.is_object() ? result.find("allocation") : result.end();
  co_return std::optional<orrery_protocol::wire::JsonValue>(
      it != result.end() ? orrery_protocol::wire::JsonValue(*it)
                         : orrery_protocol::wire::JsonValue());
}

const std::string* string_member(const json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// ---- SecretToken

SecretToken::SecretToken(SecretToken&& other) noexcept : value_(other.value_) {
  other.wipe();
}

SecretToken& SecretToken::operator=(SecretToken&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = other.value_;
    other.wipe();
  }
  return *this;
}

SecretToken::~SecretToken() {
  wipe();
}

void SecretToken::wipe() {
  value_.resize(value_.capacity());
  OPENSSL_cleanse(value_.data(), value_.size());
  value_.clear();
}

// ---- AsyncMutex

asio::awaitable<void> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared]() {
          const auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, std::move(*shared));
        };
        std::unique_lock lock(mutex_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          resume();
          return;
        }
        waiters_.push_back(std::move(resume));
      },
      asio::use_awaitable);
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.erase(waiters_.begin());
  lock.unlock();
  next();
}

// ---- ProviderLink

ProviderLink::ProviderLink(LinkCredential credential,
                           link_records::ProviderKind kind,
                           std::optional<std::string> brain_endpoint,
                           std::optional<std::uint32_t> slots,
                           LinkSettings settings)
    : credential_(std::move(credential)),
      link_epoch_(make_link_epoch(random_of(settings))),
      kind_(kind),
      brain_endpoint_(std::move(brain_endpoint)),
      slots_(slots),
      settings_(settings),
      started_(clock_of(settings).monotonic_now()) {}

std::shared_ptr<ProviderLink> ProviderLink::advertising(LinkCredential credential,
                                                        link_records::ProviderKind kind,
                                                        std::optional<std::string> brain_endpoint,
                                                        bool advertise,
                                                        std::uint32_t slots,
                                                        LinkSettings settings) {
  std::optional<std::uint32_t> offered;
  if (advertise && slots >= 1 && slots <= kMaxSlots) {
    offered = slots;
  }
  return std::shared_ptr<ProviderLink>(
      new ProviderLink(std::move(credential), kind, std::move(brain_endpoint), offered, settings));
}

http::CloudTarget ProviderLink::target() const {
  return http::CloudTarget{credential_.base_url, credential_.bearer.reveal()};
}

std::int64_t ProviderLink::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_of(settings_).monotonic_now() -
                                                               started_)
      .count();
}

json ProviderLink::hello_body() const {
  json body = {{"providerKind", link_records::wire_text(kind_)}, {"linkEpoch", link_epoch_}};
  if (brain_endpoint_) {
    body["brainEndpoint"] = *brain_endpoint_;
  }
  if (slots_) {
    body["slots"] = *slots_;
  }
  return body;
}

asio::awaitable<SendResult> ProviderLink::send(
    std::optional<std::pair<link_records::UplinkKind, json>> message) {
  co_await state_mutex_.lock();
  const MutexGuard guard(state_mutex_);
  const std::int64_t now = now_ms();
  if (!established_) {
    outbox_.push(UplinkKind::Hello, hello_body());
  }
  if (!last_answered_ms_ || now - *last_answered_ms_ > settings_.heartbeat_after.count() ||
      !established_) {
    outbox_.heartbeat();
  }
  std::optional<std::uint64_t> own_seq;
  if (message) {
    own_seq = outbox_.push(message->first, std::move(message->second));
  }
  if (outbox_.empty()) {
    co_return std::optional<link_records::Ack>();
  }
  auto batch = outbox_.batch();
  const auto last = static_cast<std::int64_t>(batch.back().seq);
  auto posted = co_await provider_link::post_link_messages_as(
      transport_, target(), credential_.provider_id, std::move(batch),
      http::RequestBudget::from_duration(kCallBudget, clock_of(settings_)));
  // A batch is posted once: its messages leave the outbox whatever the outcome.
  outbox_.acknowledge(last);
  if (!posted) {
    co_return std::unexpected(std::move(posted.error()).redact(credential_.bearer.reveal()));
  }
  established_ = true;
  last_answered_ms_ = now;
  if (own_seq) {
    for (auto& ack : posted->acks) {
      if (ack.seq == own_seq) {
        co_return std::optional<link_records::Ack>(std::move(ack));
      }
    }
  }
  co_return std::optional<link_records::Ack>();
}

// ---- KeepAlive and HeldAllocation

struct KeepAlive::State {
  explicit State(asio::any_io_executor executor) : timer(std::move(executor)) {}
  std::atomic<bool> stopped{false};
  asio::steady_timer timer;
};

KeepAlive::~KeepAlive() {
  if (state_) {
    state_->stopped = true;
    asio::post(state_->timer.get_executor(), [state = state_]() { state->timer.cancel(); });
  }
}

namespace {

asio::awaitable<void> keep_alive_task(std::weak_ptr<HeldAllocation> weak,
                                      std::shared_ptr<KeepAlive::State> state) {
  std::shared_ptr<ProviderLink> link;
  {
    const auto held = weak.lock();
    if (!held) {
      co_return;
    }
    link = held->link();
  }
  const auto& settings = link->settings();
  std::int64_t renewed_at = link->now_ms();
  while (!state->stopped.load()) {
    state->timer.expires_after(settings.keep_alive_interval);
    boost::system::error_code ec;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (state->stopped.load()) {
      co_return;
    }
    std::string allocation_id;
    {
      const auto held = weak.lock();
      if (!held) {
        co_return;
      }
      allocation_id = held->grant().allocation_id;
    }
    (void)co_await link->send(std::nullopt);
    if (link->now_ms() - renewed_at >= settings.renew_every.count()) {
      json body = json::object();
      body["allocationId"] = allocation_id;
      auto renewed = co_await link->send(std::make_pair(UplinkKind::BrainRenew, std::move(body)));
      if (renewed && *renewed && (*renewed)->ok) {
        renewed_at = link->now_ms();
      }
    }
  }
}

}  // namespace

HeldAllocation::HeldAllocation(std::shared_ptr<ProviderLink> link,
                               link_records::Allocation grant,
                               SecretToken token,
                               std::vector<records::AcquireAttempt> attempts,
                               std::optional<asio::any_io_executor> executor)
    : grant_(std::move(grant)),
      attempts_(std::move(attempts)),
      token_(std::move(token)),
      link_(std::move(link)),
      executor_(std::move(executor)) {
  if (grant_.token) {
    SecretToken wiped(std::move(*grant_.token));
    grant_.token.reset();
  }
}

HeldAllocation::~HeldAllocation() {
  if (released_.exchange(true) || token_.empty() || !executor_) {
    return;
  }
  asio::co_spawn(
      *executor_,
      [](std::shared_ptr<ProviderLink> link, std::string id) -> asio::awaitable<void> {
        (void)co_await send_release(std::move(link), std::move(id),
                                    std::string(kReleaseNodeCanceled));
      }(link_, grant_.allocation_id),
      asio::detached);
}

KeepAlive HeldAllocation::keep_alive(const std::shared_ptr<HeldAllocation>& held,
                                     asio::any_io_executor executor) {
  auto state = std::make_shared<KeepAlive::State>(executor);
  asio::co_spawn(executor, keep_alive_task(held, state), asio::detached);
  return KeepAlive(std::move(state));
}

asio::awaitable<std::expected<std::optional<orrery_protocol::wire::JsonValue>,
                              orrery_protocol::wire::WireError>>
HeldAllocation::release(std::string reason) {
  if (released_.exchange(true)) {
    co_return std::optional<orrery_protocol::wire::JsonValue>();
  }
  co_return co_await send_release(link_, grant_.allocation_id, std::move(reason));
}

// ---- Acquisition

std::string short_code(std::string_view code) {
  if (code.size() >= kBrainAcquirePrefix.size() && code.starts_with(kBrainAcquirePrefix)) {
    return std::string(code.substr(kBrainAcquirePrefix.size()));
  }
  return std::string(code);
}

records::AcquireRefused refused(std::string code,
                                std::string message,
                                std::vector<records::AcquireAttempt> attempts,
                                std::string request_id,
                                std::optional<std::string> model) {
  attempts.push_back(
      records::AcquireAttempt{std::move(request_id), std::move(model), std::nullopt, code});
  return records::AcquireRefused{std::move(code), std::move(message), std::move(attempts)};
}

asio::awaitable<std::expected<AllocatedOutcome, records::AcquireRefused>> run_with_allocation(
    std::shared_ptr<ProviderLink> link, records::NodeAcquire request, AllocatedWork work) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<json> policy;
  {
    auto fetched = co_await link->transport().json(
        link->target(), "GET",
        fmt::format("{}{}{}", kTenantsRoute, http::percent_encode(link->credential().tenant_id),
                    kResourcePolicySuffix),
        std::nullopt, http::RequestBudget::from_duration(kCallBudget, clock_of(link->settings())));
    if (fetched) {
      policy = std::move(*fetched);
    }
  }
  const auto candidates =
      records::policy_candidates(policy ? &*policy : nullptr, request.role, request.models);
  if (candidates.empty()) {
    co_return std::unexpected(records::AcquireRefused{std::string(kNoCapacity),
                                                      std::string(kNoCandidate),
                                                      std::vector<records::AcquireAttempt>()});
  }
  std::vector<records::AcquireAttempt> attempts;
  std::optional<link_records::Allocation> grant;
  for (std::size_t i = 0; i < candidates.size() && !grant; ++i) {
    const auto& candidate = candidates[i];
    const std::string request_id = request_id_of(request, i);
    link_records::BrainAcquire acquire;
    acquire.request_id = request_id;
    acquire.role = request.role;
    acquire.run_id = request.run_id;
    acquire.node_id = request.node_id;
    acquire.attempt = request.attempt;
    acquire.models = candidate ? std::vector<std::string>{*candidate} : request.models;
    acquire.estimated_micros = request.estimated_micros;
    acquire.task_id = request.task_id;
    acquire.fan_out = request.fan_out;
    acquire.prefer_brain_worker_node_id = request.prefer_brain_worker_node_id;
    acquire.avoid_brain_worker_node_ids = request.avoid_brain_worker_node_ids;
    acquire.device_seats = request.device_seats;
    auto sent = co_await link->send(std::make_pair(UplinkKind::BrainAcquire, acquire.to_value()));
    if (!sent) {
      co_return std::unexpected(refused(std::string(kLinkUnreachable), sent.error().message,
                                        std::move(attempts), request_id, candidate));
    }
    if (!*sent) {
      co_return std::unexpected(refused(std::string(kLinkUnreachable),
                                        std::string(kNotAcknowledged), std::move(attempts),
                                        request_id, candidate));
    }
    const link_records::Ack& ack = **sent;
    if (!ack.ok) {
      const std::string code = ack.code ? short_code(*ack.code) : std::string(kRefused);
      attempts.push_back(records::AcquireAttempt{request_id, candidate, std::nullopt, code});
      if (retryable(code) && i + 1 < candidates.size()) {
        continue;
      }
      co_return std::unexpected(
          records::AcquireRefused{code, ack.error.value_or(""), std::move(attempts)});
    }
    grant = ack.allocation();
    if (!grant) {
      co_return std::unexpected(records::AcquireRefused{std::string(kAcquireInvalidAnswer),
                                                        std::string(kNoAllocationAnswered),
                                                        std::move(attempts)});
    }
    attempts.push_back(
        records::AcquireAttempt{request_id, candidate, grant->allocation_id, std::nullopt});
  }
  SecretToken token(grant->token.value_or(""));
  if (token.empty()) {
    auto held = std::make_shared<HeldAllocation>(link, *grant, SecretToken(), attempts, executor);
    (void)co_await held->release(std::string(kReleaseTokenUnavailable));
    held.reset();
    co_return std::unexpected(records::AcquireRefused{
        std::string(kAllocationReplayed), std::string(kReplayedMessage), std::move(attempts)});
  }
  auto held = std::make_shared<HeldAllocation>(link, *grant, std::move(token), attempts, executor);
  std::optional<KeepAlive> keep_alive(HeldAllocation::keep_alive(held, executor));
  AllocatedWorkResult result = co_await work(held);
  keep_alive.reset();
  const bool done = result.reply && result.reply->ok;
  auto released = co_await held->release(std::string(done ? kReleaseNodeDone : kReleaseNodeFailed));
  AllocatedOutcome outcome{std::move(result),   held->grant().allocation_id,
                           held->grant().model, held->grant().brain_worker_node_id,
                           held->attempts(),    std::nullopt};
  if (released) {
    outcome.release_answer = std::move(*released);
  }
  co_return outcome;
}

// ---- Serving

asio::awaitable<records::BrainReply> serve_allocated_call(std::shared_ptr<ProviderLink> link,
                                                          std::string token,
                                                          records::AllocatedCall call,
                                                          std::string mode,
                                                          DerodWork work) {
  const SecretToken presented(std::move(token));
  json body = json::object();
  body["providerId"] = link->credential().provider_id;
  body["token"] = presented.reveal();
  body["callId"] = call.call_id;
  auto answer = co_await link->transport().json(
      link->target(), "POST", std::string(kAuthorizeRoute), std::move(body),
      http::RequestBudget::from_duration(kCallBudget, clock_of(link->settings())));
  records::BrainReply reply;
  if (!answer) {
    reply.ok = false;
    reply.code = std::string(kAuthorizeUnreachable);
    reply.error = std::move(answer.error()).redact(presented.reveal()).message;
    co_return reply;
  }
  const json& authorized = *answer;
  const auto ok = authorized.is_object() ? authorized.find("ok") : authorized.end();
  if (ok == authorized.end() || !ok->is_boolean() || !ok->get<bool>()) {
    const std::string* code = string_member(authorized, "code");
    reply.ok = false;
    reply.code = code ? *code : std::string(kAllocationRefused);
    co_return reply;
  }
  const auto found = authorized.find("allocation");
  const json allocation = found != authorized.end() ? *found : json(nullptr);
  const auto text_or = [&](std::string_view key, const std::string& fallback) {
    const std::string* value = string_member(allocation, key);
    return value ? *value : fallback;
  };
  const std::string allocation_id = text_or("allocationId", call.allocation_id);
  const std::string model = text_or("model", call.model);
  const std::string key = fmt::format("{}|{}|{}", text_or("tenantId", ""),
                                      text_or("holderProviderId", ""), text_or("runId", ""));
  const std::int64_t authorized_at = link->now_ms();
  const std::string call_id = call.call_id;
  reply = co_await work(std::move(call), orrery_protocol::wire::JsonValue(allocation), key);

  auto receipt =
      link_records::UsageReceipt::make(fmt::format("{}:{}", allocation_id, call_id), allocation_id,
                                       std::string(kReceiptAgentId), model, mode);
  receipt.execution_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, link->now_ms() - authorized_at));
  if (reply.receipt) {
    // The work's own usage fills the rest of the receipt.
    receipt.parent_agent_id = reply.receipt->parent_agent_id;
    receipt.input_tokens = reply.receipt->input_tokens;
    receipt.output_tokens = reply.receipt->output_tokens;
    receipt.cached_tokens = reply.receipt->cached_tokens;
    receipt.platform_retry = reply.receipt->platform_retry;
    receipt.cli_internal = reply.receipt->cli_internal;
    receipt.call_id = reply.receipt->call_id;
    receipt.sub_agents = reply.receipt->sub_agents;
  }
  (void)co_await link->send(std::make_pair(UplinkKind::UsageReceipt, receipt.to_value()));
  reply.receipt = std::move(receipt);
  co_return reply;
}

}  // namespace orrery_wire::brain_allocation
