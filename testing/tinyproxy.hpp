#pragma once
// A real HTTP proxy for tests of the proxy route: tinyproxy, started through process_exec on
// 127.0.0.1 at a free port, allowing GET and CONNECT to any port of any host, optionally only
// to clients that send Basic proxy credentials.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orrery_testing {

// One running tinyproxy. Its configuration and log live in the folder given to start; the
// process is stopped and reaped by stop() or destruction. Confined to the test's thread.
// The one user whose Basic credentials the proxy asks for (407 without them). Plain words only:
// they go into tinyproxy's configuration file as they are.
struct ProxyUser {
  std::string name;
  std::string password;
};

class Tinyproxy {
public:
  // Starts tinyproxy with its files in `dir` and waits until it accepts connections. Throws
  // std::runtime_error when it cannot be started or does not listen within a few seconds.
  // With `user`, every request must carry that user's Basic proxy credentials.
  explicit Tinyproxy(const std::filesystem::path& dir, std::optional<ProxyUser> user = std::nullopt);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  [[nodiscard]] std::string url() const;
  // What tinyproxy logged so far (connections it made, refusals).
  [[nodiscard]] std::string log() const;
  // Stops the proxy and reaps it; afterwards nothing listens on its port. Idempotent.
  void stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  std::filesystem::path log_file_;
};

}  // namespace orrery_testing
