#include "testing/python_oracle.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "testing/run_program.hpp"

namespace orrery_testing {
namespace {

ProgramResult python3(std::vector<std::string> args, std::string_view input) {
  ProgramOptions options;
  options.args = std::move(args);
  options.stdin_data = std::string(input);
  options.timeout = std::chrono::minutes(2);
  return run_program("python3", options);
}

}  // namespace

bool python_available() {
  static const bool available = [] {
    const ProgramResult r = python3({"-c", "import hashlib, json"}, "");
    return r.started && r.exit_code == 0;
  }();
  return available;
}

std::expected<std::string, std::string> run_python(const std::filesystem::path& script,
                                                   std::string_view input) {
  ProgramResult r = python3({script.string()}, input);
  if (!r.started) {
    return std::unexpected("python3 could not start: " + r.start_error);
  }
  if (r.timed_out) {
    return std::unexpected("python3 " + script.string() + " ran past its time limit");
  }
  if (r.exit_code != 0) {
    return std::unexpected("python3 " + script.string() + " exited with " +
                           std::to_string(r.exit_code) + ": " + r.err);
  }
  return std::move(r.out);
}

}  // namespace orrery_testing
