#include <stdlib.h>

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_writes/hub.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/fixture_for_test.hpp"

namespace local_runtime::runtime {
namespace {

using namespace std::chrono_literals;
using Commands = test::RuntimeFixture;

std::vector<std::string> sh(std::string script) {
  return {"/bin/sh", "-c", std::move(script)};
}

// This process's resident memory in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class CommandsFixture : public test::RuntimeFixture {
public:
  // Waits until the command ended and both streams are drained.
  CommandView finish(const std::string& id, const std::string& owner) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto out = run(runtime_->wait_command_output(id, owner, 0, 0, 0, 2000ms));
      if (!out) {
        ADD_FAILURE() << out.error().message;
        break;
      }
      if (out->state != kStateRunning && out->stdout_done && out->stderr_done) {
        break;
      }
    }
    return runtime_->command(id).value();
  }
  CommandView finish_client(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           runtime_->command(id).value().state == kStateRunning) {
      pump(20ms);
    }
    pump(50ms);
    return runtime_->command(id).value();
  }
};

TEST_F(CommandsFixture, StartsRecordsAndViewsCommands) {
  auto a = runtime_->start_command(sh("printf out; printf err >&2; exit 3"), std::nullopt);
  ASSERT_TRUE(a.has_value()) << a.error().message;
  auto b = runtime_->start_hand_command(sh("pwd"), std::nullopt, "lease:L1\nrun:R1");
  ASSERT_TRUE(b.has_value()) << b.error().message;
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(a->id, uuid));
  EXPECT_TRUE(std::regex_match(b->id, uuid));
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->cwd, root_);

  const CommandView done = finish_client(a->id);
  EXPECT_EQ(done.state, "exited");
  EXPECT_EQ(done.exit_code, 3);
  EXPECT_EQ(done.stdout_text, "out");
  EXPECT_EQ(done.stderr_text, "err");
  auto json = done.to_json();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->dump().substr(0, 9), R"({"argv":[)");

  const CommandView hand = finish(b->id, "lease:L1\nrun:R1");
  EXPECT_EQ(hand.stdout_text, root_.string() + "\n");

  const auto listed = runtime_->list_commands();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_LE(listed[0].started_unix_ms, listed[1].started_unix_ms);
  const auto inventory = runtime_->hand_command_inventory();
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(inventory[0].id, b->id);

  auto missing = runtime_->start_command({"/no/such/program"}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code_text(), "program_not_found");
  auto empty = runtime_->start_command({}, std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code_text(), "command_invalid");
  EXPECT_EQ(runtime_->list_commands().size(), 2u);
}

TEST_F(CommandsFixture, PausedRefusesOnlyClientStarts) {
  runtime_->set_accepting(false);
  auto refused = runtime_->start_command(sh("true"), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code_text(), "paused");
  EXPECT_EQ(refused.error().message,
            "backend is paused; new executions are refused, in-flight query and cancel still work");
  EXPECT_TRUE(runtime_->list_commands().empty());
  auto hand = runtime_->start_hand_command(sh("true"), std::nullopt, "o");
  ASSERT_TRUE(hand.has_value());
  // Waits and stops keep working while paused.
  EXPECT_TRUE(run(runtime_->stop_hand_command(hand->id, "o")).has_value());
}

TEST_F(CommandsFixture, EnvironmentOfEachStart) {
  ::setenv("ORRERY_HAND_TOKEN", "t1", 1);
  ::setenv("ORRERY_SECRET_ROOT", "/s", 1);
  ::setenv("ORRERY_WORKER_HOME", "/h", 1);
  ::setenv("RA_PLAIN", "parent", 1);
  const std::string script =
      "echo ${ORRERY_HAND_TOKEN:-none} ${ORRERY_SECRET_ROOT:-none} ${ORRERY_WORKER_HOME:-none} "
      "${RA_PLAIN:-none} ${RA_EXTRA:-none} ${PATH:+path}";
  auto hand = runtime_->start_hand_command(sh(script), std::nullopt, "o");
  auto client = runtime_->start_command(sh(script), std::nullopt);
  auto merged = runtime_->start_command_with_env(sh(script), std::nullopt,
                                                 {{"RA_PLAIN", "map"}, {"RA_EXTRA", "x"}});
  auto exact = runtime_->start_command_for_run_io(
      {"/bin/sh", "-c", "read l; echo $l ${HOME:-nohome} ${RA_EXTRA}"}, std::nullopt,
      std::string("fed\n"), std::map<std::string, std::string>{{"RA_EXTRA", "only"}});
  ::unsetenv("ORRERY_HAND_TOKEN");
  ::unsetenv("ORRERY_SECRET_ROOT");
  ::unsetenv("ORRERY_WORKER_HOME");
  ::unsetenv("RA_PLAIN");
  ASSERT_TRUE(hand && client && merged && exact);
  EXPECT_EQ(finish(hand->id, "o").stdout_text, "none none /h parent none path\n");
  EXPECT_EQ(finish_client(client->id).stdout_text, "t1 /s /h parent none path\n");
  EXPECT_EQ(finish_client(merged->id).stdout_text, "t1 /s /h map x path\n");
  EXPECT_EQ(finish_client(exact->id).stdout_text, "fed nohome only\n");
}

TEST_F(CommandsFixture, OwnershipRefusals) {
  auto client = runtime_->start_command(sh("true"), std::nullopt);
  auto hand = runtime_->start_hand_command(sh("sleep 30"), std::nullopt, "mine");
  ASSERT_TRUE(client && hand);
  struct Case {
    std::string id;
    std::string owner;
    std::string message;
  };
  const Case cases[] = {
      {"nope", "mine", "operation nope is not owned by this client"},
      {client->id, "mine", "operation " + client->id + " is not owned by this run"},
      {hand->id, "other", "operation " + hand->id + " is not owned by this run"},
  };
  for (const auto& c : cases) {
    auto owned = runtime_->command_owned_by(c.id, c.owner);
    ASSERT_FALSE(owned.has_value());
    EXPECT_EQ(owned.error().code_text(), "operation_not_found");
    EXPECT_EQ(owned.error().message, c.message);
    auto stop = run(runtime_->stop_hand_command(c.id, c.owner));
    ASSERT_FALSE(stop.has_value());
    EXPECT_EQ(stop.error().message, c.message);
  }
  EXPECT_EQ(runtime_->command(hand->id)->state, "running");
  // A Dezi command holds a write window on its folder while it runs.
  const auto windows = [&] {
    std::size_t n = 0;
    for (const auto& w : hand_writes::open_under(root_).second) {
      n += w.writer.run == "mine" ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(windows(), 1u);
  auto resize = runtime_->resize_hand_command(hand->id, "other", 80, 24);
  ASSERT_FALSE(resize.has_value());
  EXPECT_EQ(resize.error().message, "operation " + hand->id + " is not owned by this client");
  auto pipe_resize = runtime_->resize_hand_command(hand->id, "mine", 80, 24);
  ASSERT_FALSE(pipe_resize.has_value());
  EXPECT_EQ(pipe_resize.error().code_text(), "resize_unsupported");
  EXPECT_FALSE(runtime_->forget_finished_hand_command(hand->id));
  EXPECT_FALSE(runtime_->forget_finished_hand_command(client->id));
  EXPECT_FALSE(runtime_->forget_finished_hand_command("nope"));

  auto stopped = run(runtime_->stop_hand_command(hand->id, "mine"));
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message;
  EXPECT_NE(stopped->state, "running");
  EXPECT_FALSE(runtime_->owned_process_group_alive(hand->id).value());
  pump(100ms);
  EXPECT_EQ(windows(), 0u);
  EXPECT_TRUE(runtime_->forget_finished_hand_command(hand->id));
  EXPECT_FALSE(runtime_->forget_finished_hand_command(hand->id));
}

TEST_F(CommandsFixture, StopConfirmationNeedsAnEndedCommand) {
  auto cmd = runtime_->start_hand_command(sh("true"), std::nullopt, "o");
  ASSERT_TRUE(cmd.has_value());
  finish(cmd->id, "o");
  auto record = runtime_->live_hand(cmd->id, "o");
  ASSERT_TRUE(record.has_value());
  process_exec::CommandSnapshot snapshot = record->session.snapshot();
  EXPECT_TRUE(confirm_hand_stopped(record->session, snapshot).has_value());
  snapshot.status = process_exec::CommandStatus::running();
  auto unconfirmed = confirm_hand_stopped(record->session, snapshot);
  ASSERT_FALSE(unconfirmed.has_value());
  EXPECT_EQ(unconfirmed.error().code_text(), "stop_unconfirmed");
  EXPECT_EQ(unconfirmed.error().message, "stop_command: process group " +
                                             std::to_string(snapshot.pgid) +
                                             " termination is not confirmed");
  EXPECT_FALSE(unconfirmed.error().detail.has_value());
}

TEST_F(CommandsFixture, InputAndBoundedWindows) {
  auto cmd = runtime_->start_hand_command(sh("cat"), std::nullopt, "o");
  ASSERT_TRUE(cmd.has_value());
  auto empty = run(runtime_->write_command_stdin(cmd->id, "o", "", false));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->stdin_open);
  EXPECT_EQ(empty->stdout_next, 0u);
  EXPECT_EQ(empty->mode, "pipe");
  auto fed = run(runtime_->write_command_stdin(cmd->id, "o", "0123456789abcdef", true));
  ASSERT_TRUE(fed.has_value()) << fed.error().message;
  EXPECT_FALSE(fed->stdin_open);
  auto again = run(runtime_->write_command_stdin(cmd->id, "o", "x", false));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code_text(), "stdin_closed");
  EXPECT_EQ(again.error().message, "command stdin is closed");
  finish(cmd->id, "o");
  auto first = run(runtime_->wait_command_output(cmd->id, "o", 0, 0, 10, 0ms));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->stdout_text, "0123456789");
  EXPECT_TRUE(first->stdout_more);
  auto second = run(runtime_->wait_command_output(cmd->id, "o", first->stdout_next, 0, 10, 0ms));
  EXPECT_EQ(second->stdout_text, "abcdef");
  EXPECT_FALSE(second->stdout_more);
  auto end = run(runtime_->wait_command_output(cmd->id, "o", 16, 0, 10, 0ms));
  EXPECT_EQ(end->stdout_text, "");
  EXPECT_FALSE(end->stdout_more);
  EXPECT_EQ(end->state, "exited");
}

TEST_F(CommandsFixture, WaitReturnsOnOutputOrDeadline) {
  auto cmd = runtime_->start_hand_command(sh("read x; echo got $x; sleep 30"), std::nullopt, "o");
  ASSERT_TRUE(cmd.has_value());
  const auto t0 = std::chrono::steady_clock::now();
  auto silent = run(runtime_->wait_command_output(cmd->id, "o", 0, 0, 100, 300ms));
  ASSERT_TRUE(silent.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  EXPECT_EQ(silent->stdout_text, "");
  EXPECT_EQ(silent->state, "running");
  ASSERT_TRUE(run(runtime_->write_command_stdin(cmd->id, "o", "hi\n", false)).has_value());
  const auto t1 = std::chrono::steady_clock::now();
  auto got = run(runtime_->wait_command_output(cmd->id, "o", 0, 0, 100, 10000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
  EXPECT_EQ(got->stdout_text, "got hi\n");
  auto canceled = run(runtime_->cancel_command(cmd->id));
  ASSERT_TRUE(canceled.has_value());
  EXPECT_EQ(canceled->state, "canceled");
  EXPECT_FALSE(canceled->exit_code.has_value());
}

TEST_F(CommandsFixture, TerminalCommandsResize) {
  auto cmd = runtime_->start_hand_command_with_terminal(sh("sleep 30"), std::nullopt, "o",
                                                        process_exec::TerminalSize{100, 30});
  ASSERT_TRUE(cmd.has_value()) << cmd.error().message;
  auto zero = runtime_->resize_hand_command(cmd->id, "o", 0, 24);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().code_text(), "terminal_invalid");
  ASSERT_TRUE(runtime_->resize_hand_command(cmd->id, "o", 80, 24).has_value());
  auto view = run(runtime_->wait_command_output(cmd->id, "o", 0, 0, 0, 0ms));
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->mode, "pty");
  EXPECT_EQ(view->cols, 80);
  EXPECT_EQ(view->rows, 24);
  EXPECT_TRUE(run(runtime_->stop_hand_command(cmd->id, "o")).has_value());
}

TEST_F(CommandsFixture, ClosingTerminalInputEndsAReadingShell) {
  auto cmd = runtime_->start_hand_command_with_terminal(
      sh("cat >/dev/null; echo done"), std::nullopt, "o", process_exec::TerminalSize{80, 24});
  ASSERT_TRUE(cmd.has_value()) << cmd.error().message;
  auto closed = run(runtime_->write_command_stdin(cmd->id, "o", "", true));
  ASSERT_TRUE(closed.has_value()) << closed.error().message;
  EXPECT_FALSE(closed->stdin_open);
  const CommandView done = finish(cmd->id, "o");
  EXPECT_EQ(done.state, "exited");
  EXPECT_NE(done.stdout_text.find("done"), std::string::npos) << done.stdout_text;
}

TEST_F(CommandsFixture, HandCaptureOverflowEndsWithTooLarge) {
  auto hand =
      runtime_->start_hand_command(sh("head -c 9000000 /dev/zero; sleep 30"), std::nullopt, "o");
  ASSERT_TRUE(hand.has_value());
  const std::string expected =
      "Dezi command exceeded the 8 MiB per-stream capture bound; only its owned process tree "
      "was cancelled. Redirect larger streams to a workspace file and read it by offset.";
  std::optional<RuntimeError> error;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!error && std::chrono::steady_clock::now() < deadline) {
    auto out = run(runtime_->wait_command_output(hand->id, "o", 0, 0, 0, 1000ms));
    if (!out) {
      error = out.error();
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code_text(), "too_large");
  EXPECT_EQ(error->message, expected);
  EXPECT_NE(runtime_->command(hand->id)->state, "running");
  auto later = run(runtime_->wait_command_output(hand->id, "o", 0, 0, 10, 0ms));
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error().code_text(), "too_large");
}

// A command of the service's route that writes forever: the capture stops at 8 MiB per stream,
// the rest is read and dropped (the command runs on), the view says the stream was cut, and the
// service's memory stays flat.
TEST_F(CommandsFixture, ServiceCommandCaptureIsBoundedAndSaysSo) {
  auto cmd = runtime_->start_command({"yes"}, std::nullopt);
  ASSERT_TRUE(cmd.has_value()) << cmd.error().message;
  const std::size_t before = resident_bytes();
  std::size_t peak = before;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    pump(50ms);
    peak = std::max(peak, resident_bytes());
  }
  EXPECT_LT(peak - before, std::size_t{48} << 20);
  const CommandView view = runtime_->command(cmd->id).value();
  EXPECT_EQ(view.state, "running");
  EXPECT_EQ(view.stdout_text.size(), std::size_t{8} << 20);
  EXPECT_TRUE(view.stdout_truncated);
  EXPECT_FALSE(view.stderr_truncated);
  const auto json = view.to_json();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ((*json)["stdout_truncated"], true);
  EXPECT_EQ((*json)["stderr_truncated"], false);
  EXPECT_EQ(run(runtime_->cancel_command(cmd->id))->state, "canceled");

  // A command that stays under the bound is not marked.
  auto small = runtime_->start_command(sh("echo hi"), std::nullopt);
  ASSERT_TRUE(small.has_value());
  const CommandView done = finish_client(small->id);
  EXPECT_EQ(done.stdout_text, "hi\n");
  EXPECT_FALSE(done.stdout_truncated);
}

// A NUL character inside an argument is refused before anything runs, instead of being cut off.
TEST_F(CommandsFixture, ArgumentWithNulIsRefused) {
  using namespace std::string_literals;
  auto made = runtime_->start_command({"touch", "made\0x"s}, root_);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code_text(), "io");
  EXPECT_EQ(made.error().message, "failed to spawn touch: Invalid argument");
  pump(50ms);
  EXPECT_FALSE(std::filesystem::exists(root_ / "made"));
  EXPECT_TRUE(runtime_->list_commands().empty());
}

}  // namespace
}  // namespace local_runtime::runtime
