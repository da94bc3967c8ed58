#pragma once
// Records of the provider link: the numbered uplink messages a device posts to the Cloud, the
// Cloud's answer to a batch, a granted Derod allocation, the usage receipt of an allocated call,
// and the outbox that numbers messages and holds them until acknowledged. Plain data; no I/O.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/wire/json_value.hpp"
#include "orrery_protocol/wire/record_json.hpp"

namespace orrery_protocol::wire::provider_link {

inline constexpr std::string_view kUsageReceiptSchema = "orrery.brain-usage-receipt.v1";
// Largest number of messages one batch carries.
inline constexpr std::size_t kMaxBatch = 64;

// The kind of an uplink message, in declared order.
enum class UplinkKind {
  Hello,
  Heartbeat,
  Goodbye,
  BrainAcquire,
  BrainRenew,
  BrainRelease,
  UsageReceipt
};

// "hello", "heartbeat", "goodbye", "brain.acquire", "brain.renew", "brain.release",
// "usage.receipt".
[[nodiscard]] std::string_view wire_text(UplinkKind kind);

// What a provider link speaks for.
enum class ProviderKind { Dezi, BrainCli, BrainApi, BrainHosted };

// "hand", "brain.cli", "brain.api", "brain.hosted".
[[nodiscard]] std::string_view wire_text(ProviderKind kind);
// The variant name: "Dezi", "BrainCli", "BrainApi", "BrainHosted".
[[nodiscard]] std::string_view display_name(ProviderKind kind);

// One numbered uplink message.
struct UplinkMessage {
  UplinkKind kind = UplinkKind::Heartbeat;
  std::uint64_t seq = 0;
  JsonValue body;

  // {body, kind, seq} as a JSON value (keys sorted).
  [[nodiscard]] nlohmann::json to_value() const;
};

// One branch of a fan-out group.
struct FanOut {
  std::string group_id;
  std::uint32_t branch_index = 0;
  std::uint32_t branches = 0;

  // {groupId, branchIndex, branches}.
  [[nodiscard]] nlohmann::json to_value() const;
};

// The body of "brain.acquire".
struct BrainAcquire {
  std::string request_id;
  std::string role;
  std::string run_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  std::vector<std::string> models;
  std::optional<std::uint64_t> estimated_micros;
  std::optional<std::string> task_id;
  std::optional<std::string> parent_allocation_id;
  std::optional<FanOut> fan_out;
  std::optional<std::string> prefer_brain_worker_node_id;
  std::vector<std::string> avoid_brain_worker_node_ids;
  bool device_seats = false;

  // The body as a JSON value; optional parts only when present, lists only when not empty,
  // `deviceSeats` only when true.
  [[nodiscard]] nlohmann::json to_value() const;
};

// The usage a Derod seat reports for one allocated call.
struct UsageReceipt {
  std::string schema;
  std::string receipt_id;
  std::string allocation_id;
  std::string agent_id;
  std::optional<std::string> parent_agent_id;
  std::string model;
  std::string mode;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cached_tokens;
  std::optional<std::uint64_t> execution_ms;
  bool platform_retry = false;
  bool cli_internal = false;
  std::optional<std::string> call_id;
  std::uint64_t sub_agents = 0;

  // A receipt with the schema tag, the five texts, no counters, flags false, sub-agents 0.
  [[nodiscard]] static UsageReceipt make(std::string receipt_id,
                                         std::string allocation_id,
                                         std::string agent_id,
                                         std::string model,
                                         std::string mode);
  // Reads an object (or an array in declared order); the schema is not compared.
  [[nodiscard]] static hand::ReadResult<UsageReceipt> read(const nlohmann::json& value);
  [[nodiscard]] static hand::ReadResult<UsageReceipt> read(
      const workflow_protocol::codec::Buffered& value);
  // The receipt in declared key order (as written inside a Derod's answer).
  [[nodiscard]] nlohmann::ordered_json to_ordered() const;
  // The receipt as a JSON value (keys sorted), for the uplink.
  [[nodiscard]] nlohmann::json to_value() const;
};

// A granted Derod allocation. `token` is a credential: never log it.
struct Allocation {
  std::string allocation_id;
  std::string brain_worker_node_id;
  std::string run_id;
  std::string node_id;
  std::uint32_t attempt = 0;
  std::string role;
  std::string model;
  std::string state;
  std::string token_expires_at;
  std::uint64_t policy_version = 0;
  std::optional<std::string> token;
  std::optional<std::string> endpoint;

  // Reads an object (or an array in declared order); unknown keys are ignored.
  [[nodiscard]] static hand::ReadResult<Allocation> read(const nlohmann::json& value);
  [[nodiscard]] static hand::ReadResult<Allocation> read(
      const workflow_protocol::codec::Buffered& value);
};

// The Cloud's answer to one uplink message.
struct Ack {
  std::optional<std::uint64_t> seq;
  bool ok = false;
  bool replay = false;
  std::optional<std::string> kind;
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::optional<JsonValue> result;

  // Reads an object (or an array in declared order); `ok` is required.
  [[nodiscard]] static hand::ReadResult<Ack> read(const nlohmann::json& value);
  [[nodiscard]] static hand::ReadResult<Ack> read(const workflow_protocol::codec::Buffered& value);
  // The `allocation` member of an object `result`, read as an Allocation; none on any failure.
  [[nodiscard]] std::optional<Allocation> allocation() const;
};

// The Cloud's view of a provider's presence.
enum class Presence { Online, Suspect, Offline };

// Reads "online", "suspect" or "offline" (or an object whose only member is so named and holds
// null); any other value is refused.
[[nodiscard]] hand::ReadResult<Presence> read_presence(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<Presence> read_presence(
    const workflow_protocol::codec::Buffered& value);

// The Cloud's answer to a posted batch.
struct UplinkResponse {
  std::string provider_id;
  std::int64_t last_seq = 0;
  std::vector<Ack> acks;
  Presence presence = Presence::Offline;

  // Reads an object (or an array in declared order); all four keys are required.
  [[nodiscard]] static hand::ReadResult<UplinkResponse> read(const nlohmann::json& value);
  [[nodiscard]] static hand::ReadResult<UplinkResponse> read(
      const workflow_protocol::codec::Buffered& value);
};

// Numbers uplink messages and keeps them, oldest first, until acknowledged. Sequence numbers
// strictly increase and are never reused. Not locked: the owning link serialises access.
class LinkOutbox {
public:
  // Queues a message and returns the number it was given.
  std::uint64_t push(UplinkKind kind, JsonValue body);
  // Queues "hello" {providerKind, linkEpoch}.
  std::uint64_t hello(ProviderKind kind, std::string_view link_epoch);
  // Queues "heartbeat" {}.
  std::uint64_t heartbeat();
  // Queues "goodbye" {}.
  std::uint64_t goodbye();
  // Queues "brain.renew" {allocationId}.
  std::uint64_t renew(std::string_view allocation_id);
  // Copies of at most kMaxBatch messages from the front; nothing leaves the queue.
  [[nodiscard]] std::vector<UplinkMessage> batch() const;
  // Removes every front message whose number (as signed) is at most `last_seq`.
  void acknowledge(std::int64_t last_seq);

  // Number of queued messages; whether none is queued.
  [[nodiscard]] std::size_t size() const { return queue_.size(); }
  [[nodiscard]] bool empty() const { return queue_.empty(); }

private:
  std::deque<UplinkMessage> queue_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace orrery_protocol::wire::provider_link
