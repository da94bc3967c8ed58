#pragma once
// Runs python3 as a reference for differential tests: a script file reads one input on standard
// input and writes its answer to standard output. Tests skip themselves when python3 is absent.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orrery_testing {

// Whether a `python3` executable can be started from PATH.
[[nodiscard]] bool python_available();

// Runs `python3 <script>` with `input` on its standard input and returns what it wrote to
// standard output; on a failed start or a non-zero exit, the reason with the script's standard
// error. Blocks until python3 ends (at most two minutes).
[[nodiscard]] std::expected<std::string, std::string> run_python(
    const std::filesystem::path& script, std::string_view input);

}  // namespace orrery_testing
