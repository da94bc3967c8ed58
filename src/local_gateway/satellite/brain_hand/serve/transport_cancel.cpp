#include "local_gateway/satellite/brain_hand/serve/transport_cancel.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "base/clock.hpp"
#include "base/js/date.hpp"
#include "base/js/uri.hpp"
#include "base/js/utf8.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {
namespace {

using base::js::JsValue;

constexpr double kMaxTimeMs = 8640000000000000.0;

// "is": a member that is a string with exactly `text`.
bool member_is(const JsValue& entry, std::string_view key, std::string_view text) {
  const JsValue* value = entry.prop(key);
  const auto* s = value != nullptr ? value->get_if<std::string>() : nullptr;
  return s != nullptr && *s == text;
}

// The member as strict equality sees it: absent and undefined are both undefined.
std::optional<JsValue> member(const JsValue& entry, std::string_view key) {
  const auto* object = entry.get_if<base::js::JsObject>();
  if (object == nullptr) {
    return std::nullopt;
  }
  const JsValue* value = object->get(key);
  if (value == nullptr || value->is<base::js::JsUndefined>()) {
    return std::nullopt;
  }
  return *value;
}

std::optional<std::int64_t> read_digits(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string audit_path(std::string_view lease_id, std::string_view call_id) {
  std::string path(kAuditPathPrefix);
  path.append(base::js::encode_uri_component(lease_id));
  path.append(kAuditPathMiddle);
  path.append(base::js::encode_uri_component(call_id));
  return path;
}

std::optional<double> deadline_ms(std::string_view text) {
  if (base::js::reserved_for_lone_surrogate(text)) {
    return std::nullopt;
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return std::nullopt;
    }
  }
  std::int64_t year = 0;
  std::string_view rest;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.size() < 7) {
      return std::nullopt;
    }
    const auto digits = read_digits(text.substr(1, 6));
    if (!digits) {
      return std::nullopt;
    }
    year = text.front() == '-' ? -*digits : *digits;
    rest = text.substr(7);
  } else {
    if (text.size() < 4) {
      return std::nullopt;
    }
    const auto digits = read_digits(text.substr(0, 4));
    if (!digits) {
      return std::nullopt;
    }
    year = *digits;
    rest = text.substr(4);
  }
  if (rest.size() != 20 || rest[0] != '-' || rest[3] != '-' || rest[6] != 'T' || rest[9] != ':' ||
      rest[12] != ':' || rest[15] != '.' || rest[19] != 'Z') {
    return std::nullopt;
  }
  const auto month = read_digits(rest.substr(1, 2));
  const auto day = read_digits(rest.substr(4, 2));
  const auto hour = read_digits(rest.substr(7, 2));
  const auto minute = read_digits(rest.substr(10, 2));
  const auto second = read_digits(rest.substr(13, 2));
  const auto milli = read_digits(rest.substr(16, 3));
  if (!month || !day || !hour || !minute || !second || !milli || *month < 1 || *month > 12 ||
      *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  const std::int64_t ms = base::js::days_from_civil(year, *month, *day) * 86400000 +
                          *hour * 3600000 + *minute * 60000 + *second * 1000 + *milli;
  if (std::fabs(static_cast<double>(ms)) > kMaxTimeMs) {
    return std::nullopt;
  }
  // Formatting back rejects impossible dates, a signed year that fits four digits, "-000000"
  // and any other spelling of the same instant.
  if (region_gate::time::iso_from_ms(ms) != text) {
    return std::nullopt;
  }
  return static_cast<double>(ms);
}

CancelVerdict audit_verdict(const JsValue& body,
                            std::string_view call_id,
                            const JsValue* paid,
                            double now_ms) {
  // The entries: `audit` of an object body; an absent or falsy one means none.
  const JsValue* audit =
      body.is<base::js::JsObject>() ? body.get_if<base::js::JsObject>()->get("audit") : nullptr;
  const base::js::JsArray* entries = nullptr;
  if (audit != nullptr && audit->is<base::js::JsArray>()) {
    entries = audit->get_if<base::js::JsArray>();
  } else if (audit != nullptr && audit->truthy()) {
    return CancelVerdict::Unknown;
  }
  const JsValue* match = nullptr;
  if (entries != nullptr) {
    for (const JsValue& element : *entries) {
      if (element.is<std::nullptr_t>() || element.is<base::js::JsUndefined>()) {
        return CancelVerdict::Unknown;
      }
      if (element.is<base::js::JsObject>() && member_is(element, "callId", call_id)) {
        match = &element;
        break;
      }
    }
  }

  if (paid != nullptr) {
    if (match == nullptr) {
      return CancelVerdict::Unknown;
    }
    if (!base::js::strict_eq(member(*match, "executionClaimId"), member(*paid, "claimId")) ||
        !base::js::strict_eq(member(*match, "instructionId"), member(*paid, "instructionId"))) {
      return CancelVerdict::Unknown;
    }
    if (member_is(*match, "status", "fenced")) {
      return CancelVerdict::Stop;
    }
    const JsValue* deadline = paid->prop("deadlineAt");
    if (deadline != nullptr && deadline->is<std::string>()) {
      if (const auto at = deadline_ms(*deadline->get_if<std::string>()); at && now_ms >= *at) {
        return CancelVerdict::Stop;
      }
    }
  } else if (match == nullptr) {
    return CancelVerdict::GoOn;
  }

  const JsValue& entry = *match;
  if (member_is(entry, "instructionStatus", "cancelled") ||
      member_is(entry, "sessionStatus", "closed") ||
      (member_is(entry, "status", "fenced") && member_is(entry, "errorCode", "cancelled")) ||
      (member_is(entry, "status", "claimed") &&
       member_is(entry, "errorCode", "cancel_requested"))) {
    return CancelVerdict::Stop;
  }
  return CancelVerdict::GoOn;
}

CancelVerdict should_cancel(AuditRelay& relay,
                            std::string_view lease_id,
                            std::string_view call_id,
                            const JsValue* paid,
                            double now_ms) {
  if (base::js::reserved_for_lone_surrogate(call_id)) {
    return CancelVerdict::Unknown;
  }
  auto body = relay.get(audit_path(lease_id, call_id));
  if (!body) {
    return CancelVerdict::Unknown;  // every relay error is dropped
  }
  return audit_verdict(*body, call_id, paid, now_ms);
}

std::function<bool()> unthrottled_probe(AskCancel ask) {
  return [ask = std::move(ask)] { return ask() == CancelVerdict::Stop; };
}

LatchedProbe::LatchedProbe(AskCancel ask, const base::Clock& clock)
    : ask_(std::move(ask)), clock_(clock), next_(clock.monotonic_now() + kSearchProbePeriod) {}

bool LatchedProbe::operator()() {
  if (latched_) {
    return true;
  }
  const auto now = clock_.monotonic_now();
  if (now < next_) {
    return false;
  }
  next_ = now + kSearchProbePeriod;
  latched_ = ask_() == CancelVerdict::Stop;
  return latched_;
}

SecondProbe::SecondProbe(AskCancel ask, const base::Clock& clock)
    : ask_(std::move(ask)), clock_(clock), last_(clock.monotonic_now()) {}

bool SecondProbe::operator()() {
  const std::lock_guard lock(mutex_);
  const auto now = clock_.monotonic_now();
  if (now - last_ < kBatchProbePeriod) {
    return false;
  }
  last_ = now;
  // Held across the question: concurrent steps wait for it and then see the fresh instant.
  return ask_() == CancelVerdict::Stop;
}

StopWatcher::StopWatcher(AskCancel ask,
                         std::function<void()> on_stop,
                         std::chrono::milliseconds period) {
  thread_ = std::thread([this, ask = std::move(ask), on_stop = std::move(on_stop),
                         period]() mutable { run(std::move(ask), std::move(on_stop), period); });
}

StopWatcher::~StopWatcher() {
  dismiss();
}

bool StopWatcher::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

void StopWatcher::dismiss() {
  {
    const std::lock_guard lock(mutex_);
    dismissed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void StopWatcher::run(AskCancel ask,
                      std::function<void()> on_stop,
                      std::chrono::milliseconds period) {
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (dismissed_) {
        return;
      }
    }
    if (ask() == CancelVerdict::Stop) {
      bool call = false;
      {
        const std::lock_guard lock(mutex_);
        if (!dismissed_) {
          stopped_ = true;
          call = true;
        }
      }
      if (call && on_stop) {
        on_stop();
      }
      return;
    }
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, period, [&] { return dismissed_; })) {
      return;
    }
  }
}

}  // namespace local_gateway::satellite::brain_hand::serve::transport
