#pragma once
// What a successful parse of the command tree produces: the root record with the global home and
// the chosen top-level command, which carries the record its options filled and how it runs.

#include <any>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace orrery_client::cli {

using Path = std::filesystem::path;

// One parsed top-level command. Immutable once built; copies share nothing mutable.
class ParsedCommand {
public:
  // Runs the command: `home` is the resolved home when the command needs one, else empty.
  using Run = std::function<int(const std::optional<Path>& home)>;

  ParsedCommand(std::any record, bool needs_home, Run run)
      : record_(std::move(record)), needs_home_(needs_home), run_(std::move(run)) {}

  // The record of the command when it is a `Record`, else null.
  template <typename Record>
  [[nodiscard]] const Record* get_if() const {
    return std::any_cast<Record>(&record_);
  }
  // Whether the command runs only with a home (`--home`).
  [[nodiscard]] bool needs_home() const { return needs_home_; }
  // Runs the command; gives the process exit code.
  [[nodiscard]] int run(const std::optional<Path>& home) const { return run_(home); }

private:
  std::any record_;
  bool needs_home_;
  Run run_;
};

// The parsed command of `record` that needs a home: `run(home, record)` gives its exit code.
template <typename Record, typename Run>
[[nodiscard]] ParsedCommand with_home(Record record, Run run) {
  return ParsedCommand(
      record, true, [record, run](const std::optional<Path>& home) { return run(*home, record); });
}

// The parsed command of `record` that runs without a home: `run(record)` gives its exit code.
template <typename Record, typename Run>
[[nodiscard]] ParsedCommand without_home(Record record, Run run) {
  return ParsedCommand(record, false,
                       [record, run](const std::optional<Path>& /*home*/) { return run(record); });
}

// The root record: the global home and the chosen command.
struct Cli {
  std::optional<Path> home;
  ParsedCommand command;
};

}  // namespace orrery_client::cli
