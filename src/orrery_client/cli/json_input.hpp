#pragma once
// JSON that a user hands the command line (option values, files): parsed, with what was wrong
// said in this program's words rather than the parser library's.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orrery_client::cli {

// Parses `text` as one JSON document. The error says what was wrong and where, for example
// "unexpected 'x' at line 1, column 2" or "the text ends before the JSON value is complete";
// it never carries the parser library's internal tags. Pure.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_input(std::string_view text);

}  // namespace orrery_client::cli
