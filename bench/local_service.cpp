// Request path of the local service: GET /v1/status and a small POST /v1/fs/read over loopback,
// keep-alive, from 1, 8 and 64 client threads at once. The reference is a trivial Beast server
// built here that answers every request with a fixed small JSON body on the same number of
// threads, which is the cost of HTTP over loopback alone. The service and the reference are
// driven in alternating rounds and each figure is the median round, so that load from outside
// the benchmark shifts both alike. Prints, for each case, the service's and the reference's
// requests/s with p50 and p99 latency, then a line with the service's share of the reference.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "client_access/device.hpp"
#include "client_access/service.hpp"
#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/serve.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kServerThreads = 4;
constexpr auto kRoundDuration = std::chrono::milliseconds(1000);
constexpr int kRounds = 3;

struct Target {
  std::string host;
  unsigned short port = 0;
  std::string token;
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
void client_loop(const Target& target,
                 const Load& load,
                 Clock::time_point deadline,
                 std::vector<double>& latencies,
                 std::size_t& errors) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address(target.host), target.port), ec);
  if (ec) {
    ++errors;
    return;
  }
  socket.set_option(tcp::no_delay(true), ec);
  bhttp::request<bhttp::string_body> request{load.method, load.path, 11};
  request.set(bhttp::field::host, "127.0.0.1");
  request.set(bhttp::field::authorization, "Bearer " + target.token);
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

Result drive(const Target& target, const Load& load, int clients) {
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

// The reference: answers every request with the same small JSON body.
class EchoServer {
public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < kServerThreads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~EchoServer() { io_.stop(); }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_),
                                                          asio::as_tuple(asio::use_awaitable));
      if (ec) {
        co_return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, session(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> session(tcp::socket socket) {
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

  asio::io_context io_{kServerThreads};
  tcp::acceptor acceptor_;
  std::vector<std::jthread> threads_;
};

// The real service on a temporary home, stopped at destruction.
class Service {
public:
  Service() {
    root_ = fs::temp_directory_path() / fmt::format("orrery-bench-service-{}", ::getpid());
    fs::create_directories(root_ / "ws");
    std::ofstream(root_ / "ws" / "small.txt") << std::string(512, 'x');
    local_runtime::config::ClientConfig config;
    config.workspace_root = root_ / "ws";
    auto runtime = orrery_client::http::make_service_runtime(config);
    auto device = client_access::device::DeviceIdentity::load_or_create(root_ / "home",
                                                                        base::system_random());
    if (!runtime || !device) {
      std::fprintf(stderr, "cannot build the service\n");
      std::abort();
    }
    files_ = client_access::service::RuntimeFiles::for_home(root_ / "home");
    done_ = std::async(std::launch::async, [this, runtime = *runtime, device = *device] {
      return orrery_client::http::serve(runtime, {"127.0.0.1", 0}, device, files_, root_ / "home");
    });
    while (!files_.read_record()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto record = *files_.read_record();
    target_.host = "127.0.0.1";
    target_.port =
        static_cast<unsigned short>(std::stoi(record.bind.substr(record.bind.rfind(':') + 1)));
    target_.token = record.token;
  }
  ~Service() {
    stop();
    (void)done_.get();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const Target& target() const { return target_; }

private:
  // Sends one POST /v1/stop, however long connecting takes on a busy machine.
  void stop() const {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address(target_.host), target_.port), ec);
    bhttp::request<bhttp::string_body> request{bhttp::verb::post, "/v1/stop", 11};
    request.set(bhttp::field::host, "127.0.0.1");
    request.set(bhttp::field::authorization, "Bearer " + target_.token);
    request.set(bhttp::field::content_type, "application/json");
    request.body() = "{}";
    request.prepare_payload();
    if (!ec) {
      bhttp::write(socket, request, ec);
    }
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> response;
    if (!ec) {
      bhttp::read(socket, buffer, response, ec);
    }
    if (ec) {
      std::fprintf(stderr, "cannot stop the service: %s\n", ec.message().c_str());
      std::abort();
    }
  }

  fs::path root_;
  client_access::service::RuntimeFiles files_;
  std::future<std::expected<void, std::string>> done_;
  Target target_;
};

// The round with the median throughput; its errors are the most any round had.
Result median(std::vector<Result> rounds) {
  std::sort(rounds.begin(), rounds.end(),
            [](const Result& a, const Result& b) { return a.rps < b.rps; });
  Result out = rounds[rounds.size() / 2];
  for (const auto& round : rounds) {
    out.errors = std::max(out.errors, round.errors);
  }
  return out;
}

void report(const char* name, int clients, const Result& service, const Result& echo) {
  const auto line = [&](const char* who, const Result& r) {
    std::printf("%-8s clients=%-3d %-8s %9.0f req/s  p50 %6.0f us  p99 %6.0f us%s\n", name, clients,
                who, r.rps, r.p50_us, r.p99_us, r.errors > 0 ? "  (errors)" : "");
  };
  line("service", service);
  line("beast", echo);
  std::printf("%-8s clients=%-3d ratio    %.2f\n", name, clients,
              echo.rps > 0 ? service.rps / echo.rps : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Service service;
  EchoServer echo;
  const Target echo_target{"127.0.0.1", echo.port(), "unused"};
  const Load status{bhttp::verb::get, "/v1/status", ""};
  const Load read{bhttp::verb::post, "/v1/fs/read", R"({"path":"small.txt"})"};
  struct Case {
    const char* name;
    const Load* load;
  };
  for (int clients : {1, 8, 64}) {
    for (const Case& c : {Case{"status", &status}, Case{"fs read", &read}}) {
      std::vector<Result> service_rounds;
      std::vector<Result> echo_rounds;
      for (int round = 0; round < kRounds; ++round) {
        service_rounds.push_back(drive(service.target(), *c.load, clients));
        echo_rounds.push_back(drive(echo_target, *c.load, clients));
      }
      report(c.name, clients, median(service_rounds), median(echo_rounds));
    }
  }
  return 0;
}
