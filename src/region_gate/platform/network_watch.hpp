#pragma once
// Linux: the early wake of the gate's background loop. A netlink route socket subscribed to link,
// address and route changes ends a wait as soon as the kernel reports one, so the loop compares
// the network fingerprint at once instead of at the end of its period.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace region_gate::platform {

// Confined to the executor it was opened on; shared (std::shared_ptr) by the loop's wake
// function and its opener. The socket belongs to the network namespace of the opening thread.
class NetworkWatch {
public:
  // Opens and subscribes the socket on `executor`; the system's error text when it cannot.
  [[nodiscard]] static std::expected<std::shared_ptr<NetworkWatch>, std::string> open(
      boost::asio::any_io_executor executor);

  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;
  ~NetworkWatch();

  // Completes once the kernel has reported a change since the previous wait ended (reports
  // that arrived in between complete it at once), and drops the reports read. One wait at a
  // time, on the watch's executor; cancelling the awaiting coroutine ends it.
  [[nodiscard]] boost::asio::awaitable<void> changed();

  // The wake function of `BrainRegionGate::start`; it keeps `watch` alive.
  [[nodiscard]] static std::function<boost::asio::awaitable<void>()> wake(
      std::shared_ptr<NetworkWatch> watch);

private:
  struct Impl;
  explicit NetworkWatch(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace region_gate::platform
