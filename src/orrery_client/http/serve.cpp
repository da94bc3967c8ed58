#include "orrery_client/http/serve.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "client_access/service.hpp"
#include "http_server/descriptor_limit.hpp"
#include "http_server/server.hpp"
#include "orrery_client/http/live_device.hpp"
#include "orrery_client/http/router.hpp"
#include "orrery_client/http/server.hpp"
#include "orrery_client/http/shutdown.hpp"

namespace orrery_client::http {

namespace asio = boost::asio;

namespace {

constexpr unsigned kMaxServiceThreads = 4;

bool loopback(const std::string& ip) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(ip, ec);
  if (ec) {
    return false;
  }
  if (address.is_v4()) {
    return (address.to_v4().to_uint() >> 24) == 127;
  }
  return address.to_v6() == asio::ip::address_v6::loopback();
}

// Removes the runtime files at the end of this serve, unless they now name another process: a
// second serve of the home that started at the same moment has published its own record over
// ours, and removing it would hide that serve from every client.
void clear_own_runtime_files(const client_access::service::RuntimeFiles& files, std::uint32_t pid) {
  const auto published_pid = files.read_pid();
  const auto record = files.read_record();
  if ((published_pid && *published_pid != pid) || (record && record->pid != pid)) {
    return;
  }
  files.clear();
}

std::string executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

std::string ListenAddress::to_string() const {
  if (ip.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", ip, port);
  }
  return fmt::format("{}:{}", ip, port);
}

std::expected<ListenAddress, std::string> parse_listen(std::string_view text) {
  // The same rule as init and configuration edits apply before they save a listen address, so
  // that whatever they accept, serve can bind.
  const auto address = client_access::service::parse_socket_address(text);
  if (!address) {
    return std::unexpected("invalid socket address syntax");
  }
  const std::size_t colon = address->rfind(':');
  std::string host = address->substr(0, colon);
  if (host.starts_with('[')) {
    host = host.substr(1, host.size() - 2);
  }
  return ListenAddress{host, static_cast<std::uint16_t>(std::stoul(address->substr(colon + 1)))};
}

std::expected<void, std::string> serve(std::shared_ptr<ServiceRuntime> runtime,
                                       const ListenAddress& listen,
                                       client_access::device::DeviceIdentity device,
                                       const client_access::service::RuntimeFiles& files,
                                       const std::filesystem::path& home) {
  if (!loopback(listen.ip)) {
    return std::unexpected(fmt::format(fmt::runtime(kRefuseBindFormat), listen.to_string()));
  }
  // Every client connection holds a descriptor: serve up to the hard limit rather than the
  // conventional soft limit. A failure leaves the limit as it was, which still serves.
  (void)http_server::raise_descriptor_limit();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxServiceThreads);
  asio::io_context io(static_cast<int>(threads));
  // The signal handlers are in place before anyone can connect (see serve_shutdown).
  boost::system::error_code signal_error;
  auto signals = std::make_shared<asio::signal_set>(io);
  signals->add(SIGINT, signal_error);
  if (!signal_error) {
    signals->add(SIGTERM, signal_error);
  }
  if (signal_error) {
    return std::unexpected(fmt::format("signals: {}", signal_error.message()));
  }
  auto server =
      http_server::Server::bind(io.get_executor(), listen.ip, listen.port, service_settings());
  if (!server) {
    return std::unexpected(fmt::format("bind {}: {}", listen.to_string(), server.error().detail));
  }
  auto bound = (*server)->local_addr();
  if (!bound) {
    return std::unexpected(fmt::format("local addr: {}", bound.error().detail));
  }

  AppState state;
  state.home = home;
  state.token = base::uuid_v4(base::system_random());
  state.device = std::move(device);
  state.listen = runtime->config().listen;
  state.addr = *bound;
  state.runtime = runtime;
  state.device_file = std::make_shared<const LiveDeviceFile>(
      home / client_access::device::kDeviceFile, base::system_clock());
  state.pid = static_cast<std::uint32_t>(::getpid());

  client_access::service::ServiceRecord record;
  record.pid = state.pid;
  record.bind = state.addr;
  record.token = state.token;
  record.home = home.string();
  record.exe = executable_path();
  if (auto written = files.write_record(record); !written) {
    return std::unexpected(fmt::format("runtime files: {}", written.error()));
  }

  auto router = std::make_shared<const Router>(main_routes());
  std::fprintf(stderr, "%s", fmt::format(fmt::runtime(kListeningFormat), state.addr).c_str());
  std::fflush(stderr);

  StopFlag stop = state.stop;
  // The main task and its shutdown wait share one strand, so the signal and stop-flag waits
  // never run at once.
  auto done = asio::co_spawn(
      asio::make_strand(io),
      (*server)->run(service_handler(router, std::make_shared<const AppState>(state)),
                     [stop, runtime, signals]() { return serve_shutdown(stop, runtime, signals); }),
      asio::use_future);
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < threads; ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  // Runs until the server has drained; the other threads leave once it stops.
  std::thread main_waiter([&io, &done] {
    done.wait();
    io.stop();
  });
  io.run();
  main_waiter.join();
  workers.clear();
  try {
    done.get();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("server: {}", e.what()));
  }
  clear_own_runtime_files(files, state.pid);
  return {};
}

}  // namespace orrery_client::http
