#pragma once
// The state the tasks of one Codex app-server session share: the table of requests waiting for
// their response, the request-id counter, and the turn scope (the bound thread and turn, and
// whether the current turn's interrupt was armed). Also the protocol's two identifier types.
//
// Concurrency: internally locked. Each turn-scope slot and the waiter table have their own short
// lock, never held across a wait and never two at once; the counter and the armed flag are
// atomics.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ai_provider_adapters::codex::link {

// The turn statuses a "turn/completed" may report for the turn to count as closed.
inline constexpr std::string_view kClosedStatuses[] = {"completed", "failed", "canceled",
                                                       "cancelled", "interrupted"};

// The identity of one JSON-RPC request: a number or a text; 7 and "7" are different keys.
struct RequestKey {
  std::variant<std::uint64_t, std::string> value;

  // The key of an "id" value: a string gives a text key, a non-negative integer a number key;
  // anything else (negative or fractional numbers, null, booleans, arrays, objects) none.
  [[nodiscard]] static std::optional<RequestKey> from_value(const nlohmann::json& id);
  friend auto operator<=>(const RequestKey&, const RequestKey&) = default;
};

// The identifier of a thread or a turn as the app-server reports it.
struct ProtocolId {
  enum class Kind : std::uint8_t { Null, Boolean, Number, Text, Other };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // the text, or the shape of an Other identifier

  // A text identifier.
  [[nodiscard]] static ProtocolId from_text(std::string_view text);
  // An identifier of the given kind.
  [[nodiscard]] static ProtocolId null() { return {}; }
  [[nodiscard]] static ProtocolId from_bool(bool value);
  [[nodiscard]] static ProtocolId from_number(double value);
  [[nodiscard]] static ProtocolId other(std::string shape);

  // Same kind and equal value: numbers compare as doubles (0 == -0, NaN equals nothing), texts
  // byte for byte; Other identifiers never compare equal.
  [[nodiscard]] bool same_as(const ProtocolId& other) const;
};

// A resume answered with another identifier than the one requested.
struct ResumeMismatch {
  ProtocolId returned;
  ProtocolId requested;
};

// The identifier to bind after a resume: the requested one when the answer names none, the
// returned one when it is the same, else a mismatch carrying both.
[[nodiscard]] std::variant<ProtocolId, ResumeMismatch> resolve_resume(
    const ProtocolId& requested, const std::optional<ProtocolId>& returned);

// What arming an interrupt found.
struct AlreadyArmed {};
struct IdsMissing {};
struct ArmedIds {
  std::string thread;
  std::string turn;
};
using ArmResult = std::variant<AlreadyArmed, IdsMissing, ArmedIds>;

// What a "turn/completed" status says.
struct TurnClosed {
  std::string status;
};
struct TurnStatusUnknown {
  std::string status;
};
struct TurnStatusMissing {};
using CloseResult = std::variant<TurnClosed, TurnStatusUnknown, TurnStatusMissing>;

// The thread and turn the session is bound to, and the interrupt-armed flag.
class TurnScope {
public:
  [[nodiscard]] std::optional<ProtocolId> thread_id() const;
  [[nodiscard]] std::optional<ProtocolId> turn_id() const;
  // The slot's text when it holds a text identifier; none when empty or of another kind.
  [[nodiscard]] std::optional<std::string> thread_text() const;
  [[nodiscard]] std::optional<std::string> turn_text() const;
  // Replaces the slot with a text identifier, or empties it.
  void set_thread_text(std::optional<std::string_view> text);
  void set_turn_text(std::optional<std::string_view> text);
  // Binds the thread to `id`, whatever its kind.
  void bind_thread(ProtocolId id);
  // Arms the interrupt once: AlreadyArmed when it was armed, IdsMissing when the thread or the
  // turn has no text (the flag stays armed), else both texts.
  [[nodiscard]] ArmResult arm_interrupt();
  // Disarms the interrupt for the next turn.
  void disarm_interrupt();
  // Judges a "turn/completed" status (exact bytes); changes nothing.
  [[nodiscard]] static CloseResult close_turn(const std::optional<std::string>& status);

private:
  mutable std::mutex thread_mu_;  // guards thread_
  std::optional<ProtocolId> thread_;
  mutable std::mutex turn_mu_;  // guards turn_
  std::optional<ProtocolId> turn_;
  std::atomic<bool> interrupt_armed_{false};
};

// The waiters of one session by request key, the request-id counter and the turn scope. Shared
// by the session, its output reader and the cancel handles of its turns. `Waiter` is move-only
// or copyable; releasing a waiter (replacement, or the caller dropping what drain or take_value
// returned) is how its waiting side learns that no answer comes.
template <typename Waiter>
class SessionLink {
public:
  SessionLink() = default;
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;

  // The next request id; the first is 1. Ids are never reused.
  [[nodiscard]] std::uint64_t take_id() { return next_id_.fetch_add(1, std::memory_order_acq_rel); }

  // Registers `waiter` under the number key `id`, releasing one registered there before.
  void begin(std::uint64_t id, Waiter waiter) {
    Waiter replaced;
    {
      std::lock_guard lock(pending_mu_);
      auto [it, inserted] = pending_.try_emplace(RequestKey{id}, std::move(waiter));
      if (!inserted) {
        replaced = std::exchange(it->second, std::move(waiter));
      }
    }
  }

  // Removes and returns the waiter registered under the key of `id`; none when `id` makes no key
  // (the table is not touched then) or nothing is registered under it.
  [[nodiscard]] std::optional<Waiter> take_value(const nlohmann::json& id) {
    auto key = RequestKey::from_value(id);
    if (!key) {
      return std::nullopt;
    }
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(*key);
    if (it == pending_.end()) {
      return std::nullopt;
    }
    std::optional<Waiter> out(std::move(it->second));
    pending_.erase(it);
    return out;
  }

  // Removes every waiter and returns them; the table is left empty.
  [[nodiscard]] std::vector<Waiter> drain() {
    std::map<RequestKey, Waiter> taken;
    {
      std::lock_guard lock(pending_mu_);
      taken.swap(pending_);
    }
    std::vector<Waiter> out;
    out.reserve(taken.size());
    for (auto& [key, waiter] : taken) {
      out.push_back(std::move(waiter));
    }
    return out;
  }

  // How many waiters are registered.
  [[nodiscard]] std::size_t pending_count() const {
    std::lock_guard lock(pending_mu_);
    return pending_.size();
  }

  TurnScope scope;

private:
  mutable std::mutex pending_mu_;  // guards pending_
  std::map<RequestKey, Waiter> pending_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace ai_provider_adapters::codex::link
