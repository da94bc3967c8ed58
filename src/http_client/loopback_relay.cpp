#include "http_client/loopback_relay.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "base/unique_fd.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace http_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Idle connections kept at most; a connection beyond them is closed.
constexpr std::size_t kMaxIdle = 64;
// Largest piece handed on at once.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::string relay_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

HttpError relay_transport_error(std::string detail) {
  return make_http_error(HttpErrorCode::Transport, std::move(detail));
}

// One connection with what is left of the bytes it read.
struct RelayConnection {
  // Reads take what room the buffer has: room for a whole piece keeps them few.
  explicit RelayConnection(const asio::any_io_executor& executor) : stream(executor) {
    buffer.reserve(kPieceBytes);
  }
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
};

}  // namespace

// A kept connection between exchanges: the bare descriptor, so that it belongs to no executor
// and may outlive the one that opened it.
struct RelayIdleSocket {
  base::UniqueFd fd;
  tcp protocol = tcp::v4();
};

struct LoopbackRelay::Impl {
  std::string host;  // without brackets
  std::string port;
  std::string authority;  // "host:port" as a URL writes it
  mutable std::mutex mutex;  // guards idle
  std::vector<RelayIdleSocket> idle;

  // A kept connection on the caller's executor, or null.
  std::unique_ptr<RelayConnection> take_idle(const asio::any_io_executor& executor) {
    RelayIdleSocket socket;
    {
      std::lock_guard lock(mutex);
      if (idle.empty()) {
        return nullptr;
      }
      socket = std::move(idle.back());
      idle.pop_back();
    }
    auto connection = std::make_unique<RelayConnection>(executor);
    beast::error_code error;
    connection->stream.socket().assign(socket.protocol, socket.fd.get(), error);
    if (error) {
      return nullptr;
    }
    (void)socket.fd.release();  // the socket owns it now
    return connection;
  }
  // Keeps the connection for a later exchange when it has no unread bytes.
  void give_back(std::unique_ptr<RelayConnection> connection) {
    if (connection->buffer.size() != 0) {
      return;
    }
    beast::error_code error;
    const auto local = connection->stream.socket().local_endpoint(error);
    if (error) {
      return;
    }
    base::UniqueFd fd(connection->stream.socket().release(error));
    if (error || !fd) {
      return;
    }
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) {
      idle.push_back(RelayIdleSocket{std::move(fd), local.protocol()});
    }
  }
  asio::awaitable<std::expected<std::unique_ptr<RelayConnection>, HttpError>> connect() {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(
        host, port, tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
      co_return std::unexpected(relay_transport_error(resolve_error.message()));
    }
    auto connection = std::make_unique<RelayConnection>(executor);
    auto [connect_error, endpoint] =
        co_await connection->stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_error) {
      co_return std::unexpected(relay_transport_error(connect_error.message()));
    }
    beast::error_code ignored;
    connection->stream.socket().set_option(tcp::no_delay(true), ignored);
    co_return connection;
  }
};

// An answer being read: its connection and parser, shared by the answer's `next`.
struct RelayReading {
  std::shared_ptr<LoopbackRelay::Impl> relay;
  std::unique_ptr<RelayConnection> connection;
  bhttp::response_parser<bhttp::buffer_body> parser;
  bool reusable = false;
};

namespace {

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> relay_next_piece(
    const std::shared_ptr<RelayReading>& reading) {
  for (;;) {
    if (!reading->connection) {
      co_return std::nullopt;
    }
    if (reading->parser.is_done()) {
      if (reading->reusable && reading->parser.keep_alive()) {
        reading->relay->give_back(std::move(reading->connection));
      }
      reading->connection.reset();
      co_return std::nullopt;
    }
    std::string piece(kPieceBytes, '\0');
    reading->parser.get().body().data = piece.data();
    reading->parser.get().body().size = piece.size();
    auto [error, read] =
        co_await bhttp::async_read_some(reading->connection->stream, reading->connection->buffer,
                                        reading->parser, asio::as_tuple(asio::use_awaitable));
    (void)read;
    if (error && error != bhttp::error::need_buffer) {
      reading->connection.reset();
      co_return std::unexpected(relay_transport_error(error.message()));
    }
    piece.resize(kPieceBytes - reading->parser.get().body().size);
    if (!piece.empty()) {
      co_return piece;
    }
  }
}

}  // namespace

LoopbackRelay::LoopbackRelay(std::string host, std::uint16_t port)
    : impl_(std::make_shared<Impl>()) {
  impl_->authority = host + ":" + std::to_string(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  impl_->host = std::move(host);
  impl_->port = std::to_string(port);
}

LoopbackRelay::~LoopbackRelay() = default;

std::size_t LoopbackRelay::idle_connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->idle.size();
}

asio::awaitable<std::expected<RelayAnswer, HttpError>> LoopbackRelay::exchange(
    RelayRequest request) {
  bhttp::request<bhttp::string_body> out;
  out.version(request.http_version == 10 ? 10 : 11);
  out.method_string(request.method);
  out.target(request.target);
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    if (beast::iequals(name, "content-length")) {
      continue;  // framed below from the body itself
    }
    has_host = has_host || beast::iequals(name, "host");
    out.insert(name, value);
  }
  if (!has_host) {
    out.set(bhttp::field::host, impl_->authority);
  }
  if (request.body) {
    out.body() = std::move(*request.body);
    out.content_length(out.body().size());
  }
  const bool head_only = request.method == "HEAD";
  const auto executor = co_await asio::this_coro::executor;
  for (int attempt = 0;; ++attempt) {
    auto connection = impl_->take_idle(executor);
    const bool reused = connection != nullptr;
    if (!connection) {
      auto fresh = co_await impl_->connect();
      if (!fresh) {
        co_return std::unexpected(std::move(fresh.error()));
      }
      connection = std::move(*fresh);
    }
    auto [write_error, written] =
        co_await bhttp::async_write(connection->stream, out, asio::as_tuple(asio::use_awaitable));
    (void)written;
    // A kept connection the origin closed meanwhile fails at once; one fresh try follows.
    const bool retry = reused && attempt == 0;
    if (write_error) {
      if (retry) {
        continue;
      }
      co_return std::unexpected(relay_transport_error(write_error.message()));
    }
    auto reading = std::make_shared<RelayReading>();
    reading->relay = impl_;
    reading->reusable = out.version() == 11;
    reading->parser.body_limit(boost::none);
    reading->parser.skip(head_only);
    auto [head_error, head_read] =
        co_await bhttp::async_read_header(connection->stream, connection->buffer, reading->parser,
                                          asio::as_tuple(asio::use_awaitable));
    (void)head_read;
    // Interim answers (100 Continue, 103 Early Hints) come before the final one.
    while (!head_error && reading->parser.get().result_int() / 100 == 1 &&
           reading->parser.get().result_int() != 101) {
      reading = std::make_shared<RelayReading>();
      reading->relay = impl_;
      reading->reusable = out.version() == 11;
      reading->parser.body_limit(boost::none);
      reading->parser.skip(head_only);
      std::tie(head_error, head_read) =
          co_await bhttp::async_read_header(connection->stream, connection->buffer, reading->parser,
                                            asio::as_tuple(asio::use_awaitable));
    }
    if (head_error) {
      if (retry && head_error == bhttp::error::end_of_stream) {
        continue;
      }
      co_return std::unexpected(relay_transport_error(head_error.message()));
    }
    RelayAnswer answer;
    answer.status = reading->parser.get().result_int();
    for (const auto& field : reading->parser.get()) {
      answer.headers.emplace_back(relay_lower(field.name_string()), std::string(field.value()));
    }
    reading->connection = std::move(connection);
    answer.next = [reading] { return relay_next_piece(reading); };
    co_return answer;
  }
}

}  // namespace http_client
