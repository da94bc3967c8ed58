#pragma once
// What the checks and normalization use of the out-file mapping: the expressions inside an
// out-file key, and the order in which a document's text writes object members (a JSON object
// value does not keep it). Pure; any thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace workflow_engine::out_files {

// The texts between each "{" and the next "}" of an out-file key, in order (no nesting, braces
// excluded); the scan ends at a "{" with no "}" after it.
[[nodiscard]] std::vector<std::string> file_path_expressions(std::string_view key);

// For a document text whose top-level "steps" is an array: step id to the member names of the
// step's "out" object in written order (repeats kept), for steps whose "out" has a member name
// beginning with "/"; a later step with the same id replaces an earlier one. Empty for a text
// that is not JSON or has no such "steps".
[[nodiscard]] std::map<std::string, std::vector<std::string>> out_key_orders(
    std::string_view document_text);

// The member names of the document's objects in written order, depth first: inside the values
// of each step object of a top-level "steps" array (the step objects' own names not listed), and
// inside every other top-level member's value, that value included. Empty for a text that is not
// JSON.
[[nodiscard]] std::vector<std::vector<std::string>> document_key_orders(
    std::string_view document_text);

}  // namespace workflow_engine::out_files
