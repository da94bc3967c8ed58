#include "process_exec/terminal.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace process_exec {

namespace asio = boost::asio;

struct Terminal::Impl {
  explicit Impl(asio::posix::stream_descriptor d) : descriptor(std::move(d)) {}
  asio::posix::stream_descriptor descriptor;
};

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Terminal::~Terminal() = default;

bool terminal_size_valid(std::uint16_t cols, std::uint16_t rows) {
  return cols >= 1 && cols <= kTerminalMaxSize && rows >= 1 && rows <= kTerminalMaxSize;
}

std::expected<std::pair<std::shared_ptr<Terminal>, TerminalChildSide>, ExecError> Terminal::open(
    const asio::any_io_executor& executor, std::uint16_t cols, std::uint16_t rows) {
  if (!terminal_size_valid(cols, rows)) {
    return std::unexpected(make_exec_error(ExecErrorCode::TerminalInvalid));
  }
  // Both sides are opened close-on-exec atomically, so a child started by another thread at the
  // same moment cannot inherit them (which would keep the terminal's output from ever ending).
  base::UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller.valid()) {
    return std::unexpected(make_io_error(io_label::kOpenPty, errno));
  }
  char name[128];
  if (::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0 ||
      ::ptsname_r(controller.get(), name, sizeof name) != 0) {
    return std::unexpected(make_io_error(io_label::kOpenPty, errno));
  }
  TerminalChildSide child{base::UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)), name};
  if (!child.fd.valid()) {
    return std::unexpected(make_io_error(io_label::kOpenPty, errno));
  }
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(controller.get(), TIOCSWINSZ, &size) != 0) {
    return std::unexpected(make_io_error(io_label::kOpenPty, errno));
  }
  int flags = ::fcntl(controller.get(), F_GETFL);
  if (flags < 0 || ::fcntl(controller.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(make_io_error(io_label::kPtyNonblocking, errno));
  }
  asio::posix::stream_descriptor descriptor(executor);
  boost::system::error_code ec;
  descriptor.assign(controller.get(), ec);
  if (ec) {
    return std::unexpected(make_io_error(io_label::kRegisterPty, ec.value()));
  }
  (void)controller.release();  // the descriptor object owns it now
  auto terminal =
      std::shared_ptr<Terminal>(new Terminal(std::make_unique<Impl>(std::move(descriptor))));
  return std::pair{std::move(terminal), std::move(child)};
}

std::expected<void, ExecError> Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
  if (!terminal_size_valid(cols, rows)) {
    return std::unexpected(make_exec_error(ExecErrorCode::TerminalInvalid));
  }
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(impl_->descriptor.native_handle(), TIOCSWINSZ, &size) != 0) {
    return std::unexpected(make_io_error(io_label::kResizePty, errno));
  }
  return {};
}

std::expected<char, ExecError> Terminal::eof_key() const {
  termios settings{};
  if (::tcgetattr(impl_->descriptor.native_handle(), &settings) != 0) {
    return std::unexpected(make_io_error(io_label::kReadPtyLineDiscipline, errno));
  }
  const auto eof = settings.c_cc[VEOF];
  if ((settings.c_lflag & ICANON) == 0 || eof == 0) {
    return std::unexpected(make_exec_error(ExecErrorCode::PtyUnsupported));
  }
  return static_cast<char>(eof);
}

asio::awaitable<std::expected<std::size_t, std::error_code>> Terminal::read(char* buffer,
                                                                            std::size_t size) {
  boost::system::error_code ec;
  std::size_t n = co_await impl_->descriptor.async_read_some(
      asio::buffer(buffer, size), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) {
    co_return std::size_t{0};
  }
  if (ec) {
    co_return std::unexpected(std::error_code(ec.value(), std::generic_category()));
  }
  co_return n;
}

asio::awaitable<std::expected<std::size_t, std::error_code>> Terminal::write(const char* data,
                                                                             std::size_t size) {
  boost::system::error_code ec;
  std::size_t n = co_await impl_->descriptor.async_write_some(
      asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(std::error_code(ec.value(), std::generic_category()));
  }
  co_return n;
}

}  // namespace process_exec
