// One connection's session: reading requests within the header and body limits, calling the
// handler, and writing answers (whole or streamed) while keep-alive allows.

#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include "http_server/server.hpp"
#include "http_server/server_core.hpp"

namespace http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The first read of a request takes what has arrived, up to this much.
constexpr std::size_t kFirstReadSize = 4096;
// Later reads of a request (a head or body still arriving) take up to this much at once.
constexpr std::size_t kMaxReadSize = 65536;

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

// Feeds what is buffered to `parser`, consuming what it takes. Stops when the message is
// complete, when the parser needs more bytes (no error then) or at a parse error.
beast::error_code parse_buffered(beast::flat_buffer& buffer,
                                 bhttp::request_parser<bhttp::string_body>& parser) {
  beast::error_code error;
  while (buffer.size() != 0 && !parser.is_done()) {
    const std::size_t used = parser.put(buffer.data(), error);
    buffer.consume(used);
    if (error == bhttp::error::need_more) {
      return {};
    }
    if (error || used == 0) {
      break;
    }
  }
  return error;
}

// Reads one request into `parser`: the head within the header time-out (measured from the
// first byte on a kept-alive connection, which may first sit idle), then the body. What is
// already buffered is parsed in place; the socket is read only while the parser needs more, so a
// request that arrived whole costs one read and no further deadline.
asio::awaitable<beast::error_code> read_request(const Settings& settings,
                                                Connection& conn,
                                                beast::flat_buffer& buffer,
                                                bhttp::request_parser<bhttp::string_body>& parser,
                                                bool first) {
  auto head_deadline = std::chrono::steady_clock::now() + settings.header_timeout;
  if (buffer.size() == 0) {
    if (first) {
      conn.expire_at(head_deadline);
    } else {
      conn.expire_after(settings.idle_timeout);
    }
    auto [error, read] = co_await conn.socket.async_read_some(buffer.prepare(kFirstReadSize),
                                                              asio::as_tuple(asio::use_awaitable));
    if (error) {
      co_return error;
    }
    buffer.commit(read);
    if (!first) {
      head_deadline = std::chrono::steady_clock::now() + settings.header_timeout;
    }
  }
  bool head_phase = false;
  bool body_phase = false;
  for (;;) {
    if (const auto error = parse_buffered(buffer, parser)) {
      co_return error;
    }
    if (parser.is_done()) {
      break;
    }
    // The phase's deadline is set once, when the phase starts waiting on the socket.
    if (!parser.is_header_done()) {
      if (!head_phase) {
        head_phase = true;
        conn.expire_at(head_deadline);
      }
    } else if (!body_phase) {
      body_phase = true;
      conn.expire_after(settings.body_timeout);
    }
    auto [error, read] = co_await conn.socket.async_read_some(
        buffer.prepare(beast::read_size(buffer, kMaxReadSize)), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::eof) {
      // The peer ended mid-request (or before one); the parser says which.
      beast::error_code eof_error;
      parser.put_eof(eof_error);
      co_return eof_error ? eof_error : beast::error_code(bhttp::error::end_of_stream);
    }
    if (error) {
      co_return error;
    }
    buffer.commit(read);
  }
  conn.expire_never();
  co_return beast::error_code{};
}

// Writes a streamed answer: chunked on HTTP/1.1, else delimited by closing the connection.
// True when the connection may serve another request.
asio::awaitable<bool> write_stream(const Settings& settings,
                                   Connection& conn,
                                   bhttp::response<bhttp::empty_body>& head_part,
                                   const BodyStream& body,
                                   bool keep_alive,
                                   bool head) {
  const bool chunked = head_part.version() >= 11;
  keep_alive = keep_alive && chunked;
  head_part.chunked(chunked);
  head_part.keep_alive(keep_alive);
  bhttp::response_serializer<bhttp::empty_body> serializer(head_part);
  conn.expire_after(settings.send_timeout);
  auto [head_error, head_bytes] =
      co_await bhttp::async_write_header(conn.socket, serializer, asio::as_tuple(asio::use_awaitable));
  (void)head_bytes;
  if (head_error || head) {
    conn.expire_never();
    co_return !head_error && keep_alive;
  }
  for (;;) {
    // The producer may wait as long as it likes; only the writes are bounded.
    conn.expire_never();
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
    conn.expire_after(settings.send_timeout);
    beast::error_code error;
    if (chunked) {
      std::tie(error, std::ignore) = co_await asio::async_write(
          conn.socket, bhttp::make_chunk(asio::buffer(*piece)), asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(error, std::ignore) = co_await asio::async_write(
          conn.socket, asio::buffer(*piece), asio::as_tuple(asio::use_awaitable));
    }
    if (error) {
      co_return false;
    }
  }
  if (chunked) {
    conn.expire_after(settings.send_timeout);
    auto [error, written] = co_await asio::async_write(conn.socket, bhttp::make_chunk_last(),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) {
      co_return false;
    }
  }
  conn.expire_never();
  co_return keep_alive;
}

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

// Writes one answer. True when the connection may serve another request.
asio::awaitable<bool> write_answer(const Settings& settings,
                                   Connection& conn,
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
    co_return co_await write_stream(settings, conn, head_part, response.stream, keep_alive, head);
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
  // The usual answer fits the socket's send buffer: it is written at once, and only what does
  // not fit waits for the socket, within the send time-out.
  bhttp::response_serializer<bhttp::string_body> serializer(whole);
  beast::error_code error;
  conn.socket.non_blocking(true, error);
  while (!error && !serializer.is_done()) {
    bhttp::write_some(conn.socket, serializer, error);
  }
  if (error == asio::error::would_block || error == asio::error::try_again) {
    conn.expire_after(settings.send_timeout);
    std::size_t written = 0;
    std::tie(error, written) =
        co_await bhttp::async_write(conn.socket, serializer, asio::as_tuple(asio::use_awaitable));
    (void)written;
    conn.expire_never();
  }
  co_return !error && keep_alive;
}

}  // namespace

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
        co_await read_request(settings, *conn, buffer, parser, first);
    first = false;
    if (read_error == bhttp::error::body_limit) {
      conn->waiting_since.store(0);
      (void)co_await write_answer(settings, *conn, settings.body_too_large, 11, false,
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
    const bool more = co_await write_answer(settings, *conn, std::move(*response), version,
                                            keep_alive, head);
    if (!more) {
      break;
    }
  }
  beast::error_code ignored;
  conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn->socket.close(ignored);
  conn->ended = true;
  conn->deadline_timer.cancel();
  asio::post(self->strand, [self, conn] { self->connection_ended(conn); });
}

asio::awaitable<void> Server::Core::watch(std::shared_ptr<Connection> conn) {
  while (!conn->ended) {
    (void)co_await conn->deadline_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (conn->ended) {
      break;
    }
    if (conn->deadline <= std::chrono::steady_clock::now()) {
      // The phase ran out: the operation under way fails and the session ends.
      beast::error_code ignored;
      conn->socket.close(ignored);
      break;
    }
    if (conn->deadline_timer.expiry() != conn->deadline) {
      conn->deadline_timer.expires_at(conn->deadline);
    }
  }
}

}  // namespace http_server
