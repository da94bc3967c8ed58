#include "region_gate/platform/network_watch.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/unique_fd.hpp"
#include "region_gate/platform/suspend_clock.hpp"
#include "testing/async_run.hpp"

namespace region_gate::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Whether `changed` completes within `limit` on `io`.
bool changed_within(asio::io_context& io, NetworkWatch& watch, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  auto race = [&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (watch.changed() || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0;
  };
  return orrery_testing::run_awaitable(io, race(), limit + 5s);
}

// Sets the loopback interface of the calling thread's network namespace up or down; the errno
// text on failure.
std::string set_loopback(bool up) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!fd.valid() || ::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
    return std::strerror(errno);
  }
  request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP)
                                            : (request.ifr_flags & ~IFF_UP));
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &request) != 0) {
    return std::strerror(errno);
  }
  return {};
}

// A link change in a network namespace of its own (the host's interfaces stay untouched, so
// tests that list them meanwhile see nothing move) wakes the watch opened there. Needs the
// rights to make a namespace and change its links, so it skips without them.
TEST(NetworkWatch, LinkChangeWakesTheWatch) {
  std::string skipped;
  std::string failed;
  bool quiet_before = false;
  bool woke = false;
  bool quiet_after = false;
  // Namespaces are per thread: this thread alone moves into the new one, and ends there.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("a network namespace of its own needs CAP_SYS_ADMIN: ") +
                std::strerror(errno);
      return;
    }
    asio::io_context io;
    auto watch = NetworkWatch::open(io.get_executor());
    if (!watch) {
      failed = watch.error();
      return;
    }
    quiet_before = !changed_within(io, **watch, 50ms);
    if (std::string error = set_loopback(true); !error.empty()) {
      skipped = "changing a link needs CAP_NET_ADMIN: " + error;
      return;
    }
    woke = changed_within(io, **watch, 5s);
    quiet_after = !changed_within(io, **watch, 50ms);
  }).join();
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped;
  }
  ASSERT_TRUE(failed.empty()) << failed;
  EXPECT_TRUE(quiet_before) << "woke with nothing changed";
  EXPECT_TRUE(woke) << "the link change did not wake the watch";
  EXPECT_TRUE(quiet_after) << "one change woke two waits";
}

TEST(NetworkWatch, OpensWithoutPrivileges) {
  asio::io_context io;
  auto watch = NetworkWatch::open(io.get_executor());
  ASSERT_TRUE(watch.has_value()) << watch.error();
  auto wake = NetworkWatch::wake(*watch);
  EXPECT_EQ(watch->use_count(), 2) << "the wake function keeps the watch";
}

TEST(SuspendClock, ReadsANonNegativeSteadyValue) {
  const std::int64_t first = suspended_ms();
  const std::int64_t second = suspended_ms();
  EXPECT_GE(first, 0);
  EXPECT_LE(std::abs(second - first), 1);
}

}  // namespace
}  // namespace region_gate::platform
