#include "orrery_client/worker/codex_app_server.hpp"

#include "process_exec/piped_child.hpp"

namespace orrery_client::worker::codex_app_server {

std::expected<Pipes, std::string> pipes(process_exec::PipedChild& child) {
  std::shared_ptr<boost::asio::posix::stream_descriptor> writer(child.take_stdin().release());
  if (!writer) {
    return std::unexpected(std::string(kStdinNotCaptured));
  }
  std::shared_ptr<boost::asio::posix::stream_descriptor> reader(child.take_stdout().release());
  if (!reader) {
    return std::unexpected(std::string(kStdoutNotCaptured));
  }
  return Pipes{std::move(reader), std::move(writer)};
}

}  // namespace orrery_client::worker::codex_app_server
