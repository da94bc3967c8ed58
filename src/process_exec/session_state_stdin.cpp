// Standard input of a command session: writing bytes and closing it, over a pipe or the
// session's terminal, one writer at a time.

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "process_exec/session_state.hpp"

namespace process_exec {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kWriteZero = "failed to write whole buffer";

// Writes all bytes to the input; the caller holds the input lock.
asio::awaitable<std::expected<void, std::string>> write_all(CommandInput& input,
                                                            std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    std::size_t n = 0;
    if (auto* pipe = std::get_if<PipeInput>(&input)) {
      boost::system::error_code ec;
      n = co_await (*pipe)->async_write_some(
          asio::buffer(bytes.data() + written, bytes.size() - written),
          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        co_return std::unexpected(std::error_code(ec.value(), std::generic_category()).message());
      }
    } else {
      auto r = co_await std::get<std::shared_ptr<Terminal>>(input)->write(bytes.data() + written,
                                                                          bytes.size() - written);
      if (!r) {
        co_return std::unexpected(r.error().message());
      }
      n = *r;
    }
    if (n == 0) {
      co_return std::unexpected(std::string(kWriteZero));
    }
    written += n;
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, ExecError>> write_command_stdin(
    std::shared_ptr<SessionState> state, std::string bytes) {
  auto guard = co_await state->input_lock.acquire();
  if (!state->input) {
    co_return std::unexpected(make_exec_error(ExecErrorCode::StdinClosed));
  }
  auto written = co_await write_all(*state->input, bytes);
  if (!written) {
    co_return std::unexpected(make_exec_error(
        ExecErrorCode::Io, fmt::format("{}: {}", io_label::kWriteStdin, written.error())));
  }
  co_return std::expected<void, ExecError>{};  // flushing a pipe or terminal does nothing more
}

asio::awaitable<std::expected<void, ExecError>> close_command_stdin(
    std::shared_ptr<SessionState> state) {
  auto guard = co_await state->input_lock.acquire();
  if (state->input) {
    if (auto* terminal = std::get_if<std::shared_ptr<Terminal>>(&*state->input)) {
      auto key = (*terminal)->eof_key();
      if (!key) {
        co_return std::unexpected(std::move(key.error()));
      }
      // Twice: the first only ends a pending partial line; the second is then the end of file.
      const char keys[2] = {*key, *key};
      auto written = co_await write_all(*state->input, std::string_view(keys, 2));
      if (!written) {
        co_return std::unexpected(make_exec_error(
            ExecErrorCode::Io, fmt::format("{}: {}", io_label::kWritePtyEof, written.error())));
      }
    }
  }
  // Closing a pipe's write end gives the child end of file; a terminal reference is only
  // dropped, the terminal stays open for the output copy.
  state->input.reset();
  state->stdin_open = false;
  co_return std::expected<void, ExecError>{};
}

}  // namespace process_exec
