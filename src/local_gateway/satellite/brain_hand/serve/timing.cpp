#include "local_gateway/satellite/brain_hand/serve/timing.hpp"

#include <time.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "orrery_protocol/wire/envelope.hpp"

namespace local_gateway::satellite::brain_hand::serve::timing {
namespace {

using base::js::JsObject;
using base::js::JsValue;
namespace keys = orrery_protocol::wire::keys;

inline constexpr std::string_view kSchemaKey = "schema";
inline constexpr std::string_view kHandDeviceIdKey = "handDeviceId";
inline constexpr std::string_view kClockInstanceIdKey = "clockInstanceId";
inline constexpr std::string_view kStartNsKey = "startNs";
inline constexpr std::string_view kEndNsKey = "endNs";
inline constexpr std::string_view kCoverageKey = "coverage";
// Result members that say the call's effect is still going on or was cut short.
inline constexpr std::array<std::string_view, 4> kUnsettledFlags = {"background", "running",
                                                                    "cancelled", "stopped"};
inline constexpr std::string_view kMcpPrefix = "mcp_";
constexpr std::size_t kMaxRefChars = 200;
constexpr std::size_t kMaxNanosDigits = 22;
constexpr double kMaxSafeInteger = 9007199254740991.0;

JsValue member_copy(const JsValue& call, std::string_view key) {
  const JsObject* object = call.get_if<JsObject>();
  const JsValue* value = object != nullptr ? object->get(key) : nullptr;
  return value != nullptr ? *value : JsValue(base::js::kUndefined);
}

JsValue ns_value(const std::optional<std::string>& text) {
  return text ? JsValue(*text) : JsValue(nullptr);
}

// Numbers by identity of value (Object.is), everything else by strict equality.
bool same_value(const JsValue* a, const JsValue* b) {
  const double* x = a != nullptr ? a->get_if<double>() : nullptr;
  const double* y = b != nullptr ? b->get_if<double>() : nullptr;
  if (x != nullptr && y != nullptr) {
    return (std::isnan(*x) && std::isnan(*y)) || std::memcmp(x, y, sizeof(double)) == 0;
  }
  return base::js::strict_eq(a, b);
}

bool whole_in(const JsValue* value, double low) {
  const double* d = value != nullptr ? value->get_if<double>() : nullptr;
  return d != nullptr && std::isfinite(*d) && std::trunc(*d) == *d && *d >= low &&
         *d <= kMaxSafeInteger;
}

bool ref_member(const JsValue* value) {
  const std::string* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr && is_ref(*text);
}

bool is_string(const JsValue* value, std::string_view text) {
  const std::string* s = value != nullptr ? value->get_if<std::string>() : nullptr;
  return s != nullptr && *s == text;
}

std::expected<void, std::string> check_identity(const JsValue& record, const JsValue& expected) {
  const JsObject* wanted = expected.get_if<JsObject>();
  for (std::string_view key :
       {keys::kCallId, keys::kLeaseId, kHandDeviceIdKey, keys::kEpoch, keys::kSeq}) {
    const JsValue* value = record.get_if<JsObject>()->get(key);
    if (!same_value(value, wanted != nullptr ? wanted->get(key) : nullptr)) {
      return fail(std::string(kNamesAnotherPrefix) + std::string(key));
    }
    const bool formed = key == keys::kEpoch ? whole_in(value, 0)
                        : key == keys::kSeq ? whole_in(value, 1)
                                            : ref_member(value);
    if (!formed) {
      return fail(std::string(kInvalidPrefix) + std::string(key));
    }
  }
  return {};
}

}  // namespace

ClockReading SystemMonotonicClock::read() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return ClockReading{};
  }
  return ClockReading{
      true, static_cast<Nanos>(now.tv_sec) * 1000000000U + static_cast<Nanos>(now.tv_nsec)};
}

Timing Timing::make(const JsValue& call, std::string device_id, std::string clock_instance_id) {
  Timing timing;
  timing.call_id_ = member_copy(call, keys::kCallId);
  timing.lease_id_ = member_copy(call, keys::kLeaseId);
  timing.epoch_ = member_copy(call, keys::kEpoch);
  timing.seq_ = member_copy(call, keys::kSeq);
  timing.tool_ = member_copy(call, keys::kTool);
  timing.device_id_ = std::move(device_id);
  timing.clock_instance_id_ = std::move(clock_instance_id);
  return timing;
}

std::optional<std::string> Timing::read(ClockReading reading) {
  if (!reading.ok || reading.ns > kMaxNanos || (last_ && reading.ns < *last_)) {
    broken_ = true;
    return std::nullopt;
  }
  last_ = reading.ns;
  return nanos_text(reading.ns);
}

std::expected<void, std::string> Timing::start(ClockReading reading) {
  if (started_ || sealed_) {
    return fail(kAlreadyStarted);
  }
  started_ = true;
  start_ns_ = read(reading);
  return {};
}

bool Timing::unsettled(const Outcome& outcome) const {
  if (const auto* error = std::get_if<envelope::RemoteToolError>(&outcome)) {
    if (error->certainty == envelope::kCertaintyUncertain || error->code.starts_with(kMcpPrefix) ||
        error->code == envelope::kCallCancelled) {
      return true;
    }
  } else {
    const JsValue& result = std::get<JsValue>(outcome);
    for (std::string_view flag : kUnsettledFlags) {
      const JsValue* value = result.prop(flag);
      if (value != nullptr && value->is<bool>() && *value->get_if<bool>()) {
        return true;
      }
    }
  }
  return is_string(&tool_, kExecControlTool);
}

std::expected<JsValue, std::string> Timing::finish(ClockReading reading, const Outcome& outcome) {
  if (sealed_) {
    return *sealed_;
  }
  if (started_) {
    end_ns_ = read(reading);
  }
  std::string_view coverage = kCoverageNotStarted;
  if (started_) {
    coverage = unsettled(outcome) || broken_ ? kCoveragePending : kCoverageComplete;
  }
  JsObject record;
  record.set(kSchemaKey, JsValue(kTimingSchema));
  record.set(keys::kCallId, call_id_);
  record.set(keys::kLeaseId, lease_id_);
  record.set(keys::kEpoch, epoch_);
  record.set(keys::kSeq, seq_);
  record.set(kHandDeviceIdKey, JsValue(device_id_));
  record.set(kClockInstanceIdKey, JsValue(clock_instance_id_));
  record.set(kStartNsKey, started_ ? ns_value(start_ns_) : JsValue(nullptr));
  record.set(kEndNsKey, started_ ? ns_value(end_ns_) : JsValue(nullptr));
  record.set(kCoverageKey, JsValue(coverage));
  JsValue value(std::move(record));
  JsObject expected;
  for (std::string_view key :
       {keys::kCallId, keys::kLeaseId, keys::kEpoch, keys::kSeq, kHandDeviceIdKey}) {
    expected.set(key, *value.get_if<JsObject>()->get(key));
  }
  if (auto valid = validate_timing(value, JsValue(std::move(expected))); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  sealed_ = value;
  return value;
}

std::expected<std::string, std::string> validate_timing(const JsValue& timing,
                                                        const JsValue& expected) {
  auto text = base::js::contract_canonical(timing);
  if (!text) {
    return fail(kNotCanonical);
  }
  auto parsed = base::js::parse(*text, base::js::kPeerParse);
  if (!parsed) {
    return fail(kNotCanonical);
  }
  const JsObject* record = parsed->get_if<JsObject>();
  if (record == nullptr) {
    return fail(kUnexpectedShape);
  }
  std::vector<std::string_view> names;
  for (const base::js::JsEntry& entry : record->entries) {
    names.push_back(entry.key);
  }
  std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
    return base::js::cmp_utf16(a, b, base::js::kReservedFirst) < 0;
  });
  std::string shape;
  for (std::string_view name : names) {
    shape += shape.empty() ? "" : "|";
    shape += name;
  }
  if (shape != kTimingShape) {
    return fail(kUnexpectedShape);
  }
  const JsValue* clock = record->get(kClockInstanceIdKey);
  const JsValue* coverage = record->get(kCoverageKey);
  if (!is_string(record->get(kSchemaKey), kTimingSchema) || clock == nullptr ||
      !clock->is<std::string>() || !is_uuid_v4(*clock->get_if<std::string>()) ||
      !(is_string(coverage, kCoveragePending) || is_string(coverage, kCoverageComplete) ||
        is_string(coverage, kCoverageNotStarted))) {
    return fail(kInvalidSchemaOrCoverage);
  }
  if (auto identity = check_identity(*parsed, expected); !identity) {
    return std::unexpected(std::move(identity.error()));
  }
  const auto start = ns(record->get(kStartNsKey));
  if (!start) {
    return std::unexpected(start.error());
  }
  const auto end = ns(record->get(kEndNsKey));
  if (!end) {
    return std::unexpected(end.error());
  }
  if (*start && *end && **end < **start) {
    return fail(kNegativeInterval);
  }
  if (is_string(coverage, kCoverageComplete) && !(*start && *end)) {
    return fail(kCompleteNeedsTwo);
  }
  if (is_string(coverage, kCoverageNotStarted) && (*start || *end)) {
    return fail(kNotStartedWithExecution);
  }
  return std::move(*text);
}

std::expected<std::optional<Nanos>, std::string> ns(const JsValue* value) {
  if (value == nullptr || value->is<std::nullptr_t>() || value->is<base::js::JsUndefined>()) {
    return std::optional<Nanos>();
  }
  const std::string* text = value->get_if<std::string>();
  if (text == nullptr || text->empty() || text->size() > kMaxNanosDigits ||
      (text->size() > 1 && (*text)[0] == '0')) {
    return fail(kInvalidOffset);
  }
  Nanos n = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') {
      return fail(kInvalidOffset);
    }
    n = n * 10U + static_cast<Nanos>(c - '0');
  }
  if (n > kMaxNanos) {
    return fail(kInvalidOffset);
  }
  return std::optional<Nanos>(n);
}

bool is_ref(std::string_view text) {
  if (text.empty() || text.size() > kMaxRefChars) {
    return false;
  }
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(text[0])) {
    return false;
  }
  return std::all_of(text.begin() + 1, text.end(),
                     [&alnum](char c) { return alnum(c) || c == '-' || c == ':' || c == '_'; });
}

bool is_uuid_v4(std::string_view text) {
  constexpr std::size_t kUuidChars = 36;
  if (text.size() != kUuidChars) {
    return false;
  }
  for (std::size_t i = 0; i < kUuidChars; ++i) {
    const char c = text[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen) {
      if (c != '-') {
        return false;
      }
    } else if (i == 14) {
      if (c != '4') {
        return false;
      }
    } else if (i == 19) {
      if (std::string_view("89abAB").find(c) == std::string_view::npos) {
        return false;
      }
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

std::string nanos_text(Nanos value) {
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(value % 10U));
    value /= 10U;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace local_gateway::satellite::brain_hand::serve::timing
