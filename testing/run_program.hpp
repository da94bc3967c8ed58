#pragma once
// Runs a built program (usually the real orrery-client) as a child of the test, with
// arguments, environment and standard input, under a time limit, and collects what it did.

#include <chrono>
#include <filesystem>
#include <memory>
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

// A program started in the background (see start_program). The destructor stops whatever of its
// group still runs and waits for it. Internally locked; any thread may call it.
class StartedProgram {
public:
  struct State;
  explicit StartedProgram(std::shared_ptr<State> state);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Whether the program started (else `wait` reports why not).
  [[nodiscard]] bool started() const;
  // The leader's process id (0 when it did not start).
  [[nodiscard]] int pid() const;
  // Sends `signal` to the program (its leader only); whether it was delivered.
  bool signal(int signal) const;
  // Standard error so far.
  [[nodiscard]] std::string err_so_far() const;
  // Blocks until the program and its output are done or its time limit passed (then the
  // group is stopped), and gives what it did. Later calls give the same result.
  [[nodiscard]] ProgramResult wait();
  // Blocks at most `limit`; the result when the program ended by then.
  [[nodiscard]] std::optional<ProgramResult> wait_for(std::chrono::milliseconds limit);

private:
  std::shared_ptr<State> state_;
};

// Starts `program` as run_program does, but returns at once with a handle that can signal it
// and wait for it; the time limit of `options` still applies.
[[nodiscard]] std::unique_ptr<StartedProgram> start_program(const std::string& program,
                                                            const ProgramOptions& options);

// start_program of this build's orrery-client.
[[nodiscard]] std::unique_ptr<StartedProgram> start_client(const ProgramOptions& options);

}  // namespace orrery_testing
