#include "http_server/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <list>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

// The first read of a request takes what has arrived, up to this much.
constexpr std::size_t kFirstReadSize = 4096;

// A wake-up confined to one strand: notify() before the wait starts is kept, so no event is lost
// between a check and the wait that follows it.
class Event {
public:
  explicit Event(const Strand& strand) : timer_(strand) {}

  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  // Completes at the next notify (at once when one is pending) or after `bound`.
  asio::awaitable<void> wait(std::optional<std::chrono::milliseconds> bound) {
    if (!pending_) {
      if (bound) {
        timer_.expires_after(*bound);
      } else {
        timer_.expires_at(asio::steady_timer::time_point::max());
      }
      (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    pending_ = false;
  }

private:
  asio::steady_timer timer_;
  bool pending_ = false;
};

// One open connection.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;  // used on the connection's strand
  // Order of the moment the connection began waiting for its next request (smaller is longer
  // ago); 0 while a handler runs or an answer is written. Written on the connection's strand,
  // read on the server's.
  std::atomic<std::uint64_t> waiting_since{0};
  // The rest is touched only on the server's strand.
  std::list<std::shared_ptr<Connection>>::iterator self;
  bool chosen_to_close = false;
};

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
  request.target = std::string(message.target());
  const std::string_view target = request.target;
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
  request.version = message.version();
  return request;
}

// Reads one request into `parser`: the head within the header time-out (measured from the
// first byte on a kept-alive connection, which may first sit idle), then the body.
asio::awaitable<beast::error_code> read_request(const Settings& settings,
                                                beast::tcp_stream& stream,
                                                beast::flat_buffer& buffer,
                                                bhttp::request_parser<bhttp::string_body>& parser,
                                                bool first) {
  auto head_deadline = std::chrono::steady_clock::now() + settings.header_timeout;
  if (buffer.size() == 0) {
    if (first) {
      stream.expires_at(head_deadline);
    } else {
      stream.expires_after(settings.idle_timeout);
    }
    auto [error, read] = co_await stream.async_read_some(buffer.prepare(kFirstReadSize),
                                                         asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return error;
    }
    buffer.commit(read);
    if (!first) {
      head_deadline = std::chrono::steady_clock::now() + settings.header_timeout;
    }
  }
  stream.expires_at(head_deadline);
  auto [head_error, head_bytes] = co_await bhttp::async_read_header(
      stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)head_bytes;
  if (head_error) {
    co_return head_error;
  }
  if (!parser.is_done()) {
    stream.expires_after(settings.body_timeout);
    auto [body_error, body_bytes] =
        co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)body_bytes;
    if (body_error) {
      co_return body_error;
    }
  }
  stream.expires_never();
  co_return beast::error_code{};
}

// Writes a streamed answer: chunked on HTTP/1.1, else delimited by closing the connection.
// True when the connection may serve another request.
asio::awaitable<bool> write_stream(const Settings& settings,
                                   beast::tcp_stream& stream,
                                   bhttp::response<bhttp::empty_body>& head_part,
                                   const BodyStream& body,
                                   bool keep_alive,
                                   bool head) {
  const bool chunked = head_part.version() >= 11;
  keep_alive = keep_alive && chunked;
  head_part.chunked(chunked);
  head_part.keep_alive(keep_alive);
  bhttp::response_serializer<bhttp::empty_body> serializer(head_part);
  stream.expires_after(settings.send_timeout);
  auto [head_error, head_bytes] =
      co_await bhttp::async_write_header(stream, serializer, asio::as_tuple(asio::use_awaitable));
  (void)head_bytes;
  if (head_error || head) {
    stream.expires_never();
    co_return !head_error && keep_alive;
  }
  for (;;) {
    // The producer may wait as long as it likes; only the writes are bounded.
    stream.expires_never();
    std::optional<std::string> piece;
    try {
      piece = co_await body();
    } catch (...) {
      co_return false;  // cut off without the last chunk, so the client sees the body incomplete
    }
    if (!piece) {
      break;
    }
    if (piece->empty()) {
      continue;  // an empty chunk would end the body
    }
    stream.expires_after(settings.send_timeout);
    beast::error_code error;
    if (chunked) {
      std::tie(error, std::ignore) = co_await asio::async_write(
          stream, bhttp::make_chunk(asio::buffer(*piece)), asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(error, std::ignore) = co_await asio::async_write(
          stream, asio::buffer(*piece), asio::as_tuple(asio::use_awaitable));
    }
    if (error) {
      co_return false;
    }
  }
  if (chunked) {
    stream.expires_after(settings.send_timeout);
    auto [error, written] = co_await asio::async_write(stream, bhttp::make_chunk_last(),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) {
      co_return false;
    }
  }
  stream.expires_never();
  co_return keep_alive;
}

// Writes one answer. True when the connection may serve another request.
// Whether the handler asked for the connection to end after this answer.
bool asks_to_close(const Response& response) {
  for (const auto& [name, value] : response.headers) {
    std::string_view token = value;
    while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) {
      token.remove_prefix(1);
    }
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) {
      token.remove_suffix(1);
    }
    if (beast::iequals(name, "connection") && beast::iequals(token, "close")) {
      return true;
    }
  }
  return false;
}

asio::awaitable<bool> write_answer(const Settings& settings,
                                   beast::tcp_stream& stream,
                                   Response response,
                                   unsigned version,
                                   bool keep_alive,
                                   bool head) {
  if (response.status < 100 || response.status > 999) {
    response = Response{500, {}, {}, {}};  // a handler fault; Beast cannot write such a status
  }
  if (response.stream) {
    bhttp::response<bhttp::empty_body> head_part;
    head_part.version(version);
    head_part.result(response.status);
    for (const auto& [name, value] : response.headers) {
      head_part.insert(name, value);
    }
    co_return co_await write_stream(settings, stream, head_part, response.stream, keep_alive, head);
  }
  bhttp::response<bhttp::string_body> whole;
  whole.version(version);
  whole.result(response.status);
  for (const auto& [name, value] : response.headers) {
    whole.insert(name, value);
  }
  whole.keep_alive(keep_alive);
  whole.body() = std::move(response.body);
  whole.prepare_payload();
  if (head) {
    // A HEAD answer carries the length of the GET answer but no body.
    whole.body().clear();
  }
  stream.expires_after(settings.send_timeout);
  auto [error, written] =
      co_await bhttp::async_write(stream, whole, asio::as_tuple(asio::use_awaitable));
  (void)written;
  stream.expires_never();
  co_return !error && keep_alive;
}

}  // namespace

// The shared state of one server. Members marked "strand" are touched only on `strand`.
struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(asio::any_io_executor io, Settings bounds)
      : executor(std::move(io)),
        strand(asio::make_strand(executor)),
        acceptor(strand),
        accept_event(strand),
        drain_event(strand),
        settings(std::move(bounds)) {}

  asio::any_io_executor executor;
  Strand strand;
  tcp::acceptor acceptor;  // strand
  tcp protocol = tcp::v4();
  std::expected<std::string, ServerError> bound;
  Event accept_event;  // strand: the listener is readable, room was made, or it closed
  Event drain_event;   // strand: a connection ended
  const Settings settings;
  Handler handler;  // set before accepting starts, read-only afterwards
  std::list<std::shared_ptr<Connection>> connections;  // strand
  std::size_t closing = 0;                             // strand: chosen to close, not yet ended
  bool listener_armed = false;                         // strand
  std::atomic<bool> draining{false};
  // Set while accepting waits for room; connections then report when they start waiting.
  std::atomic<bool> waiting_for_room{false};
  std::atomic<std::uint64_t> wait_order{0};

  static asio::awaitable<void> accept_loop(std::shared_ptr<Core> self);
  static asio::awaitable<void> session(std::shared_ptr<Core> self,
                                       std::shared_ptr<Connection> conn);
  static asio::awaitable<void> drain(std::shared_ptr<Core> self);

  bool at_cap() const { return connections.size() - closing >= settings.max_connections; }
  Connection* longest_waiting() const;
  bool close_longest_waiting();
  void arm_listener();
  void start_connection(int fd);
  void connection_ended(const std::shared_ptr<Connection>& conn);
  void mark_waiting(Connection& conn);
};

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
  asio::post(victim->stream.get_executor(), [self = shared_from_this(), conn = *victim->self] {
    if (conn->waiting_since.load() != 0) {
      beast::error_code ignored;
      conn->stream.socket().close(ignored);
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

void Server::Core::start_connection(int fd) {
  const auto conn_strand = asio::make_strand(executor);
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

asio::awaitable<void> Server::Core::session(std::shared_ptr<Core> self,
                                            std::shared_ptr<Connection> conn) {
  const Settings& settings = self->settings;
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    // The drain's close runs on this strand, so it finds the connection either answering before
    // this check or waiting with its read started.
    if (self->draining.load()) {
      break;
    }
    if (!first) {
      self->mark_waiting(*conn);
    }
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(settings.header_limit));
    parser.body_limit(settings.body_limit);
    const beast::error_code read_error =
        co_await read_request(settings, conn->stream, buffer, parser, first);
    first = false;
    if (read_error == bhttp::error::body_limit) {
      conn->waiting_since.store(0);
      (void)co_await write_answer(settings, conn->stream, settings.body_too_large, 11, false,
                                  false);
      break;
    }
    if (read_error) {
      break;
    }
    conn->waiting_since.store(0);
    auto message = parser.release();
    const unsigned version = message.version();
    const bool head = message.method() == bhttp::verb::head;
    bool keep_alive = message.keep_alive();
    std::optional<Response> response;
    try {
      response = co_await self->handler(to_request(std::move(message)));
    } catch (...) {
      response.reset();
    }
    if (!response) {
      response = Response{500, {}, {}, {}};
      keep_alive = false;
    }
    keep_alive = keep_alive && !self->draining.load() && !asks_to_close(*response);
    const bool more = co_await write_answer(settings, conn->stream, std::move(*response), version,
                                            keep_alive, head);
    if (!more) {
      break;
    }
  }
  beast::error_code ignored;
  conn->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  conn->stream.socket().close(ignored);
  asio::post(self->strand, [self, conn] { self->connection_ended(conn); });
}

asio::awaitable<void> Server::Core::drain(std::shared_ptr<Core> self) {
  beast::error_code ignored;
  self->acceptor.close(ignored);
  self->draining.store(true);
  self->accept_event.notify();
  for (const auto& conn : self->connections) {
    // Close only a connection that is still waiting for a request when the close runs on its
    // strand; one that is answering finishes its request and then ends.
    asio::post(conn->stream.get_executor(), [conn] {
      if (conn->waiting_since.load() != 0) {
        beast::error_code ignored_here;
        conn->stream.socket().cancel(ignored_here);
      }
    });
  }
  while (!self->connections.empty()) {
    co_await self->drain_event.wait(std::nullopt);
  }
}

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
