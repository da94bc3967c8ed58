#include "testing/fake_cloud.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <zlib.h>

namespace orrery_testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

enum class RouteKind { Fixed, Handler, Stream, Stall, Close };

struct Route {
  RouteKey key;
  RouteKind kind = RouteKind::Fixed;
  FakeResponse response;
  FakeHandler handler;
  FakeStreamHandler stream_handler;
  int stream_status = 200;
  HeaderList stream_headers;
  std::optional<std::chrono::milliseconds> stall_limit;
};

bool matches(const RouteKey& key, const FakeRequest& request) {
  if (!key.method.empty() && key.method != request.method) {
    return false;
  }
  if (key.prefix) {
    return request.path.starts_with(key.path);
  }
  return request.path == key.path;
}

std::string json_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return {};
}

bool FakeRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

FakeResponse FakeResponse::json(int status, std::string body) {
  return FakeResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

FakeResponse FakeResponse::text(int status, std::string body) {
  return FakeResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

namespace {

// Compresses `text` with zlib's deflate and `window_bits` (negative: raw, +16: gzip).
std::string compress_with(std::string_view text, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("deflate did not finish");
  }
  return out;
}

}  // namespace

std::string gzip_bytes(std::string_view text) {
  return compress_with(text, 16 + MAX_WBITS);
}

std::string deflate_bytes(std::string_view text, bool raw) {
  return compress_with(text, raw ? -MAX_WBITS : MAX_WBITS);
}

FakeResponse FakeResponse::gzip_json(int status,
                                     std::string_view body,
                                     std::string content_encoding) {
  FakeResponse response = json(status, gzip_bytes(body));
  response.headers.emplace_back("Content-Encoding", std::move(content_encoding));
  return response;
}

FakeResponse FakeResponse::deflate_json(int status, std::string_view body, bool raw) {
  FakeResponse response = json(status, deflate_bytes(body, raw));
  response.headers.emplace_back("Content-Encoding", "deflate");
  return response;
}

FakeResponse FakeResponse::bom_json(int status, std::string_view body) {
  return json(status, "\xEF\xBB\xBF" + std::string(body));
}

struct FakeCloud::Impl {
  asio::io_context io;  // owns the sockets' service; never run (all I/O is synchronous)
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::optional<asio::ssl::context> tls;  // set in TLS mode; read-only once serving
  std::thread accept_thread;

  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  std::vector<FakeRequest> received;
  std::set<int> open_fds;
  std::list<std::thread> connections;
  bool stopping = false;

  void accept_loop();
  void serve(tcp::socket socket);
  template <typename Stream>
  bool serve_one(Stream& stream, beast::flat_buffer& buffer);
  std::optional<Route> find_route(const FakeRequest& request);
  template <typename Stream>
  void stream_answer(Stream& stream, const Route& route, const FakeRequest& request);
};

void FakeCloud::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = acceptor.accept(ec);
    std::unique_lock lock(mu);
    if (stopping) {
      return;
    }
    if (ec) {
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    open_fds.insert(socket.native_handle());
    connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

void FakeCloud::Impl::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  if (tls) {
    asio::ssl::stream<tcp::socket&> stream(socket, *tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    while (!ec && serve_one(stream, buffer)) {
    }
  } else {
    while (serve_one(socket, buffer)) {
    }
  }
  std::lock_guard lock(mu);
  open_fds.erase(socket.native_handle());
  boost::system::error_code ec;
  socket.close(ec);
}

std::optional<Route> FakeCloud::Impl::find_route(const FakeRequest& request) {
  std::lock_guard lock(mu);
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    if (matches(it->key, request)) {
      return *it;
    }
  }
  return std::nullopt;
}

// Reads and answers one request; returns whether the connection stays open for another.
template <typename Stream>
bool FakeCloud::Impl::serve_one(Stream& socket, beast::flat_buffer& buffer) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(std::uint64_t{1} << 30);
  boost::system::error_code ec;
  http::read(socket, buffer, parser, ec);
  if (ec) {
    return false;
  }
  const auto& message = parser.get();
  FakeRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.path = request.target.substr(0, request.target.find('?'));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = message.body();
  const bool keep_alive = message.keep_alive();
  {
    std::lock_guard lock(mu);
    received.push_back(request);
  }
  changed.notify_all();

  std::optional<Route> route = find_route(request);
  FakeResponse response;
  if (!route) {
    response = FakeResponse::json(
        404, fmt::format(R"({{"error":"not_found","message":"no route for {} {}"}})",
                         json_escape(request.method), json_escape(request.path)));
  } else {
    switch (route->kind) {
      case RouteKind::Close:
        return false;
      case RouteKind::Stall: {
        std::unique_lock lock(mu);
        if (route->stall_limit) {
          changed.wait_for(lock, *route->stall_limit, [&] { return stopping; });
        } else {
          changed.wait(lock, [&] { return stopping; });
        }
        return false;
      }
      case RouteKind::Stream:
        stream_answer(socket, *route, request);
        return false;
      case RouteKind::Fixed:
        response = route->response;
        break;
      case RouteKind::Handler:
        try {
          response = route->handler(request);
        } catch (const std::exception& e) {
          response = FakeResponse::text(500, fmt::format("handler failed: {}", e.what()));
        }
        break;
    }
  }
  http::response<http::string_body> out;
  out.version(11);
  out.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers) {
    out.insert(name, value);
  }
  out.body() = std::move(response.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  http::write(socket, out, ec);
  return !ec && keep_alive;
}

namespace {

template <typename Stream>
class ChunkWriter final : public StreamWriter {
public:
  ChunkWriter(Stream& socket,
              std::mutex& mu,
              std::condition_variable& changed,
              const bool& stopping)
      : socket_(socket), mu_(mu), changed_(changed), stopping_(stopping) {}

  bool write(std::string_view piece) override {
    if (failed_ || aborted_ || stopping()) {
      return false;
    }
    if (piece.empty()) {
      return true;
    }
    std::string framed = fmt::format("{:x}\r\n", piece.size());
    framed.append(piece);
    framed.append("\r\n");
    return send(framed);
  }

  [[nodiscard]] bool stopping() const override {
    std::lock_guard lock(mu_);
    return stopping_;
  }

  bool pause(std::chrono::milliseconds duration) override {
    std::unique_lock lock(mu_);
    return !changed_.wait_for(lock, duration, [&] { return stopping_; });
  }

  void abort() override {
    aborted_ = true;
    boost::system::error_code ec;
    beast::get_lowest_layer(socket_).shutdown(tcp::socket::shutdown_both, ec);
  }

  std::optional<std::chrono::steady_clock::time_point> wait_for_hangup(
      std::chrono::milliseconds limit) override {
    const int fd = beast::get_lowest_layer(socket_).native_handle();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Short slices, so a stopping fake is noticed too.
    while (!stopping()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
      if (ready > 0) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
          return std::chrono::steady_clock::now();
        }
        if (n > 0) {
          // The client sent more bytes; drop them and keep waiting.
          (void)::recv(fd, &byte, 1, MSG_DONTWAIT);
        }
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] bool aborted() const { return aborted_; }

  bool send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    failed_ = failed_ || static_cast<bool>(ec);
    return !failed_;
  }

private:
  Stream& socket_;
  std::mutex& mu_;
  std::condition_variable& changed_;
  const bool& stopping_;  // guarded by mu_
  bool failed_ = false;
  bool aborted_ = false;
};

}  // namespace

template <typename Stream>
void FakeCloud::Impl::stream_answer(Stream& socket,
                                    const Route& route,
                                    const FakeRequest& request) {
  ChunkWriter<Stream> writer(socket, mu, changed, stopping);
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\n", route.stream_status,
      std::string(http::obsolete_reason(static_cast<http::status>(route.stream_status))));
  for (const auto& [name, value] : route.stream_headers) {
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (!writer.send(head)) {
    return;
  }
  try {
    route.stream_handler(request, writer);
  } catch (const std::exception&) {
    // The test's handler failed; end the body so the client sees a complete answer.
  }
  if (!writer.stopping() && !writer.aborted()) {
    writer.send("0\r\n\r\n");
  }
}

FakeCloud::FakeCloud() : FakeCloud(FakeCloudOptions{}) {}

FakeCloud::FakeCloud(const FakeCloudOptions& options) : impl_(std::make_unique<Impl>()) {
  boost::system::error_code ec;
  if (options.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(options.tls->cert_file.string(), ec);
    if (!ec) {
      impl_->tls->use_private_key_file(options.tls->key_file.string(), asio::ssl::context::pem, ec);
    }
    if (ec) {
      throw std::runtime_error(
          fmt::format("FakeCloud cannot load its certificate: {}", ec.message()));
    }
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    impl_->acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw std::runtime_error(fmt::format("FakeCloud cannot listen: {}", ec.message()));
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeCloud::~FakeCloud() {
  stop();
}

std::uint16_t FakeCloud::port() const {
  return impl_->port;
}

std::string FakeCloud::base_url() const {
  return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", port());
}

void FakeCloud::answer(RouteKey key, FakeResponse response) {
  Route route{std::move(key), RouteKind::Fixed};
  route.response = std::move(response);
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(route));
}

void FakeCloud::handle(RouteKey key, FakeHandler handler) {
  Route route{std::move(key), RouteKind::Handler};
  route.handler = std::move(handler);
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(route));
}

void FakeCloud::stream(RouteKey key, int status, HeaderList headers, FakeStreamHandler handler) {
  Route route{std::move(key), RouteKind::Stream};
  route.stream_status = status;
  route.stream_headers = std::move(headers);
  route.stream_handler = std::move(handler);
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(route));
}

void FakeCloud::stall(RouteKey key, std::optional<std::chrono::milliseconds> limit) {
  Route route{std::move(key), RouteKind::Stall};
  route.stall_limit = limit;
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(std::move(route));
}

void FakeCloud::close_without_answer(RouteKey key) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back(Route{std::move(key), RouteKind::Close});
}

std::vector<FakeRequest> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::vector<FakeRequest> FakeCloud::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<FakeRequest> out;
  for (const auto& r : impl_->received) {
    if (r.path == path) {
      out.push_back(r);
    }
  }
  return out;
}

bool FakeCloud::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

void FakeCloud::stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) {
      return;
    }
    impl_->stopping = true;
    // Wakes the blocked accept (Linux ends accept on a shut-down listening socket).
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  }
  impl_->changed.notify_all();
  impl_->accept_thread.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  std::list<std::thread> connections;
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->open_fds) {
      ::shutdown(fd, SHUT_RDWR);
    }
    connections = std::move(impl_->connections);
  }
  impl_->changed.notify_all();
  for (auto& t : connections) {
    t.join();
  }
}

}  // namespace orrery_testing
