#pragma once
// Both sides of Derod allocation over the provider link: a requester acquires, keeps alive and
// releases an allocation of a Derod seat around its work (run_with_allocation); a Derod device
// advertises its seat and serves allocated calls that the Cloud authorizes
// (serve_allocated_call). All Cloud traffic goes through a shared ProviderLink.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/brain_allocation.hpp"
#include "orrery_protocol/wire/error.hpp"
#include "orrery_protocol/wire/json_value.hpp"
#include "orrery_protocol/wire/provider_link.hpp"
#include "orrery_wire/http.hpp"

namespace base {
class Clock;
class Random;
}  // namespace base

namespace orrery_wire::brain_allocation {

namespace records = orrery_protocol::wire::brain_allocation;
namespace link_records = orrery_protocol::wire::provider_link;

inline constexpr std::string_view kTenantsRoute = "/api/tenants/";
inline constexpr std::string_view kResourcePolicySuffix = "/resource-policy";
inline constexpr std::string_view kAuthorizeRoute = "/api/brain-allocations/authorize";
inline constexpr std::chrono::seconds kCallBudget{15};
inline constexpr std::chrono::milliseconds kLinkClientTimeout{25000};
inline constexpr std::uint32_t kMaxSlots = 64;
inline constexpr std::string_view kBrainAcquirePrefix = "BRAIN_ACQUIRE_";

// Release reasons.
inline constexpr std::string_view kReleaseNodeDone = "node_done";
inline constexpr std::string_view kReleaseNodeFailed = "node_failed";
inline constexpr std::string_view kReleaseNodeCanceled = "node_canceled";
inline constexpr std::string_view kReleaseTokenUnavailable = "token_unavailable";

// Acquisition refusal codes and messages.
inline constexpr std::string_view kLinkUnreachable = "LINK_UNREACHABLE";
inline constexpr std::string_view kNotAcknowledged = "the Cloud did not acknowledge brain.acquire";
inline constexpr std::string_view kRefused = "REFUSED";
inline constexpr std::string_view kAcquireInvalidAnswer = "ACQUIRE_INVALID_ANSWER";
inline constexpr std::string_view kNoAllocationAnswered = "brain.acquire answered no allocation";
inline constexpr std::string_view kAllocationReplayed = "ALLOCATION_REPLAYED";
inline constexpr std::string_view kReplayedMessage =
    "the Cloud answered an earlier grant without its token";
inline constexpr std::string_view kNoCapacity = "NO_CAPACITY";
inline constexpr std::string_view kNoCandidate = "no candidate";
// Refusals after which the next candidate is tried.
inline constexpr std::string_view kRetryableCodes[] = {"NO_CAPACITY", "QUOTA_EXHAUSTED",
                                                       "MODEL_NOT_ALLOWED", "SELECTION_MISMATCH"};
// Codes of a refused allocated call.
inline constexpr std::string_view kAuthorizeUnreachable = "AUTHORIZE_UNREACHABLE";
inline constexpr std::string_view kAllocationRefused = "allocation_refused";
inline constexpr std::string_view kReceiptAgentId = "main";

// A secret text whose bytes are overwritten with zeros before its memory is released. Never
// logged, serialised or put in an error. Move-only.
class SecretToken {
public:
  SecretToken() = default;
  explicit SecretToken(std::string value) : value_(std::move(value)) {}
  SecretToken(SecretToken&& other) noexcept;
  SecretToken& operator=(SecretToken&& other) noexcept;
  SecretToken(const SecretToken&) = delete;
  SecretToken& operator=(const SecretToken&) = delete;
  ~SecretToken();

  // The secret, for the one request that must carry it.
  [[nodiscard]] const std::string& reveal() const { return value_; }
  // Whether no secret is held.
  [[nodiscard]] bool empty() const { return value_.empty(); }

private:
  void wipe();
  std::string value_;
};

// Whom a link speaks for; the bearer credential is wiped when the credential is dropped.
struct LinkCredential {
  std::string base_url;
  std::string tenant_id;
  std::string provider_id;
  SecretToken bearer;
};

// Timing, clock and randomness of a link (defaults are the protocol's and the process's; tests
// shorten them and pass fakes).
struct LinkSettings {
  std::chrono::milliseconds keep_alive_interval{10000};
  std::chrono::milliseconds renew_every{300000};
  std::chrono::milliseconds heartbeat_after{9999};
  const base::Clock* clock = nullptr;  // the system clock when null; must outlive the link
  base::Random* random = nullptr;      // the system generator when null; must outlive the link
};

// One asynchronous mutex: waiters resume in arrival order on their own executors.
class AsyncMutex {
public:
  // Completes once the caller holds the mutex.
  boost::asio::awaitable<void> lock();
  // Hands the mutex to the next waiter or frees it.
  void unlock();

private:
  std::mutex mutex_;
  bool locked_ = false;                         // guarded by mutex_
  std::vector<std::function<void()>> waiters_;  // guarded by mutex_; FIFO
};

// What a send gives: the acknowledgement of its message, none, or a wire error (redacted of the
// link's bearer credential).
using SendResult =
    std::expected<std::optional<link_records::Ack>, orrery_protocol::wire::WireError>;

// The provider link of one configuration, shared by every user. All sends are serialised by one
// asynchronous mutex held for the whole exchange with the Cloud.
class ProviderLink {
public:
  // A new link; it advertises `slots` only when `advertise` and 1 <= slots <= 64.
  [[nodiscard]] static std::shared_ptr<ProviderLink> advertising(
      LinkCredential credential,
      link_records::ProviderKind kind,
      std::optional<std::string> brain_endpoint,
      bool advertise,
      std::uint32_t slots,
      LinkSettings settings = {});

  ProviderLink(const ProviderLink&) = delete;
  ProviderLink& operator=(const ProviderLink&) = delete;

  // Queues hello (until established), a heartbeat when due, and the message, then posts one
  // batch; the posted messages leave the outbox whatever the outcome.
  [[nodiscard]] boost::asio::awaitable<SendResult> send(
      std::optional<std::pair<link_records::UplinkKind, nlohmann::json>> message);

  [[nodiscard]] const std::string& link_epoch() const { return link_epoch_; }
  [[nodiscard]] const std::optional<std::uint32_t>& slots() const { return slots_; }
  [[nodiscard]] const LinkCredential& credential() const { return credential_; }
  [[nodiscard]] const http::OrreryCloudTransport& transport() const { return transport_; }
  [[nodiscard]] const LinkSettings& settings() const { return settings_; }
  [[nodiscard]] http::CloudTarget target() const;
  // Milliseconds since the link was made.
  [[nodiscard]] std::int64_t now_ms() const;

private:
  ProviderLink(LinkCredential credential,
               link_records::ProviderKind kind,
               std::optional<std::string> brain_endpoint,
               std::optional<std::uint32_t> slots,
               LinkSettings settings);
  [[nodiscard]] nlohmann::json hello_body() const;

  LinkCredential credential_;
  http::OrreryCloudTransport transport_;
  std::string link_epoch_;
  link_records::ProviderKind kind_;
  std::optional<std::string> brain_endpoint_;
  std::optional<std::uint32_t> slots_;
  LinkSettings settings_;
  std::chrono::steady_clock::time_point started_;
  AsyncMutex state_mutex_;
  // Guarded by state_mutex_.
  link_records::LinkOutbox outbox_;
  bool established_ = false;
  std::optional<std::int64_t> last_answered_ms_;
};

class HeldAllocation;

// Handle of a held allocation's keep-alive task; dropping it ends the task.
class KeepAlive {
public:
  struct State;
  explicit KeepAlive(std::shared_ptr<State> state) : state_(std::move(state)) {}
  KeepAlive(KeepAlive&&) noexcept = default;
  KeepAlive& operator=(KeepAlive&&) noexcept = default;
  ~KeepAlive();

private:
  std::shared_ptr<State> state_;
};

// One granted allocation, shared by the acquisition, its work and its keep-alive task. Released
// exactly once: by release() or, when dropped unreleased with a token, in the background.
class HeldAllocation {
public:
  // Takes the grant (its token field emptied) and the token.
  HeldAllocation(std::shared_ptr<ProviderLink> link,
                 link_records::Allocation grant,
                 SecretToken token,
                 std::vector<records::AcquireAttempt> attempts,
                 std::optional<boost::asio::any_io_executor> executor = std::nullopt);
  HeldAllocation(const HeldAllocation&) = delete;
  HeldAllocation& operator=(const HeldAllocation&) = delete;
  ~HeldAllocation();

  // Starts the keep-alive task on `executor`; it reaches the allocation through a weak pointer.
  [[nodiscard]] static KeepAlive keep_alive(const std::shared_ptr<HeldAllocation>& held,
                                            boost::asio::any_io_executor executor);
  // Sends brain.release once; later calls give no answer without sending.
  [[nodiscard]] boost::asio::awaitable<
      std::expected<std::optional<orrery_protocol::wire::JsonValue>,
                    orrery_protocol::wire::WireError>>
  release(std::string reason);

  [[nodiscard]] const link_records::Allocation& grant() const { return grant_; }
  [[nodiscard]] const SecretToken& token() const { return token_; }
  [[nodiscard]] const std::vector<records::AcquireAttempt>& attempts() const { return attempts_; }
  [[nodiscard]] const std::shared_ptr<ProviderLink>& link() const { return link_; }

private:
  link_records::Allocation grant_;
  std::vector<records::AcquireAttempt> attempts_;
  SecretToken token_;
  std::shared_ptr<ProviderLink> link_;
  std::atomic<bool> released_{false};
  std::optional<boost::asio::any_io_executor> executor_;  // where a dropped allocation releases
};

// What the requester's work gives: the Derod's reply (or a wire error) and its collected results.
struct AllocatedWorkResult {
  std::expected<records::BrainReply, orrery_protocol::wire::WireError> reply;
  orrery_protocol::wire::JsonValue results;
};

using AllocatedWork =
    std::function<boost::asio::awaitable<AllocatedWorkResult>(std::shared_ptr<HeldAllocation>)>;

// What run_with_allocation gives after the work ran.
struct AllocatedOutcome {
  AllocatedWorkResult result;
  std::string allocation_id;
  std::string model;
  std::string brain_worker_node_id;
  std::vector<records::AcquireAttempt> attempts;
  std::optional<orrery_protocol::wire::JsonValue> release_answer;
};

// `code` without a leading "BRAIN_ACQUIRE_".
[[nodiscard]] std::string short_code(std::string_view code);

// An AcquireRefused with one more attempt (request id, model, the code) appended.
[[nodiscard]] records::AcquireRefused refused(std::string code,
                                              std::string message,
                                              std::vector<records::AcquireAttempt> attempts,
                                              std::string request_id,
                                              std::optional<std::string> model);

// Acquires an allocation for the node, runs the work while keeping it alive, then releases it.
[[nodiscard]] boost::asio::awaitable<std::expected<AllocatedOutcome, records::AcquireRefused>>
run_with_allocation(std::shared_ptr<ProviderLink> link,
                    records::NodeAcquire request,
                    AllocatedWork work);

// The Derod's work on an authorized call: the call, the authorized allocation object and the
// key "tenantId|holderProviderId|runId".
using DerodWork = std::function<boost::asio::awaitable<records::BrainReply>(
    records::AllocatedCall, orrery_protocol::wire::JsonValue, std::string)>;

// Has the Cloud authorize the presented token for the call, runs the work, posts the usage
// receipt and returns the reply carrying it. Refusals come back as replies with `ok` false.
[[nodiscard]] boost::asio::awaitable<records::BrainReply> serve_allocated_call(
    std::shared_ptr<ProviderLink> link,
    std::string token,
    records::AllocatedCall call,
    std::string mode,
    DerodWork work);

}  // namespace orrery_wire::brain_allocation
