#include "orrery_client/http/server.hpp"

#include <fcntl.h>

#include <atomic>
#include <list>
#include <mutex>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "orrery_client/http/readers.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// One open connection as the server's drain sees it.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  // Waiting for the next request; written and read only on the connection's strand.
  bool idle = true;
};

// Marks a socket close-on-exec: the commands the service starts must not inherit the listener
// (a daemon left behind would keep the port bound and could accept the service's requests) nor
// the connections of other clients.
void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) {
    (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) {
    return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

Request to_request(bhttp::request<bhttp::string_body>&& message) {
  Request request;
  request.method = std::string(message.method_string());
  const std::string_view target = message.target();
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    request.query = std::string(target.substr(question + 1));
  }
  request.headers.reserve(8);
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    request.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  request.body = std::move(message.body());
  return request;
}

bhttp::response<bhttp::string_body> to_response(Answer&& answer,
                                                unsigned version,
                                                bool keep_alive,
                                                bool head) {
  bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(answer.status), version};
  if (!answer.content_type.empty()) {
    response.set(bhttp::field::content_type, answer.content_type);
  }
  response.keep_alive(keep_alive);
  response.body() = std::move(answer.body);
  response.prepare_payload();
  if (head) {
    // A HEAD answer carries the length of the GET answer but no body.
    response.body().clear();
  }
  return response;
}

}  // namespace

struct HttpServer::Impl {
  explicit Impl(asio::io_context& context) : io(context), acceptor(asio::make_strand(context)) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  std::mutex mutex;
  std::list<std::shared_ptr<Connection>> connections;  // guarded by mutex
  std::atomic<bool> draining{false};
  std::atomic<std::size_t> live{0};

  asio::awaitable<void> session(std::shared_ptr<Connection> conn,
                                std::shared_ptr<const Router> router,
                                AppState state);
  asio::awaitable<void> accept_loop(std::shared_ptr<const Router> router, AppState state);
  void begin_drain();
};

asio::awaitable<void> HttpServer::Impl::session(std::shared_ptr<Connection> conn,
                                                std::shared_ptr<const Router> router,
                                                AppState state) {
  beast::flat_buffer buffer;
  for (;;) {
    // The drain's close runs on this strand, so it sees either the connection busy before the
    // check below or idle with its read started.
    if (draining.load()) {
      break;
    }
    conn->idle = true;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    auto [read_error, read_bytes] = co_await bhttp::async_read(conn->stream, buffer, parser,
                                                               asio::as_tuple(asio::use_awaitable));
    (void)read_bytes;
    conn->idle = false;
    if (read_error == bhttp::error::body_limit) {
      auto response =
          to_response(text_answer(413, fmt::format("{}: length limit exceeded", kBodyTooLargeText)),
                      11, false, false);
      (void)co_await bhttp::async_write(conn->stream, response,
                                        asio::as_tuple(asio::use_awaitable));
      break;
    }
    if (read_error) {
      break;
    }
    auto message = parser.release();
    const unsigned version = message.version();
    const bool head = message.method() == bhttp::verb::head;
    bool keep_alive = message.keep_alive();
    Answer answer = co_await router->dispatch(state, to_request(std::move(message)));
    keep_alive = keep_alive && !draining.load();
    auto response = to_response(std::move(answer), version, keep_alive, head);
    auto [write_error, written] =
        co_await bhttp::async_write(conn->stream, response, asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (write_error || !keep_alive) {
      break;
    }
  }
  beast::error_code ignored;
  conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  conn->stream.socket().close(ignored);
  {
    std::lock_guard lock(mutex);
    connections.remove(conn);
  }
  --live;
}

asio::awaitable<void> HttpServer::Impl::accept_loop(std::shared_ptr<const Router> router,
                                                    AppState state) {
  for (;;) {
    auto strand = asio::make_strand(io);
    auto [error, socket] =
        co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) {
      co_return;
    }
    if (error == asio::error::connection_aborted || error == asio::error::connection_reset) {
      continue;  // a connection that failed before it was accepted; keep listening
    }
    if (error) {
      // Out of descriptors or memory: the pending connection stays queued and the next accept
      // would fail at once, so pause instead of spinning until something has been released.
      asio::steady_timer pause(strand);
      pause.expires_after(kAcceptRetryPause);
      (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    close_on_exec(socket.native_handle());
    socket.set_option(tcp::no_delay(true), error);
    auto conn = std::make_shared<Connection>(std::move(socket));
    {
      std::lock_guard lock(mutex);
      if (draining.load()) {
        continue;
      }
      connections.push_back(conn);
    }
    ++live;
    asio::co_spawn(strand, session(conn, router, state), asio::detached);
  }
}

void HttpServer::Impl::begin_drain() {
  std::lock_guard lock(mutex);
  draining.store(true);
  for (const auto& conn : connections) {
    // Close only a connection that is still waiting for a request when the close runs on its
    // strand; one that is answering finishes its request and then ends.
    asio::post(conn->stream.get_executor(), [conn] {
      if (conn->idle) {
        beast::error_code ignored;
        conn->stream.socket().cancel(ignored);
      }
    });
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind(asio::io_context& io,
                                                                         const std::string& ip,
                                                                         std::uint16_t port) {
  auto impl = std::make_unique<Impl>(io);
  beast::error_code ec;
  const auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  const tcp::endpoint endpoint(address, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    close_on_exec(impl->acceptor.native_handle());
    impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    impl->acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return std::unexpected(ec.message());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::expected<std::string, std::string> HttpServer::local_addr() const {
  beast::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) {
    return std::unexpected(ec.message());
  }
  return endpoint_text(endpoint);
}

asio::awaitable<void> HttpServer::run(std::shared_ptr<const Router> router,
                                      AppState state,
                                      std::function<asio::awaitable<void>()> shutdown) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(router, state), asio::detached);
  co_await shutdown();
  // The acceptor belongs to its strand: close it there, then close idle connections.
  Impl* impl = impl_.get();
  co_await asio::co_spawn(
      impl->acceptor.get_executor(),
      [impl]() -> asio::awaitable<void> {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        co_return;
      },
      asio::use_awaitable);
  impl->begin_drain();
  asio::steady_timer timer(executor);
  while (impl_->live.load() > 0) {
    timer.expires_after(std::chrono::milliseconds(5));
    (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace orrery_client::http
