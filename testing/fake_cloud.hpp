#pragma once
// A scripted loopback HTTP/1.1 server that stands in for the Cloud (or any HTTP peer) in tests:
// routes with answers, stalls, dropped connections, streamed answers and recorded requests,
// over plain TCP or TLS.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery_testing {

// Header fields in the order they were sent or are to be sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct FakeRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request target as sent, query included
  std::string path;    // the target without its query
  HeaderList headers;
  std::string body;

  // The first header of that name (compared without case), or empty when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  // Whether a header of that name was sent.
  [[nodiscard]] bool has_header(std::string_view name) const;
};

// One complete answer. Content-Length is set by the fake.
struct FakeResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  // An answer with Content-Type application/json.
  static FakeResponse json(int status, std::string body);
  // An answer with Content-Type text/plain.
  static FakeResponse text(int status, std::string body);
  // A JSON answer compressed as one gzip member, announced with `content_encoding` as written
  // (case and surrounding spaces kept, so readers' normalisation can be tested).
  static FakeResponse gzip_json(int status,
                                std::string_view body,
                                std::string content_encoding = "gzip");
  // A JSON answer announced as "deflate": zlib-wrapped data, or raw deflate data when `raw`.
  static FakeResponse deflate_json(int status, std::string_view body, bool raw = false);
  // A JSON answer whose body starts with the UTF-8 byte-order mark.
  static FakeResponse bom_json(int status, std::string_view body);
};

// `text` compressed as one gzip member; members may be concatenated.
[[nodiscard]] std::string gzip_bytes(std::string_view text);
// `text` compressed as zlib-wrapped deflate data, or raw deflate data when `raw`.
[[nodiscard]] std::string deflate_bytes(std::string_view text, bool raw = false);

// Which requests a route takes: a method ("" takes any) and an exact path, or a path prefix.
// The query of the target is not part of the path.
struct RouteKey {
  std::string method;
  std::string path;
  bool prefix = false;
};

// Exact-path route key.
inline RouteKey exact(std::string method, std::string path) {
  return RouteKey{std::move(method), std::move(path), false};
}
// Path-prefix route key.
inline RouteKey prefix(std::string method, std::string path_prefix) {
  return RouteKey{std::move(method), std::move(path_prefix), true};
}

// Sends the body of a streamed answer in pieces (chunked transfer encoding); each piece is
// flushed to the socket before write returns. Used only on the connection's thread.
class StreamWriter {
public:
  virtual ~StreamWriter() = default;
  // Sends one piece (an empty piece is skipped). Returns false when the peer is gone or the
  // fake is stopping; the handler should then return.
  virtual bool write(std::string_view piece) = 0;
  // True once the fake is stopping; a handler that waits for the test should poll this.
  [[nodiscard]] virtual bool stopping() const = 0;
  // Waits `duration` (between pieces, say), ending early when the fake stops. Returns false
  // when it is stopping.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
  // Ends the answer without its last chunk: the connection closes mid-body, as a peer that
  // broke off would. Nothing more is written.
  virtual void abort() = 0;
  // Waits, writing nothing, until the client closes its side of the connection, the fake stops
  // or `limit` passes; returns the moment the hang-up was seen, or none.
  virtual std::optional<std::chrono::steady_clock::time_point> wait_for_hangup(
      std::chrono::milliseconds limit) = 0;
};

// Computes an answer from the request. Runs on the connection's own thread.
using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;
// Writes a streamed body. Runs on the connection's own thread; the connection ends after it.
using FakeStreamHandler = std::function<void(const FakeRequest&, StreamWriter&)>;

// TLS for the fake: its certificate chain and key (see testing/test_ca.hpp).
struct FakeCloudTls {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

struct FakeCloudOptions {
  // When set, every connection is TLS with this certificate.
  std::optional<FakeCloudTls> tls;
};

// The server. It listens on 127.0.0.1 at a port chosen by the OS from construction until
// stop() or destruction. Internally locked: routes may be added and requests read from any
// thread while it serves. Each connection runs on a thread of its own, so a stalled or
// streaming route does not hold up the others. The newest matching route wins; a request
// no route takes gets 404 with a JSON body.
class FakeCloud {
public:
  // Starts listening and serving plain HTTP. Aborts the test (throws) when it cannot bind.
  FakeCloud();
  // The same with options (TLS). Also throws when the certificate cannot be loaded.
  explicit FakeCloud(const FakeCloudOptions& options);
  // Stops (see stop()).
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // The port it listens on.
  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" ("https://..." in TLS mode).
  [[nodiscard]] std::string base_url() const;

  // Answers matching requests with a fixed answer.
  void answer(RouteKey key, FakeResponse response);
  // Answers matching requests with what the handler returns.
  void handle(RouteKey key, FakeHandler handler);
  // Answers matching requests with a streamed body: status and headers first (chunked), then
  // whatever the handler writes.
  void stream(RouteKey key, int status, HeaderList headers, FakeStreamHandler handler);
  // Holds matching connections without answering until the fake stops or, when given, the
  // time has passed; then closes them.
  void stall(RouteKey key, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Closes matching connections right after reading the request, without any answer.
  void close_without_answer(RouteKey key);

  // Every request received so far (unmatched, stalled and dropped ones too), in arrival order.
  [[nodiscard]] std::vector<FakeRequest> requests() const;
  // The received requests whose path equals `path`.
  [[nodiscard]] std::vector<FakeRequest> requests_to(std::string_view path) const;
  // Waits until at least `count` requests were received or the time has passed; returns
  // whether the count was reached.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

  // Stops listening, ends stalled and open connections and joins every thread. Idempotent.
  // A stream handler that never checks its writer keeps stop() waiting.
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orrery_testing
