#include "task_store/keys.hpp"

#include <limits>

namespace task_store::keys {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

void append_text(std::string& out, std::string_view value) {
  for (const char c : value) {
    out.push_back(c);
    if (c == '\0') {
      out.push_back('\xFF');
    }
  }
  out.push_back('\0');
  out.push_back('\x01');
}

void append_number(std::string& out, std::int64_t value) {
  const std::uint64_t bits = static_cast<std::uint64_t>(value) ^ kSignBit;
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
}

}  // namespace

std::string text(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  append_text(out, value);
  return out;
}

std::string text_number(std::string_view first, std::int64_t second) {
  std::string out;
  out.reserve(first.size() + 10);
  append_text(out, first);
  append_number(out, second);
  return out;
}

std::string text_text(std::string_view first, std::string_view second) {
  std::string out;
  out.reserve(first.size() + second.size() + 4);
  append_text(out, first);
  append_text(out, second);
  return out;
}

Range all_numbers_of(std::string_view id) {
  return Range{text_number(id, std::numeric_limits<std::int64_t>::min()),
               text_number(id, std::numeric_limits<std::int64_t>::max())};
}

std::optional<std::int64_t> number_of(std::string_view key) {
  if (key.size() < 8) {
    return std::nullopt;
  }
  std::uint64_t bits = 0;
  for (const char c : key.substr(key.size() - 8)) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
  }
  return static_cast<std::int64_t>(bits ^ kSignBit);
}

std::string encode_i64(std::int64_t value) {
  std::string out;
  append_number(out, value);
  return out;
}

std::optional<std::int64_t> decode_i64(std::string_view bytes) {
  if (bytes.size() != 8) {
    return std::nullopt;
  }
  return number_of(bytes);
}

}  // namespace task_store::keys
