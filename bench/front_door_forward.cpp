// Forwarding through the gateway's front door in upstream mode against the same Beast upstream
// asked straight: requests/s of a small forwarded GET from 1 and 8 keep-alive clients (the
// target is at least 0.5 of the straight figure), then one 256 MiB answer streamed through the
// front door and straight, with its throughput ratio (target at least 0.5) and the growth of
// this process's peak resident memory while it streams (target below 16 MiB). Rounds alternate
// in the same run; each requests/s figure is the median round. The CPU time the front door's own
// threads spend per forwarded request is printed beside that of the upstream's threads per
// straight request: on a shared, loaded machine that ratio varies less than requests/s.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include "bench/loopback_load.hpp"
#include "http_server/server.hpp"
#include "local_gateway/front_door_drain.hpp"
#include "local_gateway/gateway.hpp"
#include "local_gateway/proxy.hpp"

namespace {

using namespace bench_loopback;

constexpr const char* kDeviceToken = "bench-device-token";
constexpr std::size_t kBigBytes = 256u * 1024 * 1024;
constexpr std::size_t kPiece = 1024 * 1024;
constexpr const char* kBigPath = "/api/bench/big";

// The upstream: a small JSON answer for every request, and kBigBytes for kBigPath written in
// 1 MiB pieces with a content-length.
asio::awaitable<void> upstream_session(asio::ip::tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const std::string piece(kPiece, 'x');
  for (;;) {
    bhttp::request<bhttp::string_body> request;
    auto [ec, n] =
        co_await bhttp::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) {
      co_return;
    }
    if (request.target() == kBigPath) {
      bhttp::response<bhttp::empty_body> head{bhttp::status::ok, request.version()};
      head.set(bhttp::field::content_type, "application/octet-stream");
      head.content_length(kBigBytes);
      head.keep_alive(false);
      bhttp::response_serializer<bhttp::empty_body> serializer{head};
      auto [hec, hn] = co_await bhttp::async_write_header(stream, serializer,
                                                          asio::as_tuple(asio::use_awaitable));
      (void)hn;
      for (std::size_t sent = 0; !hec && sent < kBigBytes; sent += kPiece) {
        auto [wec, wn] = co_await asio::async_write(stream.socket(), asio::buffer(piece),
                                                    asio::as_tuple(asio::use_awaitable));
        (void)wn;
        if (wec) {
          co_return;
        }
      }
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

using BeastUpstream = BeastServer<&upstream_session>;

// The front door in upstream mode on its own io_context, as the gateway mode runs it.
class ForwardingDoor {
public:
  explicit ForwardingDoor(unsigned short upstream_port) {
    local_gateway::GatewayOptions options;
    options.identity.session = kDeviceToken;
    auto upstream =
        local_gateway::proxy::Upstream::parse("http://127.0.0.1:" + std::to_string(upstream_port));
    if (!upstream) {
      std::fprintf(stderr, "bad upstream: %s\n", upstream.error().c_str());
      std::abort();
    }
    options.upstream = std::move(*upstream);
    gateway_ = std::make_shared<local_gateway::Gateway>(std::move(options));
    auto server = http_server::Server::bind(io_.get_executor(), "127.0.0.1", 0);
    if (!server) {
      std::fprintf(stderr, "cannot bind the front door: %s\n", server.error().detail.c_str());
      std::abort();
    }
    server_ = std::move(*server);
    const auto addr = server_->local_addr();
    port_ = static_cast<unsigned short>(std::stoi(addr->substr(addr->rfind(':') + 1)));
    gateway_->set_port(port_);
    const http_server::Handler handler =
        drain_.wrap(local_gateway::router(std::shared_ptr<const local_gateway::Gateway>(gateway_)));
    asio::co_spawn(io_, server_->run(handler, [this] { return drain_.shutdown_requested(); }),
                   asio::detached);
    for (int i = 0; i < kServerThreads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~ForwardingDoor() {
    io_.stop();
    threads_.clear();
  }
  unsigned short port() const { return port_; }

private:
  asio::io_context io_{kServerThreads};
  local_gateway::front_door_drain::Drain drain_;
  std::shared_ptr<local_gateway::Gateway> gateway_;
  std::unique_ptr<http_server::Server> server_;
  unsigned short port_ = 0;
  std::vector<std::jthread> threads_;
};

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

struct Streamed {
  std::size_t bytes = 0;
  double seconds = 0;
  long rss_growth_kib = 0;
};

// Reads the big answer from `port`, discarding it, and measures the peak memory growth.
Streamed stream_big(unsigned short port) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current size
  const long before = status_kib("VmRSS");
  Streamed out;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) {
    return out;
  }
  const auto start = Clock::now();
  bhttp::request<bhttp::empty_body> request{bhttp::verb::get, kBigPath, 11};
  request.set(bhttp::field::host, "127.0.0.1");
  request.set("x-device-token", kDeviceToken);
  bhttp::write(socket, request, ec);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(boost::none);
  bhttp::read_header(socket, buffer, parser, ec);
  std::vector<char> sink(256 * 1024);
  while (!ec && !parser.is_done()) {
    parser.get().body().data = sink.data();
    parser.get().body().size = sink.size();
    bhttp::read(socket, buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) {
      ec = {};
    }
    out.bytes += sink.size() - parser.get().body().size;
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.rss_growth_kib = status_kib("VmHWM") - before;
  return out;
}

void report_stream(const char* who, const Streamed& s) {
  std::printf("stream   %-8s %zu bytes  %7.1f MiB/s  peak RSS growth %ld KiB\n", who, s.bytes,
              s.seconds > 0 ? static_cast<double>(s.bytes) / (1024.0 * 1024.0) / s.seconds : 0.0,
              s.rss_growth_kib);
}

// This process's thread ids.
std::vector<int> thread_ids() {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    out.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The threads in `after` that are not in `before`.
std::vector<int> started_between(const std::vector<int>& before, const std::vector<int>& after) {
  std::vector<int> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(out));
  return out;
}

// User and system CPU seconds the threads have used so far.
double cpu_seconds(const std::vector<int>& threads) {
  double total = 0;
  for (const int id : threads) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
      continue;
    }
    // Fields after the name start at the third; utime and stime are the 14th and 15th.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index >= 14) {
        ticks += std::stol(field);
      }
    }
    total += static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return total;
}

// A round's requests, from its rate over the round's duration.
double round_requests(const Result& r) {
  return r.rps * std::chrono::duration<double>(kRoundDuration).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto before_upstream = thread_ids();
  BeastUpstream upstream;
  const auto before_door = thread_ids();
  ForwardingDoor door(upstream.port());
  const auto upstream_threads = started_between(before_upstream, before_door);
  const auto door_threads = started_between(before_door, thread_ids());
  const Target door_target{"127.0.0.1", door.port(), {{"x-device-token", kDeviceToken}}};
  const Target straight_target{"127.0.0.1", upstream.port(), {{"x-device-token", kDeviceToken}}};
  const Load forwarded{bhttp::verb::get, "/api/bench/echo", ""};
  for (int clients : {1, 8}) {
    std::vector<Result> door_rounds;
    std::vector<Result> straight_rounds;
    double door_cpu = 0;
    double door_requests = 0;
    double straight_cpu = 0;
    double straight_requests = 0;
    for (int round = 0; round < kRounds; ++round) {
      const double door_start = cpu_seconds(door_threads);
      door_rounds.push_back(drive(door_target, forwarded, clients));
      door_cpu += cpu_seconds(door_threads) - door_start;
      door_requests += round_requests(door_rounds.back());
      const double straight_start = cpu_seconds(upstream_threads);
      straight_rounds.push_back(drive(straight_target, forwarded, clients));
      straight_cpu += cpu_seconds(upstream_threads) - straight_start;
      straight_requests += round_requests(straight_rounds.back());
    }
    if (door_requests > 0 && straight_requests > 0) {
      std::printf("cpu      clients=%-3d door %7.1f us/request  beast %7.1f us/request  ratio %.2f\n",
                  clients, door_cpu / door_requests * 1e6, straight_cpu / straight_requests * 1e6,
                  (door_cpu / door_requests) / (straight_cpu / straight_requests));
    }
    report("forward", clients, median(door_rounds), median(straight_rounds), "door");
  }
  const Streamed through = stream_big(door.port());
  const Streamed straight = stream_big(upstream.port());
  report_stream("door", through);
  report_stream("beast", straight);
  std::printf("stream   ratio    %.2f\n", through.seconds > 0 && straight.seconds > 0
                                              ? straight.seconds / through.seconds
                                              : 0.0);
  return 0;
}
