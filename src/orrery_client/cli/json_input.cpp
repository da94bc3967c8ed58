#include "orrery_client/cli/json_input.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_client::cli {
namespace {

// The byte at a failure, as a user would name it: a printable ASCII character in quotes, any
// other byte by its value.
std::string byte_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) {
    return fmt::format("'{}'", c);
  }
  return fmt::format("byte 0x{:02X}", u);
}

// Line and column (both from 1, the column in bytes) of the byte at `index`.
std::string place_of(std::string_view text, std::size_t index) {
  const std::string_view before = text.substr(0, index);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t newline = before.rfind('\n');
  const std::size_t column = newline == std::string_view::npos ? index + 1 : index - newline;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_input(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return std::unexpected(std::string("the text is empty; a JSON value was expected"));
    }
    // `byte` counts from 1 and points at the byte the parser stopped on; past the end when the
    // text ran out.
    if (e.byte == 0 || e.byte > text.size()) {
      return std::unexpected(std::string("the text ends before the JSON value is complete"));
    }
    const std::size_t index = e.byte - 1;
    return std::unexpected(
        fmt::format("unexpected {} at {}", byte_name(text[index]), place_of(text, index)));
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("the text is not valid JSON"));
  }
}

}  // namespace orrery_client::cli
