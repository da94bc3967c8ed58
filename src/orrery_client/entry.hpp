#pragma once
// Process entry and mode switch: chooses the mode of this one executable from its own name and
// its first arguments, before any argument parser runs, and returns the mode's exit code.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_cli/env.hpp"

namespace orrery_client {

inline constexpr std::string_view kControlName = "devazuziv";
inline constexpr std::string_view kNativeWord = "cli";

// One row of the native command line: which words after `cli` it takes and how it runs them.
struct NativeVerb {
  std::string_view name;                                 // names the row in tests and logs
  bool (*takes)(const std::vector<std::string>& words);  // pure
  int (*run)(const std::vector<std::string>& words);     // gives the exit code
};

// The name given when no row takes the words: the native verb table runs them.
inline constexpr std::string_view kVerbTableRow = "verb-table";

// The rows, in the order they are tested; each subsystem's verb is one row.
[[nodiscard]] std::span<const NativeVerb> native_verbs();

// The name of the first row that takes the words after `cli`, else kVerbTableRow. Pure.
[[nodiscard]] std::string_view route_native_words(const std::vector<std::string>& words);

// True when the first argument is the browser's native-messaging origin. Pure.
[[nodiscard]] bool is_browser_native_host(std::string_view first_argument);

// Runs the native-messaging host and clamps its result into 0..255.
[[nodiscard]] int run_browser_native_host(std::string_view first_argument);

// Forwards to the Dezi runtime with the word (hand, brain or vuzed-avov) and the words after it.
[[nodiscard]] int run_hand(std::string_view word, const std::vector<std::string>& rest);

// The activation hook handed to the native verb table: forwards unchanged to the Worker
// daemon's native Enable.
[[nodiscard]] std::expected<nlohmann::json, std::string> activate_native_connection(
    const orrery_cli::Env& env, std::string_view connection_id, const nlohmann::json& snapshot);

// The file stem of an executable path (last component without its last extension), with every
// invalid UTF-8 sequence replaced by U+FFFD. Pure.
[[nodiscard]] std::string executable_stem(std::string_view argv0);

// The whole mode switch over the process's argument vector; returns the exit code. Sets
// ORRERY_WORKER_ENGINE for every mode after the browser host and the control name.
[[nodiscard]] int main_entry(const std::vector<std::string>& args);

}  // namespace orrery_client
