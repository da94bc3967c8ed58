#include "region_gate/platform/network_watch.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/unique_fd.hpp"

namespace region_gate::platform {

namespace {

namespace asio = boost::asio;

// Links, addresses and routes of both families: whatever can move the egress.
constexpr unsigned kGroups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                             RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;

}  // namespace

struct NetworkWatch::Impl {
  explicit Impl(asio::posix::stream_descriptor socket) : socket(std::move(socket)) {}
  asio::posix::stream_descriptor socket;
};

NetworkWatch::NetworkWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkWatch::~NetworkWatch() = default;

std::expected<std::shared_ptr<NetworkWatch>, std::string> NetworkWatch::open(
    asio::any_io_executor executor) {
  base::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (!fd.valid()) {
    return std::unexpected(std::string("netlink socket: ") + std::strerror(errno));
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = kGroups;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return std::unexpected(std::string("netlink bind: ") + std::strerror(errno));
  }
  boost::system::error_code ec;
  asio::posix::stream_descriptor socket(executor);
  socket.assign(fd.release(), ec);
  if (ec) {
    return std::unexpected("netlink socket: " + ec.message());
  }
  return std::shared_ptr<NetworkWatch>(
      new NetworkWatch(std::make_unique<Impl>(std::move(socket))));
}

asio::awaitable<void> NetworkWatch::changed() {
  co_await impl_->socket.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
  // Drop every report queued so far: one wake stands for all of them. An overrun (ENOBUFS)
  // lost reports, which is a change as well.
  std::array<char, 8192> buffer{};
  while (::recv(impl_->socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0 ||
         errno == ENOBUFS || errno == EINTR) {
  }
}

std::function<asio::awaitable<void>()> NetworkWatch::wake(std::shared_ptr<NetworkWatch> watch) {
  return [watch = std::move(watch)] { return watch->changed(); };
}

}  // namespace region_gate::platform
