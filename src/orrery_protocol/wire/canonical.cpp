#include "orrery_protocol/wire/canonical.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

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

}  // namespace

void append_canonical_json(std::string& out, const Json& value) {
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
      for (const Json& element : value) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        append_canonical_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // The object's map orders keys by std::char_traits<char>, which compares bytes unsigned:
      // exactly UTF-8 byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        base::js::write_string(out, key);
        out.push_back(':');
        append_canonical_json(out, member);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string canonical_json(const Json& value) {
  std::string out;
  append_canonical_json(out, value);
  return out;
}

std::expected<std::string, WireError> signed_body(const Json& envelope) {
  if (!envelope.is_object()) {
    return std::unexpected(WireError::protocol(std::string(codes::kEnvelopeInvalid),
                                               std::string(kEnvelopeNotObjectMessage)));
  }
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : envelope.items()) {
    if (key == kSigKey) {
      continue;
    }
    if (!first) {
      out.push_back(',');
    }
    first = false;
    base::js::write_string(out, key);
    out.push_back(':');
    append_canonical_json(out, member);
  }
  out.push_back('}');
  return out;
}

std::expected<std::string, WireError> hmac_hex(std::string_view secret, std::string_view text) {
  if (secret.size() < kMinSecretBytes) {
    return std::unexpected(WireError::protocol(std::string(codes::kSecretInvalid),
                                               std::string(kSecretTooShortMessage)));
  }
  // A key longer than the 64-byte block is replaced by its SHA-256, as RFC 2104 prescribes;
  // doing it here keeps any key length within what the HMAC call accepts.
  std::array<unsigned char, 32> hashed_key{};
  std::string_view key = secret;
  if (key.size() > 64) {
    unsigned int hashed_len = 0;
    if (EVP_Digest(key.data(), key.size(), hashed_key.data(), &hashed_len, EVP_sha256(), nullptr) !=
        1) {
      std::abort();  // fails only when memory runs out, which the process does not handle
    }
    key = std::string_view(reinterpret_cast<const char*>(hashed_key.data()), hashed_len);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> tag{};
  unsigned int tag_len = 0;
  const unsigned char* ok =
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(text.data()), text.size(), tag.data(), &tag_len);
  // HMAC with a built-in digest fails only when memory runs out, which the process does not handle.
  if (ok == nullptr || tag_len != 32) {
    std::abort();
  }
  std::string hex(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    hex[2 * i] = kHexDigits[tag[i] >> 4];
    hex[2 * i + 1] = kHexDigits[tag[i] & 0xF];
  }
  return hex;
}

std::expected<std::string, WireError> sign_envelope(std::string_view secret, const Json& envelope) {
  auto body = signed_body(envelope);
  if (!body) {
    return std::unexpected(std::move(body.error()));
  }
  return hmac_hex(secret, *body);
}

bool signatures_equal(std::string_view expected, std::string_view given) {
  return base::constant_time_equal(expected, given);
}

}  // namespace orrery_protocol::wire
