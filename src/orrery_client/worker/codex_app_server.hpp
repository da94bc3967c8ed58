#pragma once
// The Codex app-server client as the provider lane drives it: the client's pipes and the port
// through which the Codex drivers run one instruction's conversation.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "orrery_client/worker/provider.hpp"

namespace process_exec {
class PipedChild;
}

namespace orrery_client::worker::codex_app_server {

inline constexpr std::string_view kStdinNotCaptured = "codex app-server stdin was not captured";
inline constexpr std::string_view kStdoutNotCaptured = "codex app-server stdout was not captured";

// The thread of an instruction, or a control request acting on a recorded thread.
struct Request {
  std::optional<std::string> control;  // the control's name, for a control request
  nlohmann::json recorded_thread;      // the recorded thread (may be falsy)
  nlohmann::json params;               // the rest of the request as the driver reads it
};

// What a successful conversation gives.
struct Outcome {
  std::string answer;
  std::optional<std::string> model;
  nlohmann::json receipt;
  std::optional<std::string> source;
};

// A failed conversation: its text and code.
struct Fail {
  std::string text;
  std::string code;
};

// The client's ends of the app-server's pipes.
struct Pipes {
  std::shared_ptr<boost::asio::posix::stream_descriptor> reader;
  std::shared_ptr<boost::asio::posix::stream_descriptor> writer;
};

// Takes the pipes out of `child`. Errors: the two "was not captured" texts.
[[nodiscard]] std::expected<Pipes, std::string> pipes(process_exec::PipedChild& child);

// Runs the conversation of one instruction over `pipes`. Implemented by the Codex drivers; the
// lane may abandon the call at any await point (cancellation).
class Driver {
public:
  virtual ~Driver() = default;
  [[nodiscard]] virtual boost::asio::awaitable<std::expected<Outcome, Fail>> run(
      Pipes pipes,
      provider::BoundProvider bound,
      std::string model,
      std::string prompt,
      Request request) = 0;
};

}  // namespace orrery_client::worker::codex_app_server
