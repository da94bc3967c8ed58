#include "http_client/loopback_relay.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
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

// One connection with what is left of the bytes it read. The socket runs on its context's own
// executor rather than the caller's strand: completions still reach the awaiting coroutine on its
// strand, and a kept connection can serve any later caller on the same context as it is.
struct RelayConnection {
  // Reads take what room the buffer has: room for a whole piece keeps them few.
  RelayConnection(const asio::any_io_executor& executor, asio::execution_context& owner)
      : socket(executor), context(&owner) {
    buffer.reserve(kPieceBytes);
  }
  tcp::socket socket;
  beast::flat_buffer buffer;
  asio::execution_context* context;  // the context `socket` is registered with
};

// Where a connection for a caller on `executor` lives: the executor of its io_context when it
// runs on one (the strand's inner executor, without a strand's copies), else the caller's own.
struct RelayHome {
  asio::any_io_executor executor;
  asio::execution_context* context;
};

RelayHome relay_home(const asio::any_io_executor& caller) {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* strand = caller.target<asio::strand<IoExecutor>>()) {
    const IoExecutor inner = strand->get_inner_executor();
    return {inner, &inner.context()};
  }
  if (const auto* io = caller.target<IoExecutor>()) {
    return {*io, &io->context()};
  }
  return {caller, &asio::query(caller, asio::execution::context)};
}

}  // namespace

// A kept connection between exchanges: either still registered with the context that last used
// it (taken back by a caller on that context at no cost), or the bare descriptor, which belongs
// to no executor and may outlive the one that opened it. A context that shuts down turns its
// kept connections into bare descriptors first (see RelayKeeper).
struct RelayIdleSocket {
  std::unique_ptr<RelayConnection> kept;  // set while registered with kept->context
  base::UniqueFd fd;                      // otherwise the bare descriptor
  tcp protocol = tcp::v4();
};

namespace {

// A service living in each context that holds kept connections: when the context shuts down it
// hands every relay's connections on that context back as bare descriptors, before the context's
// reactor goes away.
class RelayKeeper : public asio::execution_context::service {
public:
  using key_type = RelayKeeper;
  static inline asio::execution_context::id id;

  explicit RelayKeeper(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void watch(const std::shared_ptr<LoopbackRelay::Impl>& relay);

private:
  void shutdown() override;

  std::mutex mutex_;  // guards relays_
  std::vector<std::weak_ptr<LoopbackRelay::Impl>> relays_;
};

}  // namespace

struct LoopbackRelay::Impl : std::enable_shared_from_this<LoopbackRelay::Impl> {
  std::string host;  // without brackets
  std::string port;
  std::string authority;  // "host:port" as a URL writes it
  mutable std::mutex mutex;  // guards idle and watched
  std::vector<RelayIdleSocket> idle;
  // Contexts whose RelayKeeper knows this relay; an entry leaves when its context shuts down.
  std::vector<asio::execution_context*> watched;

  // A kept connection for a caller whose connections live at `home`, or null.
  std::unique_ptr<RelayConnection> take_idle(const RelayHome& home) {
    RelayIdleSocket socket;
    {
      std::lock_guard lock(mutex);
      if (idle.empty()) {
        return nullptr;
      }
      // The most recently kept connection on the caller's own context, else the latest of all.
      auto at = std::find_if(idle.rbegin(), idle.rend(), [&](const RelayIdleSocket& entry) {
        return entry.kept && entry.kept->context == home.context;
      });
      if (at != idle.rend()) {
        auto connection = std::move(at->kept);
        idle.erase(std::next(at).base());
        return connection;
      }
      socket = std::move(idle.back());
      idle.pop_back();
      if (socket.kept) {
        // Registered with another context: moved over as its descriptor.
        beast::error_code error;
        socket.fd = base::UniqueFd(socket.kept->socket.release(error));
        socket.kept.reset();
        if (error || !socket.fd) {
          return nullptr;
        }
      }
    }
    auto connection = std::make_unique<RelayConnection>(home.executor, *home.context);
    beast::error_code error;
    connection->socket.assign(socket.protocol, socket.fd.get(), error);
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
    const auto local = connection->socket.local_endpoint(error);
    if (error) {
      return;
    }
    asio::execution_context* context = connection->context;
    bool known = false;
    {
      std::lock_guard lock(mutex);
      if (idle.size() >= kMaxIdle) {
        return;
      }
      known = std::find(watched.begin(), watched.end(), context) != watched.end();
    }
    if (!known) {
      asio::use_service<RelayKeeper>(*context).watch(shared_from_this());
    }
    std::lock_guard lock(mutex);
    if (!known && std::find(watched.begin(), watched.end(), context) == watched.end()) {
      watched.push_back(context);
    }
    if (idle.size() < kMaxIdle) {
      idle.push_back(RelayIdleSocket{std::move(connection), {}, local.protocol()});
    }
  }
  // `context` is shutting down: its kept connections become bare descriptors.
  void release_from(asio::execution_context* context) {
    std::lock_guard lock(mutex);
    std::erase(watched, context);
    std::erase_if(idle, [context](RelayIdleSocket& entry) {
      if (!entry.kept || entry.kept->context != context) {
        return false;
      }
      beast::error_code error;
      entry.fd = base::UniqueFd(entry.kept->socket.release(error));
      entry.kept.reset();
      return error || !entry.fd;
    });
  }
  asio::awaitable<std::expected<std::unique_ptr<RelayConnection>, HttpError>> connect(
      const RelayHome& home) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(
        host, port, tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
      co_return std::unexpected(relay_transport_error(resolve_error.message()));
    }
    auto connection = std::make_unique<RelayConnection>(home.executor, *home.context);
    auto [connect_error, endpoint] = co_await asio::async_connect(
        connection->socket, endpoints, asio::as_tuple(asio::use_awaitable));
    (void)endpoint;
    if (connect_error) {
      co_return std::unexpected(relay_transport_error(connect_error.message()));
    }
    beast::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    co_return connection;
  }
};

namespace {

void RelayKeeper::watch(const std::shared_ptr<LoopbackRelay::Impl>& relay) {
  std::lock_guard lock(mutex_);
  std::erase_if(relays_, [](const auto& known) { return known.expired(); });
  relays_.push_back(relay);
}

void RelayKeeper::shutdown() {
  std::vector<std::weak_ptr<LoopbackRelay::Impl>> relays;
  {
    std::lock_guard lock(mutex_);
    relays.swap(relays_);
  }
  for (const auto& weak : relays) {
    if (auto relay = weak.lock()) {
      relay->release_from(&context());
    }
  }
}

}  // namespace

// An answer being read: its connection and parser, shared by the answer's `next`.
struct RelayReading {
  std::shared_ptr<LoopbackRelay::Impl> relay;
  std::unique_ptr<RelayConnection> connection;
  bhttp::response_parser<bhttp::buffer_body> parser;
  bool reusable = false;
};

namespace {

// An uninitialised string of `size` bytes, to be read into.
std::string piece_of(std::size_t size) {
  std::string piece;
  // The size is returned as asked: some library versions pass the callback the capacity instead.
  piece.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
  return piece;
}

asio::awaitable<std::expected<std::optional<std::string>, HttpError>> relay_next_piece(
    const std::shared_ptr<RelayReading>& reading) {
  for (;;) {
    if (!reading->connection) {
      co_return std::nullopt;
    }
    auto& parser = reading->parser;
    if (parser.is_done()) {
      if (reading->reusable && parser.keep_alive()) {
        reading->relay->give_back(std::move(reading->connection));
      }
      reading->connection.reset();
      co_return std::nullopt;
    }
    // A body of known length takes a piece of what is left of it, up to a whole piece.
    std::size_t size = kPieceBytes;
    if (const auto left = parser.content_length_remaining(); left && *left < size) {
      size = static_cast<std::size_t>(*left);
    }
    std::string piece = piece_of(size);
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    auto& buffer = reading->connection->buffer;
    beast::error_code error;
    // Bytes that arrived with the head (or a previous read) are parsed in place; the socket is
    // read only when they give nothing.
    if (buffer.size() != 0) {
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      if (error == bhttp::error::need_more || error == bhttp::error::need_buffer) {
        error = {};
      }
    }
    if (!error && piece.size() == parser.get().body().size && !parser.is_done()) {
      std::size_t read = 0;
      std::tie(error, read) =
          co_await bhttp::async_read_some(reading->connection->socket, buffer, parser,
                                          asio::as_tuple(asio::use_awaitable));
      (void)read;
      if (error == bhttp::error::need_buffer) {
        error = {};
      }
    }
    if (error) {
      reading->connection.reset();
      co_return std::unexpected(relay_transport_error(error.message()));
    }
    piece.resize(size - parser.get().body().size);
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
  const RelayHome home = relay_home(co_await asio::this_coro::executor);
  for (int attempt = 0;; ++attempt) {
    auto connection = impl_->take_idle(home);
    const bool reused = connection != nullptr;
    if (!connection) {
      auto fresh = co_await impl_->connect(home);
      if (!fresh) {
        co_return std::unexpected(std::move(fresh.error()));
      }
      connection = std::move(*fresh);
    }
    // The request usually fits the socket's send buffer: it is written at once, and only what
    // does not fit waits for the socket (one trip through the scheduler saved per request).
    bhttp::request_serializer<bhttp::string_body> serializer(out);
    beast::error_code write_error;
    connection->socket.non_blocking(true, write_error);
    while (!write_error && !serializer.is_done()) {
      bhttp::write_some(connection->socket, serializer, write_error);
    }
    if (write_error == asio::error::would_block || write_error == asio::error::try_again) {
      std::size_t written = 0;
      std::tie(write_error, written) = co_await bhttp::async_write(
          connection->socket, serializer, asio::as_tuple(asio::use_awaitable));
      (void)written;
    }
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
        co_await bhttp::async_read_header(connection->socket, connection->buffer, reading->parser,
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
          co_await bhttp::async_read_header(connection->socket, connection->buffer, reading->parser,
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
