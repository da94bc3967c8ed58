// Request path of the local service: GET /v1/status and a small POST /v1/fs/read over loopback,
// keep-alive, from 1, 8 and 64 client threads at once. The reference is the trivial Beast server
// of bench/loopback_load.hpp that answers every request with a fixed small JSON body on the same number of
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
#include "bench/loopback_load.hpp"
#include "client_access/device.hpp"
#include "client_access/service.hpp"
#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/serve.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench_loopback;
using tcp = asio::ip::tcp;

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
    token_ = record.token;
    target_.headers = {{"authorization", "Bearer " + token_}};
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
    request.set(bhttp::field::authorization, "Bearer " + token_);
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
  std::string token_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Service service;
  EchoServer echo;
  const Target echo_target{"127.0.0.1", echo.port(), {}};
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
