// Draining: stop accepting, close the connections waiting for a request, and let the ones
// answering finish before the server's run ends.

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "http_server/server.hpp"
#include "http_server/server_core.hpp"

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<void> Server::Core::drain(std::shared_ptr<Core> self) {
  beast::error_code ignored;
  self->acceptor.close(ignored);
  self->draining.store(true);
  self->accept_event.notify();
  for (const auto& conn : self->connections) {
    // Close only a connection that is still waiting for a request when the close runs on its
    // strand; one that is answering finishes its request and then ends.
    asio::post(conn->socket.get_executor(), [conn] {
      if (conn->waiting_since.load() != 0) {
        beast::error_code ignored_here;
        conn->socket.cancel(ignored_here);
      }
    });
  }
  while (!self->connections.empty()) {
    co_await self->drain_event.wait(std::nullopt);
  }
}

}  // namespace http_server
