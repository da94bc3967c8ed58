#include "process_exec/command_session.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "process_exec/test_support_test.hpp"
#include "testing/temp_home.hpp"

namespace process_exec {
namespace {

using namespace std::chrono_literals;
using orrery_testing::run_awaitable;
using test::shell;
using test::start;

TEST(CommandSession, RefusesToStartWhatCannotRun) {
  orrery_testing::TempHome home;
  auto plain = home.write_file("plain.txt", "not a program");
  struct Case {
    std::string_view name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    ExecErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"empty argv",
       {},
       {},
       ExecErrorCode::CommandInvalid,
       "command argv must start with a program"},
      {"blank program",
       {"   "},
       {},
       ExecErrorCode::CommandInvalid,
       "command argv must start with a program"},
      {"unicode blank",
       {"\u3000\t"},
       {},
       ExecErrorCode::CommandInvalid,
       "command argv must start with a program"},
      {"missing",
       {"orrery-no-such-program"},
       {},
       ExecErrorCode::ProgramNotFound,
       "program not found: orrery-no-such-program"},
      {"not executable",
       {plain.string()},
       {},
       ExecErrorCode::Io,
       "failed to spawn " + plain.string() + ": Permission denied"},
      {"missing cwd",
       {"/bin/true"},
       home.path("gone"),
       ExecErrorCode::Io,
       "failed to spawn /bin/true: No such file or directory"},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    auto session = CommandSession::spawn(io.get_executor(), spec);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().code, c.code);
    EXPECT_EQ(session.error().message, c.message);
  }
  EXPECT_EQ(exec_error_code_text(ExecErrorCode::ProgramNotFound), "program_not_found");
  EXPECT_EQ(exec_error_code_text(ExecErrorCode::CommandInvalid), "command_invalid");
  EXPECT_EQ(exec_error_code_text(ExecErrorCode::Io), "io");
}

// A NUL character would cut an argument, the working folder or an environment entry short
// where the operating system reads it, so the start is refused before anything runs.
TEST(CommandSession, RefusesTextsHoldingNul) {
  orrery_testing::TempHome home;
  using namespace std::string_literals;
  struct Case {
    std::string_view name;
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    std::optional<std::map<std::string, std::string>> env;
    std::string detail;
  };
  const Case cases[] = {
      {"argument", {"touch", "made\0x"s}, home.path(""), {}, "an argument holds a NUL character"},
      {"program", {"touch\0x"s, "made"}, home.path(""), {}, "an argument holds a NUL character"},
      {"working folder",
       {"touch", "made"},
       home.path("") / "sub\0dir"s,
       {},
       "the working folder holds a NUL character"},
      {"environment value",
       {"touch", "made"},
       home.path(""),
       std::map<std::string, std::string>{{"A", "b\0c"s}},
       "an environment entry holds a NUL character"},
      {"environment name",
       {"touch", "made"},
       home.path(""),
       std::map<std::string, std::string>{{"A\0B"s, "c"}},
       "an environment entry holds a NUL character"},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    spec.env = c.env;
    auto session = CommandSession::spawn(io.get_executor(), spec);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().code, ExecErrorCode::Io);
    EXPECT_EQ(session.error().message, "failed to spawn " + c.argv.front() + ": Invalid argument");
    EXPECT_EQ(session.error().detail, c.detail);
    EXPECT_FALSE(std::filesystem::exists(home.path("made")));
  }
}

TEST(CommandSession, CapturesStreamsAndExitStatus) {
  struct Case {
    std::string_view name;
    std::string script;
    std::string out;
    std::string err;
    CommandStatus status;
  };
  const Case cases[] = {
      {"exit 3", "echo out; echo err >&2; exit 3", "out\n", "err\n", CommandStatus::exited(3)},
      {"killed", "kill -9 $$", "", "", CommandStatus::exited(137)},
      {"null stdin", "cat; echo end", "end\n", "", CommandStatus::exited(0)},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSession session = start(io, shell(c.script));
    CommandSnapshot done = run_awaitable(io, session.wait());
    EXPECT_EQ(done.stdout_data, c.out);
    EXPECT_EQ(done.stderr_data, c.err);
    EXPECT_EQ(done.status, c.status);
    EXPECT_FALSE(done.stdin_open);
    EXPECT_EQ(done.pgid, static_cast<std::int32_t>(done.pid));
    orrery_testing::run_for(io, 50ms);
    EXPECT_TRUE(session.process_group_released());
    EXPECT_TRUE(session.fully_finished());
    EXPECT_TRUE(test::group_ends(session.pgid()));
  }
}

TEST(CommandSession, SetsEnvironmentAndWorkingFolder) {
  orrery_testing::TempHome home;
  boost::asio::io_context io;
  CommandSpec spec = shell("pwd; env | sort");
  spec.argv[0] = "sh";  // looked up in PATH
  spec.cwd = home.home();
  spec.env = std::map<std::string, std::string>{{"B", "2"}, {"A", "1"}, {"DROP", "x"}};
  spec.env_remove = {"DROP"};
  CommandSnapshot done = run_awaitable(io, start(io, spec).wait());
  std::string expected = home.home().string() + "\n";
  // sh adds PWD itself; nothing of the test's own environment comes through.
  EXPECT_EQ(done.stdout_data.substr(0, expected.size()), expected);
  EXPECT_NE(done.stdout_data.find("A=1\nB=2\n"), std::string::npos);
  EXPECT_EQ(done.stdout_data.find("DROP"), std::string::npos);
  EXPECT_EQ(done.stdout_data.find("HOME="), std::string::npos);

  spec = shell("env");
  spec.env = std::map<std::string, std::string>{};
  done = run_awaitable(io, start(io, spec).wait());
  EXPECT_EQ(done.stdout_data.find("HOME="), std::string::npos);
  EXPECT_EQ(done.status, CommandStatus::exited(0));

  ::setenv("ORRERY_EXEC_TEST_INHERITED", "yes", 1);
  ::setenv("ORRERY_EXEC_TEST_REMOVED", "no", 1);
  spec = shell("echo \"[$ORRERY_EXEC_TEST_INHERITED][$ORRERY_EXEC_TEST_REMOVED]\"");
  spec.env_remove = {"ORRERY_EXEC_TEST_REMOVED"};
  done = run_awaitable(io, start(io, spec).wait());
  EXPECT_EQ(done.stdout_data, "[yes][]\n");  // inherited, minus the removed name
  ::unsetenv("ORRERY_EXEC_TEST_INHERITED");
  ::unsetenv("ORRERY_EXEC_TEST_REMOVED");
}

TEST(CommandSession, WritesAndClosesStandardInput) {
  boost::asio::io_context io;
  CommandSpec given = shell("cat");
  given.stdin_data = "initial bytes";
  EXPECT_EQ(run_awaitable(io, start(io, given).wait()).stdout_data, "initial bytes");

  CommandSpec open = shell("cat");
  open.keep_stdin_open = true;
  CommandSession session = start(io, open);
  EXPECT_TRUE(session.snapshot().stdin_open);
  ASSERT_TRUE(run_awaitable(io, session.write_stdin("one ")).has_value());
  ASSERT_TRUE(run_awaitable(io, session.write_stdin("two")).has_value());
  ASSERT_TRUE(run_awaitable(io, session.close_stdin()).has_value());
  ASSERT_TRUE(run_awaitable(io, session.close_stdin()).has_value());  // closing twice is fine
  auto late = run_awaitable(io, session.write_stdin("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, ExecErrorCode::StdinClosed);
  EXPECT_EQ(late.error().message, "command stdin is closed");
  CommandSnapshot done = run_awaitable(io, session.wait());
  EXPECT_EQ(done.stdout_data, "one two");
  EXPECT_FALSE(done.stdin_open);

  // Writing to a command that is gone fails; it does not end this process.
  CommandSpec gone = shell("exec 0<&-; exit 0");
  gone.keep_stdin_open = true;
  CommandSession ended = start(io, gone);
  run_awaitable(io, ended.wait_for_terminal(true));
  auto broken = run_awaitable(io, ended.write_stdin(std::string(1 << 20, 'x')));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, ExecErrorCode::Io);
  EXPECT_EQ(broken.error().message, "write command stdin: Broken pipe");
}

TEST(CommandSession, CaptureLimitKeepsTheHeadAndCancels) {
  struct Case {
    std::string_view name;
    std::size_t limit;
    std::string kept;
  };
  const Case cases[] = {{"ten", 10, "0123456789"}, {"zero", 0, ""}};
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSpec spec = shell("printf 0123456789012345678901234; exec sleep 30");
    spec.capture_limit = c.limit;
    CommandSession session = start(io, spec);
    CommandSnapshot done = run_awaitable(io, session.wait(), 10s);
    EXPECT_EQ(done.stdout_data, c.kept);
    EXPECT_TRUE(done.stdout_truncated);
    EXPECT_TRUE(session.capture_overflowed());
    EXPECT_EQ(done.status, CommandStatus::canceled());
  }
}

// With CaptureOverflow::Drop the capture keeps its head and says which stream was cut, and the
// pipe goes on being read so that the command is never blocked on a full pipe and ends by itself.
TEST(CommandSession, CaptureLimitWithDropKeepsTheHeadAndRunsOn) {
  boost::asio::io_context io;
  CommandSpec spec =
      shell("printf 0123456789012345678901234; printf ok >&2; head -c 4000000 /dev/zero; exit 4");
  spec.capture_limit = 10;
  spec.capture_overflow = CaptureOverflow::Drop;
  CommandSession session = start(io, spec);
  CommandSnapshot done = run_awaitable(io, session.wait(), 10s);
  EXPECT_EQ(done.stdout_data, "0123456789");
  EXPECT_EQ(done.stderr_data, "ok");
  EXPECT_TRUE(done.stdout_truncated);
  EXPECT_FALSE(done.stderr_truncated);
  EXPECT_TRUE(session.capture_overflowed());
  EXPECT_EQ(done.status, CommandStatus::exited(4));
  const CommandSnapshot state = session.state_snapshot();
  EXPECT_EQ(state.stdout_data, "");
  EXPECT_TRUE(state.stdout_truncated);
  EXPECT_EQ(state.status, CommandStatus::exited(4));
}

TEST(CommandSession, RequestCancelStopsAGroupThatIgnoresTerm) {
  boost::asio::io_context io;
  CommandSession session =
      start(io, shell("trap '' TERM; sleep 30 & echo started; while :; do sleep 1; done"));
  auto first = run_awaitable(io, session.wait_increment(10s, 0, 0, kNoLimit, kNoLimit));
  EXPECT_EQ(first.stdout_text, "started\n");
  auto asked = std::chrono::steady_clock::now();
  session.request_cancel();
  CommandSnapshot done = run_awaitable(io, session.wait(), 10s);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 350ms);  // SIGKILL comes after 400 ms
  EXPECT_EQ(done.status, CommandStatus::canceled());
  orrery_testing::run_for(io, 50ms);
  EXPECT_TRUE(test::group_ends(session.pgid()));
  EXPECT_TRUE(session.process_group_released());
  EXPECT_FALSE(session.process_group_alive());
  EXPECT_FALSE(session.signal_owned_group(SIGTERM));
}

TEST(CommandSession, OutputHeldByABackgroundMemberKeepsWaitWaiting) {
  boost::asio::io_context io;
  CommandSession session = start(io, shell("sleep 30 & exit 4"));
  CommandSnapshot exited = run_awaitable(io, session.wait_for_terminal(false), 5s);
  EXPECT_EQ(exited.status, CommandStatus::exited(4));
  EXPECT_THROW(run_awaitable(io, session.wait(), 300ms), std::runtime_error);
  EXPECT_TRUE(session.process_group_alive());
  EXPECT_FALSE(session.fully_finished());
  EXPECT_TRUE(session.ensure_signal_capability());  // the leader is still unreaped
  CommandSnapshot canceled = run_awaitable(io, session.cancel(), 10s);
  EXPECT_EQ(canceled.status, CommandStatus::canceled());
  EXPECT_TRUE(test::group_ends(session.pgid()));
}

TEST(Terminal, RunsOnAPseudoTerminal) {
  boost::asio::io_context io;
  CommandSpec spec =
      shell("test -t 0 && test -t 1 && echo tty; echo err >&2; stty size; read x; stty size; cat");
  spec.terminal = TerminalSize{100, 40};
  spec.keep_stdin_open = true;
  CommandSession session = start(io, spec);
  EXPECT_TRUE(session.snapshot().stdin_open);
  ASSERT_TRUE(test::wait_for_output(io, session, "40 100\r\n"));
  EXPECT_TRUE(session.increment(0, 0, kNoLimit, kNoLimit).stderr_ended);  // one stream only
  ASSERT_TRUE(session.resize(1, 5000).has_value());
  ASSERT_TRUE(run_awaitable(io, session.write_stdin("next\n")).has_value());
  ASSERT_TRUE(test::wait_for_output(io, session, "5000 1\r\n"));
  ASSERT_TRUE(run_awaitable(io, session.write_stdin("typed")).has_value());
  ASSERT_TRUE(run_awaitable(io, session.close_stdin()).has_value());
  CommandSnapshot done = run_awaitable(io, session.wait(), 10s);
  EXPECT_EQ(done.status, CommandStatus::exited(0));
  EXPECT_NE(done.stdout_data.find("tty\r\n"), std::string::npos);
  EXPECT_NE(done.stdout_data.find("err\r\n"), std::string::npos);
  EXPECT_NE(done.stdout_data.find("typedtyped"), std::string::npos);  // echo, then cat
  EXPECT_EQ(done.stderr_data, "");
  EXPECT_FALSE(done.stdin_open);
}

TEST(Terminal, RejectsBadSizesAndRawModeEof) {
  boost::asio::io_context io;
  struct Case {
    std::uint16_t cols;
    std::uint16_t rows;
    bool ok;
  };
  const Case cases[] = {{0, 10, false}, {10, 5001, false}, {5001, 10, false}, {1, 5000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.cols, c.rows));
    auto opened = Terminal::open(io.get_executor(), c.cols, c.rows);
    ASSERT_EQ(opened.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(opened.error().code, ExecErrorCode::TerminalInvalid);
      EXPECT_EQ(opened.error().message, "terminal cols and rows must be between 1 and 5000");
      continue;
    }
    EXPECT_TRUE(opened->first->eof_key().has_value());
    auto bad = opened->first->resize(c.cols, 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ExecErrorCode::TerminalInvalid);
  }

  CommandSpec raw = shell("stty raw -echo; echo raw; exec sleep 30");
  raw.terminal = TerminalSize{80, 24};
  raw.keep_stdin_open = true;
  CommandSession session = start(io, raw);
  auto seen = run_awaitable(io, session.wait_increment(5s, 0, 0, kNoLimit, kNoLimit));
  ASSERT_NE(seen.stdout_text.find("raw"), std::string::npos);
  auto closed = run_awaitable(io, session.close_stdin());
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code, ExecErrorCode::PtyUnsupported);
  EXPECT_EQ(closed.error().message,
            "PTY closeStdin needs canonical mode with VEOF enabled; use application input or "
            "stop in raw mode");
  EXPECT_TRUE(session.snapshot().stdin_open);
  EXPECT_EQ(run_awaitable(io, session.cancel(), 10s).status, CommandStatus::canceled());

  CommandSession pipes = start(io, shell("true"));
  auto resized = pipes.resize(80, 24);
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().code, ExecErrorCode::ResizeUnsupported);
  EXPECT_EQ(resized.error().message, "pipe sessions have no terminal to resize");
  run_awaitable(io, pipes.wait());
}

TEST(CommandSession, ManySessionsOnSeveralThreads) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&io] { io.run(); });
  }
  constexpr int kSessions = 24;
  std::vector<std::future<CommandSnapshot>> results;
  for (int i = 0; i < kSessions; ++i) {
    CommandSpec spec = shell(fmt::format("echo {}; cat; exit {}", i, i % 7));
    spec.stdin_data = std::string(100000, 'x');
    auto session = CommandSession::spawn(io.get_executor(), spec);
    ASSERT_TRUE(session.has_value());
    results.push_back(boost::asio::co_spawn(io, session->wait(), boost::asio::use_future));
  }
  for (int i = 0; i < kSessions; ++i) {
    ASSERT_EQ(results[i].wait_for(20s), std::future_status::ready);
    CommandSnapshot done = results[i].get();
    EXPECT_EQ(done.status, CommandStatus::exited(i % 7));
    EXPECT_EQ(done.stdout_data, fmt::format("{}\n", i) + std::string(100000, 'x'));
  }
  work.reset();
  for (auto& t : threads) {
    t.join();
  }
}

}  // namespace
}  // namespace process_exec
