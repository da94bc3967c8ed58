#include "testing/run_program.hpp"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "testing/temp_home.hpp"

namespace orrery_testing {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, PassesInputArgumentsAndEnvironment) {
  TempHome home;
  ProgramOptions options;
  options.args = {"-c", "cat; echo \"$HOME\" >&2; printf '%s' \"$1\"; exit 3", "sh", "arg one"};
  options.env = home.env();
  options.stdin_data = "from stdin\n";
  ProgramResult r = run_program("/bin/sh", options);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "from stdin\narg one");
  EXPECT_EQ(r.err, home.home().string() + "\n");
}

TEST(RunProgram, ReportsSignalsAndTimeOuts) {
  ProgramOptions killed;
  killed.args = {"-c", "kill -9 $$"};
  EXPECT_EQ(run_program("/bin/sh", killed).exit_code, 137);

  ProgramOptions slow;
  slow.args = {"-c", "echo partial; sleep 30 & sleep 30"};
  slow.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  ProgramResult r = run_program("/bin/sh", slow);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(StartProgram, HandleSignalsTheRunningProgramAndWaits) {
  ProgramOptions trapping;
  trapping.args = {"-c",
                   "trap 'echo got term; exit 7' TERM; echo ready; while :; do sleep 0.05; done"};
  auto program = start_program("/bin/sh", trapping);
  ASSERT_TRUE(program->started());
  EXPECT_GT(program->pid(), 0);
  EXPECT_FALSE(program->wait_for(100ms).has_value());
  EXPECT_TRUE(program->signal(SIGTERM));
  const ProgramResult r = program->wait();
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.out, "ready\ngot term\n");
  EXPECT_EQ(program->wait().exit_code, 7);

  auto missing = start_program("/nonexistent/program", {});
  EXPECT_FALSE(missing->started());
  EXPECT_EQ(missing->wait().start_error, "program not found: /nonexistent/program");
}

TEST(RunProgram, MissingProgramDoesNotStart) {
  ProgramResult r = run_program("/nonexistent/program", {});
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.start_error, "program not found: /nonexistent/program");
}

}  // namespace
}  // namespace orrery_testing
