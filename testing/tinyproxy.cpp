#include "testing/tinyproxy.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "process_exec/command_session.hpp"
#include "testing/loopback_socket.hpp"

namespace orrery_testing {

namespace asio = boost::asio;

struct Tinyproxy::Impl {
  asio::io_context io;
  std::optional<process_exec::CommandSession> session;
  std::jthread runner;  // runs `io` until the session's tasks are done
};

Tinyproxy::Tinyproxy(const std::filesystem::path& dir, std::optional<ProxyUser> user)
    : impl_(std::make_unique<Impl>()) {
  port_ = unused_loopback_port();
  log_file_ = dir / "tinyproxy.log";
  const auto config = dir / "tinyproxy.conf";
  {
    // No ConnectPort line: CONNECT is allowed to every port, which the tests' fakes need.
    std::ofstream out(config);
    out << fmt::format(
        "Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 16\nAllow 127.0.0.1\n"
        "LogLevel Connect\nLogFile \"{}\"\n",
        port_, log_file_.string());
    if (user) {
      out << fmt::format("BasicAuth {} {}\n", user->name, user->password);
    }
  }
  process_exec::CommandSpec spec;
  spec.argv = {"tinyproxy", "-d", "-c", config.string()};
  spec.capture_limit = 64 * 1024;
  spec.capture_overflow = process_exec::CaptureOverflow::Drop;
  auto session = process_exec::CommandSession::spawn(impl_->io.get_executor(), std::move(spec));
  if (!session) {
    throw std::runtime_error("cannot start tinyproxy: " + session.error().message);
  }
  impl_->session.emplace(std::move(*session));
  impl_->runner = std::jthread([io = &impl_->io] { io->run(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!connect_loopback(port_).valid()) {
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string output = impl_->session->snapshot().stderr_data;
      stop();
      throw std::runtime_error("tinyproxy did not listen: " + output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Tinyproxy::~Tinyproxy() {
  stop();
}

std::string Tinyproxy::url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::string Tinyproxy::log() const {
  std::ifstream in(log_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Tinyproxy::stop() {
  if (!impl_->session) {
    return;
  }
  impl_->session->request_cancel();
  if (impl_->runner.joinable()) {
    impl_->runner.join();
  }
  // Dropping the handle reaps whatever of the group is left.
  impl_->session.reset();
}

}  // namespace orrery_testing
