#pragma once
// Runs a built program (usually the real orrery-client) as a child of the test, with
// arguments, environment and standard input, under a time limit, and collects what it did.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orrery_testing {

// How to run the program.
struct ProgramOptions {
  std::vector<std::string> args;                // arguments after the program itself
  std::optional<std::vector<std::string>> env;  // "NAME=value" texts; absent inherits the test's
  std::string stdin_data;                       // written to standard input, which then closes
  std::optional<std::filesystem::path> cwd;     // working folder; absent keeps the test's
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// What the program did.
struct ProgramResult {
  bool started = false;     // false when the program could not be started (see start_error)
  std::string start_error;  // why it could not be started
  // The exit status; a program ended by a signal reports 128 + the signal number, as a shell
  // does. -1 when it did not start or was stopped at the time limit.
  int exit_code = -1;
  bool timed_out = false;  // the time limit passed; the program's whole group was stopped
  std::string out;         // standard output
  std::string err;         // standard error
};

// Runs `program` (a path, or a name looked up in PATH) through process_exec in a process group
// of its own, and blocks until it and its output are done, or the time limit passed (then the
// whole group is stopped). Nothing of the group survives the call. Output is kept whole.
// Thread-safe; each call runs its own child on its own io_context.
[[nodiscard]] ProgramResult run_program(const std::string& program, const ProgramOptions& options);

// run_program of this build's orrery-client.
[[nodiscard]] ProgramResult run_client(const ProgramOptions& options);

}  // namespace orrery_testing
