#pragma once
// Runs Node.js as a reference for differential tests: a script gets one input file and writes
// one output file. Tests skip themselves when node is not installed.

#include <optional>
#include <string>
#include <string_view>

namespace orrery_testing {

// Whether a `node` executable can be started from PATH.
[[nodiscard]] bool node_available();

// Runs `node <script> <input file> <output file>` with `input` in the input file and returns the
// output file's content; nothing when node cannot start or exits with a failure. Blocks until
// node ends. The script reads process.argv[2] and writes process.argv[3].
[[nodiscard]] std::optional<std::string> run_node(std::string_view script, std::string_view input);

// Runs `node <script> <input file>` and returns what it wrote to standard output; nothing when
// node cannot start or exits with a failure. The script reads process.argv[2].
[[nodiscard]] std::optional<std::string> run_node_stdout(std::string_view script,
                                                         std::string_view input);

}  // namespace orrery_testing
