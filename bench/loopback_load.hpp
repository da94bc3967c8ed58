#pragma once
// What the loopback HTTP benchmarks share: keep-alive client threads sending one request back to
// back for a round, the trivial Beast reference server that answers every request with a fixed
// small JSON body (the cost of HTTP over loopback alone), the median round and the report lines.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace bench_loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr int kServerThreads = 4;
constexpr auto kRoundDuration = std::chrono::milliseconds(1000);
constexpr int kRounds = 3;

struct Target {
  std::string host;
  unsigned short port = 0;
  // Sent on every request (credentials).
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Load {
  bhttp::verb method;
  std::string path;
  std::string body;
};

struct Result {
  double rps = 0;
  double p50_us = 0;
  double p99_us = 0;
  std::size_t errors = 0;
};

// One client thread: a keep-alive connection sending requests back to back until the deadline.
inline void client_loop(const Target& target,
                 const Load& load,
                 Clock::time_point deadline,
                 std::vector<double>& latencies,
                 std::size_t& errors) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address(target.host), target.port), ec);
  if (ec) {
    ++errors;
    return;
  }
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  bhttp::request<bhttp::string_body> request{load.method, load.path, 11};
  request.set(bhttp::field::host, "127.0.0.1");
  for (const auto& [name, value] : target.headers) {
    request.set(name, value);
  }
  if (!load.body.empty()) {
    request.set(bhttp::field::content_type, "application/json");
    request.body() = load.body;
  }
  request.keep_alive(true);
  request.prepare_payload();
  beast::flat_buffer buffer;
  while (Clock::now() < deadline) {
    const auto start = Clock::now();
    bhttp::write(socket, request, ec);
    bhttp::response<bhttp::string_body> response;
    if (!ec) {
      bhttp::read(socket, buffer, response, ec);
    }
    if (ec || response.result_int() != 200) {
      ++errors;
      return;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

inline Result drive(const Target& target, const Load& load, int clients) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::size_t> errors(static_cast<std::size_t>(clients), 0);
  const auto start = Clock::now();
  const auto deadline = start + kRoundDuration;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        client_loop(target, load, deadline, latencies[static_cast<std::size_t>(i)],
                    errors[static_cast<std::size_t>(i)]);
      });
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  Result result;
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), latencies[static_cast<std::size_t>(i)].begin(),
               latencies[static_cast<std::size_t>(i)].end());
    result.errors += errors[static_cast<std::size_t>(i)];
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    result.rps = static_cast<double>(all.size()) / seconds;
    result.p50_us = all[all.size() / 2];
    result.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return result;
}

// Answers every request on one connection with the same small JSON body.
inline asio::awaitable<void> echo_session(asio::ip::tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> request;
    auto [ec, n] =
        co_await bhttp::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      co_return;
    }
    bhttp::response<bhttp::string_body> response{bhttp::status::ok, request.version()};
    response.set(bhttp::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = R"({"ok":true,"result":{"echo":true}})";
    response.prepare_payload();
    auto [wec, wn] =
        co_await bhttp::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec) {
      co_return;
    }
  }
}

// A Beast server on a loopback port with kServerThreads threads, stopped at destruction; each
// accepted connection is served by `Session`.
template <asio::awaitable<void> (*Session)(asio::ip::tcp::socket)>
class BeastServer {
public:
  BeastServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < kServerThreads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~BeastServer() { io_.stop(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_),
                                                          asio::as_tuple(asio::use_awaitable));
      if (ec) {
        co_return;
      }
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, Session(std::move(socket)), asio::detached);
    }
  }

  asio::io_context io_{kServerThreads};
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::jthread> threads_;
};

// The reference: answers every request with the same small JSON body.
using EchoServer = BeastServer<&echo_session>;

// The round with the median throughput; its errors are the most any round had.
inline Result median(std::vector<Result> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Result& a, const Result& b) { return a.rps < b.rps; });
  Result out = rounds[rounds.size() / 2];
  for (const auto& round : rounds) {
    out.errors = std::max(out.errors, round.errors);
  }
  return out;
}

// Prints `measured` (labelled `label`) and the reference, then the ratio of their requests/s.
inline void report(const char* name,
                   int clients,
                   const Result& service,
                   const Result& echo,
                   const char* label = "service") {
  const auto line = [&](const char* who, const Result& r) {
    std::printf("%-8s clients=%-3d %-8s %9.0f req/s  p50 %6.0f us  p99 %6.0f us%s\n", name, clients,
                who, r.rps, r.p50_us, r.p99_us, r.errors > 0 ? "  (errors)" : "");
  };
  line(label, service);
  line("beast", echo);
  std::printf("%-8s clients=%-3d ratio    %.2f\n", name, clients,
              echo.rps > 0 ? service.rps / echo.rps : 0.0);
  std::fflush(stdout);
}

}  // namespace bench_loopback
