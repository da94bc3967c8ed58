#include "ai_provider_adapters/codex/link.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ai_provider_adapters::codex::link {

std::optional<RequestKey> RequestKey::from_value(const nlohmann::json& id) {
  if (id.is_string()) {
    return RequestKey{id.get<std::string>()};
  }
  if (id.is_number_unsigned()) {
    return RequestKey{id.get<std::uint64_t>()};
  }
  if (id.is_number_integer()) {
    const auto value = id.get<std::int64_t>();
    if (value >= 0) {
      return RequestKey{static_cast<std::uint64_t>(value)};
    }
  }
  return std::nullopt;
}

ProtocolId ProtocolId::from_text(std::string_view text) {
  ProtocolId id;
  id.kind = Kind::Text;
  id.text = std::string(text);
  return id;
}

ProtocolId ProtocolId::from_bool(bool value) {
  ProtocolId id;
  id.kind = Kind::Boolean;
  id.boolean = value;
  return id;
}

ProtocolId ProtocolId::from_number(double value) {
  ProtocolId id;
  id.kind = Kind::Number;
  id.number = value;
  return id;
}

ProtocolId ProtocolId::other(std::string shape) {
  ProtocolId id;
  id.kind = Kind::Other;
  id.text = std::move(shape);
  return id;
}

bool ProtocolId::same_as(const ProtocolId& other) const {
  if (kind != other.kind) {
    return false;
  }
  switch (kind) {
    case Kind::Null:
      return true;
    case Kind::Boolean:
      return boolean == other.boolean;
    case Kind::Number:
      return number == other.number;
    case Kind::Text:
      return text == other.text;
    case Kind::Other:
      return false;
  }
  return false;
}

std::variant<ProtocolId, ResumeMismatch> resolve_resume(const ProtocolId& requested,
                                                        const std::optional<ProtocolId>& returned) {
  if (!returned) {
    return requested;
  }
  if (returned->same_as(requested)) {
    return *returned;
  }
  return ResumeMismatch{*returned, requested};
}

std::optional<ProtocolId> TurnScope::thread_id() const {
  std::lock_guard lock(thread_mu_);
  return thread_;
}

std::optional<ProtocolId> TurnScope::turn_id() const {
  std::lock_guard lock(turn_mu_);
  return turn_;
}

namespace {

std::optional<std::string> text_of(const std::optional<ProtocolId>& id) {
  if (!id || id->kind != ProtocolId::Kind::Text) {
    return std::nullopt;
  }
  return id->text;
}

std::optional<ProtocolId> text_id(std::optional<std::string_view> text) {
  if (!text) {
    return std::nullopt;
  }
  return ProtocolId::from_text(*text);
}

}  // namespace

std::optional<std::string> TurnScope::thread_text() const {
  std::lock_guard lock(thread_mu_);
  return text_of(thread_);
}

std::optional<std::string> TurnScope::turn_text() const {
  std::lock_guard lock(turn_mu_);
  return text_of(turn_);
}

void TurnScope::set_thread_text(std::optional<std::string_view> text) {
  auto id = text_id(text);
  std::lock_guard lock(thread_mu_);
  thread_ = std::move(id);
}

void TurnScope::set_turn_text(std::optional<std::string_view> text) {
  auto id = text_id(text);
  std::lock_guard lock(turn_mu_);
  turn_ = std::move(id);
}

void TurnScope::bind_thread(ProtocolId id) {
  std::lock_guard lock(thread_mu_);
  thread_ = std::move(id);
}

ArmResult TurnScope::arm_interrupt() {
  if (interrupt_armed_.exchange(true, std::memory_order_acq_rel)) {
    return AlreadyArmed{};
  }
  auto thread = thread_text();
  auto turn = turn_text();
  if (!thread || !turn) {
    return IdsMissing{};
  }
  return ArmedIds{std::move(*thread), std::move(*turn)};
}

void TurnScope::disarm_interrupt() {
  interrupt_armed_.store(false, std::memory_order_release);
}

CloseResult TurnScope::close_turn(const std::optional<std::string>& status) {
  if (!status) {
    return TurnStatusMissing{};
  }
  if (std::ranges::find(kClosedStatuses, std::string_view(*status)) != std::end(kClosedStatuses)) {
    return TurnClosed{*status};
  }
  return TurnStatusUnknown{*status};
}

}  // namespace ai_provider_adapters::codex::link
