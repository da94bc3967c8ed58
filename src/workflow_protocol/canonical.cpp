#include "workflow_protocol/canonical.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/utf8.hpp"
#include "base/sha256.hpp"

namespace workflow_protocol::canonical {
namespace {

// Integers up to this magnitude are exact doubles, written digit for digit.
constexpr std::uint64_t kExactIntegerLimit = std::uint64_t{1} << 53;

// RFC 8785 writer. Members are written as they come, with their key and start recorded; when
// an object ends out of order its members are moved into order (once per object, nested objects
// are already in order by then). The sorted-key writer of JavaScript values is the same writer
// with lone surrogates carried as reserved characters and non-finite numbers written as null.
class CanonicalWriter final : public codec::JsonOut {
public:
  explicit CanonicalWriter(std::string& out,
                           char32_t reserved_from = base::js::kNoReservedCharacters,
                           bool non_finite_as_null = false)
      : out_(out), reserved_from_(reserved_from), non_finite_as_null_(non_finite_as_null) {}

  [[nodiscard]] bool failed() const { return failed_; }

  void begin_object() override {
    comma();
    out_ += '{';
    objects_.push_back(members_.size());
    need_comma_ = false;
  }
  void key(std::string_view key) override {
    comma();
    members_.push_back(Member{key, out_.size()});
    base::js::write_string(out_, key);
    out_ += ':';
    need_comma_ = false;
  }
  void end_object() override {
    const std::size_t first = objects_.back();
    objects_.pop_back();
    order_members(first);
    members_.resize(first);
    out_ += '}';
    need_comma_ = true;
  }
  void begin_array() override {
    comma();
    out_ += '[';
    need_comma_ = false;
  }
  void end_array() override {
    out_ += ']';
    need_comma_ = true;
  }
  void string(std::string_view text) override {
    comma();
    base::js::write_string(out_, text);
    need_comma_ = true;
  }
  void i64(std::int64_t value) override {
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                  : static_cast<std::uint64_t>(value);
    if (magnitude <= kExactIntegerLimit) {
      comma();
      out_ += std::to_string(value);
      need_comma_ = true;
      return;
    }
    f64(static_cast<double>(value));
  }
  void u64(std::uint64_t value) override {
    if (value <= kExactIntegerLimit) {
      comma();
      out_ += std::to_string(value);
      need_comma_ = true;
      return;
    }
    f64(static_cast<double>(value));
  }
  void f64(double value) override {
    comma();
    if (!std::isfinite(value)) {
      failed_ = !non_finite_as_null_;
      out_ += "null";
    } else {
      base::js::append_number(out_, value);  // -0 is written as 0
    }
    need_comma_ = true;
  }
  void boolean(bool value) override {
    comma();
    out_ += value ? "true" : "false";
    need_comma_ = true;
  }
  void null() override {
    comma();
    out_ += "null";
    need_comma_ = true;
  }
  void json(const nlohmann::json& value) override { codec::write_tree(*this, value); }

private:
  struct Member {
    std::string_view key;
    std::size_t start;  // offset of the key's opening quote
  };

  void comma() {
    if (need_comma_) {
      out_ += ',';
    }
  }

  void order_members(std::size_t first) {
    const std::size_t count = members_.size() - first;
    if (count < 2) {
      return;
    }
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto less = [this](const Member& a, const Member& b) {
      return base::js::cmp_utf16(a.key, b.key, reserved_from_) < 0;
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

  std::string& out_;
  char32_t reserved_from_;
  bool non_finite_as_null_;
  std::vector<Member> members_;
  std::vector<std::size_t> objects_;  // per open object: index of its first member
  bool need_comma_ = false;
  bool failed_ = false;
};

std::expected<std::string, CanonicalizationError> digest_of(std::string_view text) {
  return std::string(kDigestPrefix) + base::sha256_hex(text);
}

}  // namespace

std::string CanonicalizationError::display() const {
  return std::string(kCanonicalizationFailed) + message;
}

void append_lower_hex(std::string& text, std::span<const std::uint8_t> bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  text.reserve(text.size() + 2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
}

void write_sorted(std::string& out,
                  void (*write)(codec::JsonOut& out, const void* value),
                  const void* value,
                  char32_t reserved_from) {
  CanonicalWriter writer(out, reserved_from, /*non_finite_as_null=*/true);
  write(writer, value);
}

std::expected<void, CanonicalizationError> write_canonical(
    std::string& out,
    void (*write)(codec::JsonOut& out, const void* value),
    const void* value) {
  CanonicalWriter writer(out);
  write(writer, value);
  if (writer.failed()) {
    return std::unexpected(CanonicalizationError{std::string(kInvalidFloat)});
  }
  return {};
}

std::expected<std::string, CanonicalizationError> canonical_sha256_of(
    void (*write)(codec::JsonOut& out, const void* value),
    const void* value) {
  std::string buffer;
  buffer.reserve(128);
  if (auto s = write_canonical(buffer, write, value); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return digest_of(buffer);
}

std::expected<std::string, CanonicalizationError> canonical_json(const nlohmann::json& value) {
  std::string out;
  auto s = write_canonical(
      out, [](codec::JsonOut& w, const void* v) { w.json(*static_cast<const nlohmann::json*>(v)); },
      &value);
  if (!s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

std::expected<std::string, CanonicalizationError> canonical_sha256(const nlohmann::json& value) {
  return canonical_sha256_of(
      [](codec::JsonOut& w, const void* v) { w.json(*static_cast<const nlohmann::json*>(v)); },
      &value);
}

}  // namespace workflow_protocol::canonical
