#pragma once
// Helpers shared by this library's tests.

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "process_exec/command_session.hpp"
#include "testing/async_run.hpp"

namespace process_exec::test {

// A spec running `script` with /bin/sh -c.
inline CommandSpec shell(std::string script) {
  CommandSpec spec;
  spec.argv = {"/bin/sh", "-c", std::move(script)};
  return spec;
}

// Whether any live (not zombie) process is left in group `pgid`. A killed member whose parent
// was the leader may stay a zombie until the reaper of orphans collects it.
inline bool group_exists(std::int32_t pgid) {
  auto live = observe_group(*system_process_table(), pgid);
  return !live.has_value() || !live->empty();
}

// Whether group `pgid` is left without a live process within `limit`. The end of a session
// sends SIGKILL and reaps only the leader; the other members die as the kernel delivers it.
inline bool group_ends(std::int32_t pgid,
                       std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (group_exists(pgid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts a session; fails the test when it cannot.
inline CommandSession start(boost::asio::io_context& io, CommandSpec spec) {
  auto session = CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    ADD_FAILURE() << session.error().message;
    throw std::runtime_error(session.error().message);
  }
  return std::move(*session);
}

// Runs `io` until the session's standard output contains `needle` or `limit` passes; returns
// whether it appeared.
inline bool wait_for_output(boost::asio::io_context& io,
                            const CommandSession& session,
                            std::string_view needle,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (session.snapshot().stdout_data.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    std::size_t seen = session.snapshot().stdout_data.size();
    orrery_testing::run_awaitable(io, session.wait_increment(left, seen, 0, kNoLimit, 0));
  }
  return true;
}

}  // namespace process_exec::test
