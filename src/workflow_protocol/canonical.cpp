#include "workflow_protocol/canonical.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/js/canonical.hpp"
#include "base/sha256.hpp"

namespace workflow_protocol::canonical {
namespace {

// The RFC 8785 writer of base::js behind the record writer interface: non-finite numbers are
// refused, -0 is written as 0, and every text is written as it is.
class CanonicalWriter final : public codec::JsonOut {
public:
  explicit CanonicalWriter(std::string& out) : writer_(out, base::js::CanonicalRules{}) {}

  [[nodiscard]] bool failed() const { return !writer_.refusal().empty(); }

  void begin_object() override { writer_.begin_object(); }
  void key(std::string_view key) override { writer_.key(key); }
  void end_object() override { writer_.end_object(); }
  void begin_array() override { writer_.begin_array(); }
  void end_array() override { writer_.end_array(); }
  void string(std::string_view text) override { writer_.string(text); }
  void i64(std::int64_t value) override { writer_.integer(value); }
  void u64(std::uint64_t value) override { writer_.integer(value); }
  void f64(double value) override { writer_.number(value); }
  void boolean(bool value) override { writer_.boolean(value); }
  void null() override { writer_.null(); }
  void json(const nlohmann::json& value) override { codec::write_tree(*this, value); }

private:
  base::js::CanonicalWriter writer_;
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
