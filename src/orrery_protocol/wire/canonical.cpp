#include "orrery_protocol/wire/canonical.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/constant_time.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";

template <typename Int>
void append_integer(std::string& out, Int value) {
  std::array<char, 24> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), res.ptr);
}

// Shortest round-trip digits of a finite double, positional from 1e-5 up to 1e16 (always with a
// fractional part), exponent form with an explicit sign elsewhere.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    // Values never hold non-finite numbers; write null rather than invalid JSON.
    out.append("null");
    return;
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0.0) {
    out.append("0.0");
    return;
  }
  // The project's one shortest round-trip digit generator (shared with the JavaScript helpers).
  const base::js::ShortestDigits shortest =
      base::js::shortest_digits(value);
  const std::string digits(shortest.digits.data(), static_cast<std::size_t>(shortest.count));
  const int exponent = shortest.exponent;
  const int n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits);
    } else if (exponent + 1 >= n) {
      out.append(digits);
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  append_integer(out, exponent < 0 ? -exponent : exponent);
}

// Bytes of canonical text a streaming writer collects before handing them on.
constexpr std::size_t kChunkBytes = 65536;

// Receives the canonical text in pieces when it is streamed instead of collected whole.
class TextSink {
public:
  virtual ~TextSink() = default;
  // Takes the bytes of `text` written so far; `text` is cleared afterwards.
  virtual void take(std::string_view text) = 0;
};

// Hands `out` to `sink` once it holds a chunk; without a sink the text is collected whole.
void maybe_flush(std::string& out, TextSink* sink) {
  if (sink != nullptr && out.size() >= kChunkBytes) {
    sink->take(out);
    out.clear();
  }
}

void write_value(std::string& out, const Json& value, TextSink* sink);

// The members of an object in key order, `skip_key` (when given) left out.
void write_members(std::string& out,
                   const Json& object,
                   std::string_view skip_key,
                   TextSink* sink) {
  // The object's map orders keys by std::char_traits<char>, which compares bytes unsigned:
  // exactly UTF-8 byte order.
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
    if (!skip_key.empty() && key == skip_key) {
      continue;
    }
    if (!first) {
      out.push_back(',');
    }
    first = false;
    base::js::write_string(out, key);
    out.push_back(':');
    write_value(out, member, sink);
    maybe_flush(out, sink);
  }
  out.push_back('}');
}

void write_value(std::string& out, const Json& value, TextSink* sink) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(value.get_ref<const Json::boolean_t&>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get_ref<const Json::number_integer_t&>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get_ref<const Json::number_unsigned_t&>());
      return;
    case Json::value_t::number_float:
      append_float(out, value.get_ref<const Json::number_float_t&>());
      return;
    case Json::value_t::string:
      base::js::write_string(out, value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::binary: {
      // Not produced by the reader; written as the array of its byte values.
      out.push_back('[');
      bool first = true;
      for (std::uint8_t b : value.get_ref<const Json::binary_t&>()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        append_integer(out, static_cast<unsigned>(b));
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        write_value(out, element, sink);
        maybe_flush(out, sink);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object:
      write_members(out, value, {}, sink);
      return;
  }
}

// HMAC-SHA256 fed in pieces. Keys longer than the 64-byte block are replaced by their SHA-256,
// as RFC 2104 prescribes, so any key length is accepted.
class HmacSha256 final : public TextSink {
public:
  explicit HmacSha256(std::string_view secret) : ctx_(EVP_MAC_CTX_new(mac())) {
    std::array<unsigned char, 32> hashed_key{};
    std::string_view key = secret;
    if (key.size() > 64) {
      unsigned int hashed_len = 0;
      if (EVP_Digest(key.data(), key.size(), hashed_key.data(), &hashed_len, EVP_sha256(),
                     nullptr) != 1) {
        std::abort();  // fails only when memory runs out, which the process does not handle
      }
      key = std::string_view(reinterpret_cast<const char*>(hashed_key.data()), hashed_len);
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // With the built-in digest these fail only when memory runs out.
    if (ctx_ == nullptr ||
        EVP_MAC_init(ctx_.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     params) != 1) {
      std::abort();
    }
  }

  // TextSink
  void take(std::string_view text) override {
    if (EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1) {
      std::abort();  // fails only when memory runs out
    }
  }

  // The tag as 64 lowercase hex digits; call once, after the last `take`.
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
    std::size_t tag_len = 0;
    if (EVP_MAC_final(ctx_.get(), tag.data(), &tag_len, tag.size()) != 1 || tag_len != 32) {
      std::abort();  // fails only when memory runs out
    }
    std::string out(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
      out[2 * i] = kHexDigits[tag[i] >> 4];
      out[2 * i + 1] = kHexDigits[tag[i] & 0xF];
    }
    return out;
  }

private:
  struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  // The HMAC implementation, fetched once; shared read-only by every thread.
  static EVP_MAC* mac() {
    static EVP_MAC* const fetched = [] {
      EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (m == nullptr) {
        std::abort();  // the default provider always has HMAC
      }
      return m;
    }();
    return fetched;
  }

  std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx_;
};

std::unexpected<WireError> envelope_not_object() {
  return std::unexpected(WireError::protocol(std::string(codes::kEnvelopeInvalid),
                                             std::string(kEnvelopeNotObjectMessage)));
}

std::unexpected<WireError> secret_too_short() {
  return std::unexpected(WireError::protocol(std::string(codes::kSecretInvalid),
                                             std::string(kSecretTooShortMessage)));
}

}  // namespace

void append_canonical_json(std::string& out, const Json& value) {
  write_value(out, value, nullptr);
}

std::string canonical_json(const Json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

std::expected<std::string, WireError> signed_body(const Json& envelope) {
  if (!envelope.is_object()) {
    return envelope_not_object();
  }
  std::string out;
  write_members(out, envelope, kSigKey, nullptr);
  return out;
}

std::expected<std::string, WireError> hmac_hex(std::string_view secret, std::string_view text) {
  if (secret.size() < kMinSecretBytes) {
    return secret_too_short();
  }
  HmacSha256 mac(secret);
  mac.take(text);
  return mac.hex();
}

std::expected<std::string, WireError> sign_envelope(std::string_view secret, const Json& envelope) {
  if (!envelope.is_object()) {
    return envelope_not_object();
  }
  if (secret.size() < kMinSecretBytes) {
    return secret_too_short();
  }
  // The body is streamed into the HMAC a chunk at a time rather than written whole first: the
  // same bytes, without building and growing a text as large as the result.
  HmacSha256 mac(secret);
  std::string chunk;
  chunk.reserve(kChunkBytes + kChunkBytes / 4);
  write_members(chunk, envelope, kSigKey, &mac);
  mac.take(chunk);
  return mac.hex();
}

bool signatures_equal(std::string_view expected, std::string_view given) {
  return base::constant_time_equal(expected, given);
}

}  // namespace orrery_protocol::wire
