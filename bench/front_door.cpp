// Request path of the gateway's loopback front door: GET /api/health (public) and GET
// /api/local/capability-verification (an inline route behind the device token), keep-alive, from
// 1 and 8 client threads, served by the loopback HTTP server with the drain's layers around the
// router as the gateway mode runs it. The reference is the trivial Beast server of
// bench/loopback_load.hpp on the same number of threads, driven in alternating rounds in the
// same run; each figure is the median round. Prints requests/s with p50 and p99 latency for
// both, then the front door's share of the reference (the target is at least 0.6 at 8 clients).

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>

#include "bench/loopback_load.hpp"
#include "http_server/server.hpp"
#include "local_gateway/front_door_drain.hpp"
#include "local_gateway/gateway.hpp"

namespace {

using namespace bench_loopback;

constexpr const char* kDeviceToken = "bench-device-token";

// The front door on its own io_context with kServerThreads threads, stopped at destruction.
class FrontDoor {
public:
  FrontDoor() {
    local_gateway::GatewayOptions options;
    options.identity.session = kDeviceToken;
    auto gateway = std::make_shared<local_gateway::Gateway>(std::move(options));
    auto server = http_server::Server::bind(io_.get_executor(), "127.0.0.1", 0);
    if (!server) {
      std::fprintf(stderr, "cannot bind the front door: %s\n", server.error().detail.c_str());
      std::abort();
    }
    server_ = std::move(*server);
    const auto addr = server_->local_addr();
    port_ = static_cast<unsigned short>(std::stoi(addr->substr(addr->rfind(':') + 1)));
    gateway->set_port(port_);
    const http_server::Handler handler =
        drain_.wrap(local_gateway::router(std::shared_ptr<const local_gateway::Gateway>(gateway)));
    asio::co_spawn(io_, server_->run(handler, [this] { return drain_.shutdown_requested(); }),
                   asio::detached);
    for (int i = 0; i < kServerThreads; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  ~FrontDoor() { io_.stop(); }
  unsigned short port() const { return port_; }

private:
  asio::io_context io_{kServerThreads};
  local_gateway::front_door_drain::Drain drain_;
  std::unique_ptr<http_server::Server> server_;
  unsigned short port_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FrontDoor door;
  EchoServer echo;
  const Target door_target{"127.0.0.1", door.port(), {{"x-device-token", kDeviceToken}}};
  const Target echo_target{"127.0.0.1", echo.port(), {{"x-device-token", kDeviceToken}}};
  const Load health{bhttp::verb::get, "/api/health", ""};
  const Load inline_route{bhttp::verb::get, "/api/local/capability-verification", ""};
  struct Case {
    const char* name;
    const Load* load;
  };
  for (int clients : {1, 8}) {
    for (const Case& c : {Case{"health", &health}, Case{"inline", &inline_route}}) {
      std::vector<Result> door_rounds;
      std::vector<Result> echo_rounds;
      for (int round = 0; round < kRounds; ++round) {
        door_rounds.push_back(drive(door_target, *c.load, clients));
        echo_rounds.push_back(drive(echo_target, *c.load, clients));
      }
      report(c.name, clients, median(door_rounds), median(echo_rounds), "door");
    }
  }
  return 0;
}
