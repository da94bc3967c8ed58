#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace base::base64 {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kInvalid = -1;

// Symbol values of one alphabet, or of both at once when `both`.
constexpr std::array<std::int8_t, 256> make_table(bool both) {
  std::array<std::int8_t, 256> t{};
  t.fill(kInvalid);
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    t[static_cast<unsigned char>(kStandard[i])] = static_cast<std::int8_t>(i);
    if (both) {
      t[static_cast<unsigned char>(kUrlSafe[i])] = static_cast<std::int8_t>(i);
    }
  }
  return t;
}

constexpr auto kStandardValues = make_table(false);
constexpr auto kEitherValues = make_table(true);

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](std::size_t i) {
    return std::uint32_t(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) {
      v |= at(i + 1) << 8;
    }
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) {
      out += alphabet[(v >> 6) & 63];
    }
    if (pad) {
      out.append(rest == 2 ? 1 : 2, '=');
    }
  }
  return out;
}

bool ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_with(bytes, kStandard, true);
}

std::string encode_url(std::string_view bytes) {
  return encode_with(bytes, kUrlSafe, false);
}

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : body) {
    const std::int8_t v = kStandardValues[static_cast<unsigned char>(c)];
    if (v == kInvalid) {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  // A canonical text leaves its unused low bits zero.
  if ((bits & ((1u << count) - 1)) != 0) {
    return std::nullopt;
  }
  return out;
}

namespace {

// Both alphabets at once, up to the first "=". A character outside them ends the decoding
// (nullopt) unless `skip_unknown`, which drops it as Node does; ASCII white space is dropped
// either way. `symbols` counts the alphabet characters read.
std::optional<std::string> decode_either(std::string_view text,
                                         bool skip_unknown,
                                         std::size_t& symbols) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') {
      break;
    }
    if (ascii_white_space(c)) {
      continue;
    }
    const std::int8_t v = kEitherValues[static_cast<unsigned char>(c)];
    if (v == kInvalid) {
      if (skip_unknown) {
        continue;
      }
      return std::nullopt;
    }
    ++symbols;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_lenient(std::string_view text) {
  std::size_t symbols = 0;
  auto out = decode_either(text, false, symbols);
  if (!out || symbols % 4 == 1) {
    return std::nullopt;
  }
  return out;
}

std::string decode_node(std::string_view text) {
  std::size_t symbols = 0;
  // With unknown characters skipped the decoding cannot fail.
  return *decode_either(text, true, symbols);
}

}  // namespace base::base64
