#include "testing/stalled_fifo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace orrery_testing {

StalledFifo::StalledFifo(const std::filesystem::path& path) {
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << "mkfifo " << path;
  reader_ = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(static_cast<bool>(reader_)) << "open " << path;
}

std::size_t StalledFifo::capacity() const {
  const int size = ::fcntl(reader_.get(), F_GETPIPE_SZ);
  return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool StalledFifo::wait_full(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::size_t full = capacity();
  while (std::chrono::steady_clock::now() < deadline) {
    int queued = 0;
    if (::ioctl(reader_.get(), FIONREAD, &queued) == 0 &&
        static_cast<std::size_t>(queued) >= full) {
      return true;
    }
    // The writer runs on another thread; there is no event to wait for on a full pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::size_t StalledFifo::drain_until(const std::function<bool()>& done,
                                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 65536> buffer{};
  std::size_t total = 0;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{reader_.get(), POLLIN, 0};
    if (::poll(&pfd, 1, 10) <= 0) {
      continue;
    }
    const ssize_t n = ::read(reader_.get(), buffer.data(), buffer.size());
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    }
  }
  return total;
}

}  // namespace orrery_testing
