#include "base/js/canonical.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "base/js/json.hpp"
#include "base/js/number.hpp"

namespace base::js {

namespace {

// Integers up to this magnitude are exact doubles, written digit for digit.
constexpr std::uint64_t kExactIntegerLimit = std::uint64_t{1} << 53;

// Writes `value` and its children; false once the writer has refused something.
bool walk_canonical(CanonicalWriter& writer, const JsValue& value, char32_t reserved_from) {
  switch (value.kind()) {
    case JsKind::Undefined:
      writer.undefined();
      break;
    case JsKind::Null:
      writer.null();
      break;
    case JsKind::Bool:
      writer.boolean(*value.get_if<bool>());
      break;
    case JsKind::Number:
      writer.number(*value.get_if<double>());
      break;
    case JsKind::String:
      writer.string(*value.get_if<std::string>());
      break;
    case JsKind::Array:
      writer.begin_array();
      for (const JsValue& element : *value.get_if<JsArray>()) {
        if (!walk_canonical(writer, element, reserved_from)) {
          return false;
        }
      }
      writer.end_array();
      break;
    case JsKind::Object: {
      // Entries are visited through references sorted by key, so the writer never has to move
      // text or check the order again. Small objects (most of them) sort on the stack by
      // insertion, which is stable like the sort used for larger ones.
      const auto& entries = value.get_if<JsObject>()->entries;
      const auto less = [reserved_from](const JsEntry* a, const JsEntry* b) {
        return cmp_utf16(a->key, b->key, reserved_from) < 0;
      };
      constexpr std::size_t kSmallObject = 16;
      std::array<const JsEntry*, kSmallObject> small{};
      std::vector<const JsEntry*> large;
      std::span<const JsEntry*> sorted;
      if (entries.size() <= kSmallObject) {
        std::size_t n = 0;
        for (const JsEntry& entry : entries) {
          std::size_t at = n++;
          for (; at > 0 && less(&entry, small[at - 1]); --at) {
            small[at] = small[at - 1];
          }
          small[at] = &entry;
        }
        sorted = std::span<const JsEntry*>(small.data(), n);
      } else {
        large.reserve(entries.size());
        for (const JsEntry& entry : entries) {
          large.push_back(&entry);
        }
        std::stable_sort(large.begin(), large.end(), less);
        sorted = std::span<const JsEntry*>(large);
      }
      writer.begin_object();
      for (const JsEntry* entry : sorted) {
        writer.key_in_order(entry->key);
        if (!walk_canonical(writer, entry->value, reserved_from)) {
          return false;
        }
      }
      writer.end_object();
      break;
    }
  }
  return writer.refusal().empty();
}

}  // namespace

void CanonicalWriter::comma() {
  if (need_comma_) {
    out_ += ',';
  }
}

void CanonicalWriter::refuse(std::string_view why) {
  if (refusal_.empty()) {
    refusal_ = why;
  }
}

void CanonicalWriter::write_text(std::string_view text) {
  if (rules_.reserved_from == kReservedFirst) {
    quote(out_, text);
  } else {
    write_string(out_, text);
  }
}

void CanonicalWriter::begin_object() {
  comma();
  out_ += '{';
  objects_.push_back(members_.size());
  need_comma_ = false;
}

void CanonicalWriter::key(std::string_view key) {
  comma();
  members_.push_back(Member{key, out_.size()});
  write_text(key);
  out_ += ':';
  need_comma_ = false;
}

void CanonicalWriter::key_in_order(std::string_view key) {
  comma();
  write_text(key);
  out_ += ':';
  need_comma_ = false;
}

void CanonicalWriter::end_object() {
  const std::size_t first = objects_.back();
  objects_.pop_back();
  order_members(first);
  members_.resize(first);
  out_ += '}';
  need_comma_ = true;
}

void CanonicalWriter::begin_array() {
  comma();
  out_ += '[';
  need_comma_ = false;
}

void CanonicalWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void CanonicalWriter::string(std::string_view text) {
  comma();
  write_text(text);
  need_comma_ = true;
}

void CanonicalWriter::number(double value) {
  comma();
  if (!std::isfinite(value)) {
    if (!rules_.non_finite_as_null) {
      refuse(kRefusesNonFinite);
    }
    out_ += "null";
  } else {
    if (value == 0 && std::signbit(value) && rules_.refuse_negative_zero) {
      refuse(kRefusesNegativeZero);
    }
    append_number(out_, value);  // -0 is written as 0
  }
  need_comma_ = true;
}

void CanonicalWriter::integer(std::int64_t value) {
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  if (magnitude > kExactIntegerLimit) {
    number(static_cast<double>(value));
    return;
  }
  comma();
  out_ += std::to_string(value);
  need_comma_ = true;
}

void CanonicalWriter::integer(std::uint64_t value) {
  if (value > kExactIntegerLimit) {
    number(static_cast<double>(value));
    return;
  }
  comma();
  out_ += std::to_string(value);
  need_comma_ = true;
}

void CanonicalWriter::boolean(bool value) {
  comma();
  out_ += value ? "true" : "false";
  need_comma_ = true;
}

void CanonicalWriter::null() {
  comma();
  out_ += "null";
  need_comma_ = true;
}

void CanonicalWriter::undefined() {
  comma();
  if (!rules_.undefined_as_word) {
    refuse(kRefusesUndefined);
  }
  out_ += "undefined";
  need_comma_ = true;
}

void CanonicalWriter::order_members(std::size_t first) {
  const std::size_t count = members_.size() - first;
  if (count < 2) {
    return;
  }
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto less = [this](const Member& a, const Member& b) {
    return cmp_utf16(a.key, b.key, rules_.reserved_from) < 0;
  };
  if (std::is_sorted(begin, members_.end(), less)) {
    return;
  }
  // Member i spans from its start to the comma before member i + 1 (or the end).
  const std::size_t region = begin->start;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // start, length within `moved`
  spans.reserve(count);
  for (std::size_t i = first; i < members_.size(); ++i) {
    const std::size_t end = i + 1 < members_.size() ? members_[i + 1].start - 1 : out_.size();
    spans.emplace_back(members_[i].start - region, end - members_[i].start);
  }
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return less(members_[first + a], members_[first + b]);
  });
  const std::string moved = out_.substr(region);
  out_.resize(region);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      out_ += ',';
    }
    out_.append(moved, spans[order[i]].first, spans[order[i]].second);
  }
}

std::expected<void, std::string_view> write_canonical(std::string& out,
                                                      const JsValue& value,
                                                      const CanonicalRules& rules) {
  CanonicalWriter writer(out, rules);
  if (!walk_canonical(writer, value, rules.reserved_from)) {
    return std::unexpected(writer.refusal());
  }
  return {};
}

void write_channel(std::string& out, const JsValue& value) {
  // The channel rules refuse nothing.
  (void)write_canonical(out, value, kChannelRules);
}

std::expected<void, std::string_view> write_contract(std::string& out, const JsValue& value) {
  return write_canonical(out, value, kContractRules);
}

std::expected<std::string, std::string> contract_canonical(const JsValue& value) {
  std::string out;
  if (auto written = write_contract(out, value); !written) {
    return std::unexpected(std::string(written.error()));
  }
  return out;
}

}  // namespace base::js
