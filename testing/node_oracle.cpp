#include "testing/node_oracle.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "testing/run_program.hpp"

namespace orrery_testing {
namespace {

namespace fs = std::filesystem;

bool write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

// A private temporary folder removed when the value goes away.
class ScratchDir {
public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "node-oracle-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) {
      fs::remove_all(path_, ignored);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] bool ok() const { return !path_.empty(); }
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Runs node with the arguments; its standard output when it exits with 0.
std::optional<std::string> node(std::vector<std::string> args) {
  ProgramOptions options;
  options.args = std::move(args);
  options.timeout = std::chrono::minutes(2);
  ProgramResult result = run_program("node", options);
  if (!result.started || result.exit_code != 0) {
    return std::nullopt;
  }
  return std::move(result.out);
}

}  // namespace

bool node_available() {
  static const bool available = node({"-e", "0"}).has_value();
  return available;
}

std::optional<std::string> run_node(std::string_view script, std::string_view input) {
  ScratchDir dir;
  if (!dir.ok()) {
    return std::nullopt;
  }
  const auto script_path = dir.path() / "script.js";
  const auto input_path = dir.path() / "input";
  const auto output_path = dir.path() / "output";
  if (!write_file(script_path, script) || !write_file(input_path, input) ||
      !node({script_path.string(), input_path.string(), output_path.string()})) {
    return std::nullopt;
  }
  std::ifstream in(output_path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> run_node_stdout(std::string_view script, std::string_view input) {
  ScratchDir dir;
  if (!dir.ok()) {
    return std::nullopt;
  }
  const auto script_path = dir.path() / "script.js";
  const auto input_path = dir.path() / "input";
  if (!write_file(script_path, script) || !write_file(input_path, input)) {
    return std::nullopt;
  }
  return node({script_path.string(), input_path.string()});
}

}  // namespace orrery_testing
