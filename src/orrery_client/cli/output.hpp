#pragma once
// How command results become output and exit codes: results on standard output, messages on
// standard error, "error: " lines for failures.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "client_access/client.hpp"

namespace orrery_client::cli {

using ClientResult = std::expected<nlohmann::json, client_access::client::ClientError>;

// Indented JSON text: two spaces per level, members in key order, a space after each colon,
// characters outside ASCII unescaped, [] and {} for empty containers; no final newline.
[[nodiscard]] std::string pretty_json(const nlohmann::json& value);

// Done gives 0; an error text is printed as "error: {text}" on standard error and gives 1.
[[nodiscard]] int to_exit(const std::expected<void, std::string>& result);

// Prints "error: {text}" and a newline on standard error; the caller then returns 1.
void fail_text(std::string_view text);

// A value: pretty JSON and a newline on standard output, 0. An error: "error: " and its display
// text on standard error, 1.
[[nodiscard]] int print_json(const ClientResult& result);

// As print_json; when waiting for a run, the exit code is 0 only when the value's `started` and
// `succeeded` are both the boolean true, else 2.
[[nodiscard]] int print_run(bool wait, const ClientResult& result);

// Writes text to standard output and flushes it.
void write_out(std::string_view text);
// Writes text to standard error and flushes it.
void write_err(std::string_view text);

}  // namespace orrery_client::cli
