#include "process_exec/piped_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_agent.hpp"
#include "testing/temp_dir.hpp"

namespace process_exec {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<std::string> read_all(PipedChild::Stream stream) {
  std::string out;
  char buffer[4096];
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await stream->async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) {
      co_return out;
    }
    out.append(buffer, n);
  }
}

std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

class PipedChildTest : public ::testing::Test {
protected:
  std::string output_of(PipedChild& child) {
    return orrery_testing::run_awaitable(io, read_all(child.take_stdout()));
  }

  asio::io_context io;
  orrery_testing::TempDir temp;
};

TEST_F(PipedChildTest, BareNameResolvesInTheChildsPathNotOurs) {
  const auto own = temp.path() / "own";
  std::filesystem::create_directories(own);
  write_script(own / "agent-tool", "echo from-own-bin");
  struct Case {
    std::string_view name;
    std::string program;
    std::map<std::string, std::string> env;
    std::optional<std::string> output;  // none: the start fails as program not found
  };
  const Case cases[] = {
      {"found in the planned PATH", "agent-tool", {{"PATH", own.string()}}, "from-own-bin\n"},
      {"on our PATH but not the planned one", "sh", {{"PATH", own.string()}}, std::nullopt},
      {"absolute path needs no PATH", "/bin/echo", {}, "\n"},
      {"no PATH at all: the system default", "echo", {}, "\n"},
      {"relative element taken from the child's folder",
       "agent-tool",
       {{"PATH", "own"}},
       "from-own-bin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn_piped(io.get_executor(), {{c.program}, temp.path(), c.env});
    if (!c.output) {
      ASSERT_FALSE(child.has_value());
      EXPECT_EQ(child.error().code, ExecErrorCode::ProgramNotFound);
      continue;
    }
    ASSERT_TRUE(child.has_value()) << child.error().message;
    EXPECT_EQ(output_of(*child), *c.output);
  }
}

TEST_F(PipedChildTest, EnvironmentIsExactlyThePlannedOne) {
  auto child = spawn_piped(io.get_executor(), {{"/usr/bin/env"}, temp.path(), {{"ONLY", "this"}}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  EXPECT_EQ(output_of(*child), "ONLY=this\n");
  auto empty = spawn_piped(io.get_executor(), {{"/usr/bin/env"}, std::nullopt, {}});
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(output_of(*empty), "");
}

TEST_F(PipedChildTest, EmptyArgvStartsNothing) {
  auto child = spawn_piped(io.get_executor(), {});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().code, ExecErrorCode::CommandInvalid);
  EXPECT_EQ(child.error().message, "empty argv");
}

TEST_F(PipedChildTest, BusyProgramFileIsRetriedThenReported) {
  const auto script = write_script(temp.path() / "busy-tool", "echo started");
  // Held open for writing (close-on-exec, so no child inherits it) the file cannot be run.
  base::UniqueFd writer(::open(script.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());

  const auto started = std::chrono::steady_clock::now();
  auto refused = spawn_piped(io.get_executor(), {{script.string()}}, {3, 10ms});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().source, std::error_code(ETXTBSY, std::generic_category()));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);  // three pauses, four attempts

  std::jthread release([&] {
    std::this_thread::sleep_for(100ms);
    writer.reset();
  });
  auto child = spawn_piped(io.get_executor(), {{script.string()}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  EXPECT_EQ(output_of(*child), "started\n");

  auto missing = spawn_piped(io.get_executor(), {{(temp.path() / "missing").string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ExecErrorCode::ProgramNotFound);
}

TEST_F(PipedChildTest, LeadsItsOwnGroupAndTakesItAlongWhenDropped) {
  auto child =
      spawn_piped(io.get_executor(), {{"/bin/sh", "-c", "sleep 300 & echo $!; exec sleep 300"}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  const int pid = static_cast<int>(*child->pid());
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  auto out = child->take_stdout();
  std::string line;
  orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
    char c = 0;
    boost::system::error_code ec;
    while (co_await asio::async_read(*out, asio::buffer(&c, 1),
                                     asio::redirect_error(asio::use_awaitable, ec)) == 1 &&
           c != '\n') {
      line.push_back(c);
    }
    co_return 0;
  }());
  const int grandchild = std::stoi(line);
  { PipedChild dropped(std::move(*child)); }
  EXPECT_TRUE(orrery_testing::process_gone(pid, 2s));
  EXPECT_TRUE(orrery_testing::process_gone(grandchild, 2s));
}

// A child that ends on its own while a helper it started still holds its output: once watched,
// its group goes with it, whether the watch or a look at `exited` notices the end first.
TEST_F(PipedChildTest, WatchedChildTakesItsGroupAlongWhenItEndsOnItsOwn) {
  struct Case {
    std::string_view name;
    bool poll_exited;  // notice the end through exited() before the run time runs the watch
  };
  const Case cases[] = {{"the watch notices", false}, {"exited() notices", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = spawn_piped(io.get_executor(), {{"/bin/sh", "-c", "sleep 300 & echo $!; exit 3"}});
    ASSERT_TRUE(child.has_value()) << child.error().message;
    child->kill_group_on_own_exit(io.get_executor());
    if (c.poll_exited) {
      const auto limit = std::chrono::steady_clock::now() + 5s;
      while (!child->exited() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_FALSE(child->pid().has_value());
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string out = output_of(*child);  // ends only once the helper is gone
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(orrery_testing::process_gone(std::stoi(out), 2s));
  }
}

TEST_F(PipedChildTest, TerminateEscalatesToKillWhenTermIsIgnored) {
  auto child = spawn_piped(io.get_executor(), {{"/bin/sh", "-c", "trap '' TERM; sleep 300"}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  std::this_thread::sleep_for(50ms);  // let the shell install its trap
  const auto started = std::chrono::steady_clock::now();
  orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
    co_await child->terminate(200ms);
    co_return 0;
  }());
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);
  EXPECT_FALSE(child->pid().has_value());
}

// A stop with a grace covers the helpers the child started in its group: one that ignores
// SIGTERM is killed once the grace is over, one that ends on SIGTERM is given the time it needs
// (and is not killed), and when only the child is left the stop ends as soon as it is gone.
// Each helper writes its pid into "pid" once its trap is set; the child waits for that, says
// "ready" and ends on SIGTERM at once.
TEST_F(PipedChildTest, TerminateWaitsForTheGroupThenKillsWhatRemains) {
  constexpr auto grace = 1500ms;
  struct Case {
    std::string_view name;
    std::string helper;  // the helper's start in the child's script
    bool leaves_marker;  // the helper writes "done" as it ends on SIGTERM
    std::chrono::milliseconds min_took;
    std::chrono::milliseconds max_took;
  };
  // A helper that ended is a zombie until its parent reaps it, and counts as a member of the
  // group until then; an orphan's reaping by the system may take a while, hence the wide bound
  // of the second case. The third helper runs in the foreground, so the child reaps it itself.
  const Case cases[] = {
      {"helper ignores SIGTERM", R"(sh -c 'trap "" TERM; echo $$ > pid; exec sleep 300' &)", false,
       grace, grace + 2000ms},
      {"helper ends on SIGTERM after a while",
       R"(sh -c 'trap "sleep 0.3; echo done > done; exit 0" TERM; echo $$ > pid; )"
       R"(while :; do sleep 0.02; done' &)",
       true, 250ms, grace + 1000ms},
      {"helper already gone", R"(sh -c 'echo $$ > pid';)", false, 0ms, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = temp.path() / std::string(c.name);
    std::filesystem::create_directories(folder);
    const std::string script =
        c.helper + " while [ ! -s pid ]; do sleep 0.01; done; echo ready; exec sleep 300";
    auto child = spawn_piped(io.get_executor(),
                             {{"/bin/sh", "-c", script}, folder, {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_TRUE(child.has_value()) << child.error().message;
    const int pid = static_cast<int>(*child->pid());
    auto out = child->take_stdout();
    std::string line;
    orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
      char ch = 0;
      boost::system::error_code ec;
      while (co_await asio::async_read(*out, asio::buffer(&ch, 1),
                                       asio::redirect_error(asio::use_awaitable, ec)) == 1 &&
             ch != '\n') {
        line.push_back(ch);
      }
      co_return 0;
    }());
    ASSERT_EQ(line, "ready");
    int helper = 0;
    std::ifstream(folder / "pid") >> helper;
    ASSERT_GT(helper, 0);

    const auto started = std::chrono::steady_clock::now();
    orrery_testing::run_awaitable(io, [&]() -> asio::awaitable<int> {
      co_await child->terminate(grace);
      co_return 0;
    }());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(child->pid().has_value());
    EXPECT_TRUE(orrery_testing::process_gone(pid, 0ms));
    // A helper that ended by itself is gone when the stop returns; SIGKILL takes a moment.
    EXPECT_TRUE(orrery_testing::process_gone(helper, c.leaves_marker ? 0ms : 1000ms));
    EXPECT_GE(took, c.min_took);
    EXPECT_LT(took, c.max_took);
    EXPECT_EQ(std::filesystem::exists(folder / "done"), c.leaves_marker);
    // Nobody holds the output any more: whoever reads it sees its end at once.
    const auto reading = std::chrono::steady_clock::now();
    (void)orrery_testing::run_awaitable(io, read_all(std::move(out)));
    EXPECT_LT(std::chrono::steady_clock::now() - reading, 1000ms);
  }
}

}  // namespace
}  // namespace process_exec
