// Binding the listener and running a server: the accept loop runs until `shutdown` completes,
// then the drain. Accepting, sessions and the drain live in server_accept.cpp,
// server_session.cpp and server_drain.cpp.

#include "http_server/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include "http_server/server_core.hpp"

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) {
    return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

Server::Server(std::shared_ptr<Core> core) : core_(std::move(core)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, ServerError> Server::bind(asio::any_io_executor executor,
                                                                 const std::string& ip,
                                                                 std::uint16_t port,
                                                                 Settings settings) {
  auto core = std::make_shared<Core>(std::move(executor), std::move(settings));
  beast::error_code ec;
  const auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    return std::unexpected(make_server_error(ServerErrorCode::InvalidAddress, ec.message()));
  }
  const tcp::endpoint endpoint(address, port);
  core->protocol = endpoint.protocol();
  const int fd = ::socket(core->protocol.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          core->protocol.protocol());
  if (fd < 0) {
    return std::unexpected(make_server_error(
        ServerErrorCode::Listen, std::error_code(errno, std::generic_category()).message()));
  }
  core->acceptor.assign(core->protocol, fd, ec);
  if (ec) {
    ::close(fd);
  }
  if (!ec) {
    core->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    core->acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) {
    core->acceptor.native_non_blocking(true, ec);
  }
  if (ec) {
    return std::unexpected(make_server_error(ServerErrorCode::Listen, ec.message()));
  }
  const auto local = core->acceptor.local_endpoint(ec);
  if (ec) {
    core->bound = std::unexpected(make_server_error(ServerErrorCode::LocalAddress, ec.message()));
  } else {
    core->bound = endpoint_text(local);
  }
  return std::unique_ptr<Server>(new Server(std::move(core)));
}

std::expected<std::string, ServerError> Server::local_addr() const {
  return core_->bound;
}

asio::awaitable<void> Server::run(Handler handler,
                                  std::function<asio::awaitable<void>()> shutdown) {
  std::shared_ptr<Core> core = core_;
  core->handler = std::move(handler);
  asio::co_spawn(core->strand, Core::accept_loop(core), asio::detached);
  std::exception_ptr failure;
  try {
    co_await shutdown();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await asio::co_spawn(core->strand, Core::drain(core), asio::use_awaitable);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace http_server
