#pragma once
// The HTTP/1.1 server of the local service: one listening socket, connections served
// concurrently on the caller's io_context with keep-alive, and a graceful end (stop accepting,
// close idle connections, let open requests finish).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "orrery_client/http/router.hpp"
#include "orrery_client/http/state.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace orrery_client::http {

// Owns the listening socket and the set of open connections. Internally locked; the
// connections run on strands of the io_context given to bind, which must outlive the server.
class HttpServer {
public:
  // Binds `ip`:`port` (port 0: the system picks). Errors: the system's text.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> bind(
      boost::asio::io_context& io, const std::string& ip, std::uint16_t port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The address actually bound, "ip:port" with IPv6 in brackets. Errors: the system's text.
  [[nodiscard]] std::expected<std::string, std::string> local_addr() const;
  // Serves `router` with copies of `state` until `shutdown` completes; then stops accepting,
  // closes idle connections and completes once every open request has been answered.
  [[nodiscard]] boost::asio::awaitable<void> run(
      std::shared_ptr<const Router> router,
      AppState state,
      std::function<boost::asio::awaitable<void>()> shutdown);

private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrery_client::http
