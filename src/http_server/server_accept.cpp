// Accepting connections within the connection cap: close-on-exec accepts, making room by
// closing the longest-waiting connection, and pausing while the process is out of descriptors.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "http_server/server.hpp"
#include "http_server/server_core.hpp"

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

Connection* Server::Core::longest_waiting() const {
  Connection* best = nullptr;
  std::uint64_t oldest = 0;
  for (const auto& conn : connections) {
    const std::uint64_t since = conn->waiting_since.load();
    if (since != 0 && !conn->chosen_to_close && (best == nullptr || since < oldest)) {
      best = conn.get();
      oldest = since;
    }
  }
  return best;
}

bool Server::Core::close_longest_waiting() {
  Connection* victim = longest_waiting();
  if (victim == nullptr) {
    return false;
  }
  victim->chosen_to_close = true;
  ++closing;
  // The connection decides on its own strand: it closes only while still waiting; one that has
  // begun answering in the meantime is handed back.
  asio::post(victim->socket.get_executor(), [self = shared_from_this(), conn = *victim->self] {
    if (conn->waiting_since.load() != 0) {
      beast::error_code ignored;
      conn->socket.close(ignored);
      return;
    }
    asio::post(self->strand, [self, conn] {
      if (conn->chosen_to_close) {
        conn->chosen_to_close = false;
        --self->closing;
        self->accept_event.notify();
      }
    });
  });
  return true;
}

void Server::Core::arm_listener() {
  if (listener_armed) {
    return;
  }
  listener_armed = true;
  acceptor.async_wait(tcp::acceptor::wait_read,
                      asio::bind_executor(strand, [self = shared_from_this()](beast::error_code) {
                        self->listener_armed = false;
                        self->accept_event.notify();
                      }));
}

void Server::Core::mark_waiting(Connection& conn) {
  conn.waiting_since.store(++wait_order);
  if (waiting_for_room.load()) {
    asio::post(strand, [self = shared_from_this()] { self->accept_event.notify(); });
  }
}

namespace {

// A connection's strand. Over an io_context (how every server here runs) the strand wraps the
// context's own executor rather than a type-erased one, so each dispatch on it skips a layer of
// indirection and the copies of a polymorphic executor.
asio::any_io_executor connection_strand(const asio::any_io_executor& executor) {
  if (const auto* context = executor.target<asio::io_context::executor_type>()) {
    return asio::make_strand(*context);
  }
  return asio::make_strand(executor);
}

}  // namespace

void Server::Core::start_connection(int fd) {
  const auto conn_strand = connection_strand(executor);
  tcp::socket socket(conn_strand);
  beast::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = std::make_shared<Connection>(std::move(socket));
  conn->waiting_since.store(++wait_order);
  connections.push_back(conn);
  conn->self = std::prev(connections.end());
  asio::co_spawn(conn_strand, watch(conn), asio::detached);
  asio::co_spawn(conn_strand, session(shared_from_this(), conn), asio::detached);
}

void Server::Core::connection_ended(const std::shared_ptr<Connection>& conn) {
  if (conn->chosen_to_close) {
    --closing;
  }
  connections.erase(conn->self);
  accept_event.notify();
  drain_event.notify();
}

// Accepts with accept4 so each socket is close-on-exec from its first moment (no window in which
// a child started by another thread could inherit it). The readiness wait is armed before each
// accept attempt, so a connection arriving after an empty attempt still wakes the loop.
asio::awaitable<void> Server::Core::accept_loop(std::shared_ptr<Core> self) {
  for (;;) {
    if (!self->acceptor.is_open()) {
      co_return;
    }
    if (self->at_cap() && self->longest_waiting() == nullptr) {
      // Every connection is answering: leave new ones queued until one ends or starts waiting.
      self->waiting_for_room.store(true);
      co_await self->accept_event.wait(std::nullopt);
      self->waiting_for_room.store(false);
      continue;
    }
    self->arm_listener();
    const int fd =
        ::accept4(self->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      if (self->at_cap()) {
        (void)self->close_longest_waiting();
      }
      self->start_connection(fd);
      continue;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      co_await self->accept_event.wait(std::nullopt);
      continue;
    }
    if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
        error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH ||
        error == EOPNOTSUPP || error == ENETUNREACH) {
      continue;  // this pending connection failed; the next may not
    }
    if (!self->acceptor.is_open()) {
      co_return;
    }
    // Out of descriptors or memory: the pending connection stays queued and the next attempt
    // would fail at once. Make room by closing the longest-waiting connection, and pause until a
    // connection ends or the pause is over (descriptors may be freed elsewhere in the process).
    (void)self->close_longest_waiting();
    self->waiting_for_room.store(true);
    co_await self->accept_event.wait(self->settings.accept_retry_pause);
    self->waiting_for_room.store(false);
  }
}

}  // namespace http_server
