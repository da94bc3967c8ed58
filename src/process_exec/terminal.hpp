#pragma once
// The controlling side of a pseudo-terminal as a command session uses it: opened with a size,
// resized, asked for its end-of-file key, read and written asynchronously.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "process_exec/exec_error.hpp"
#include "base/unique_fd.hpp"

namespace process_exec {

// Columns and rows of a terminal; each must lie in 1..kTerminalMaxSize.
struct TerminalSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// The largest column or row count a terminal accepts.
inline constexpr std::uint16_t kTerminalMaxSize = 5000;

// The child side of a freshly opened pseudo-terminal: its descriptor and device path.
struct TerminalChildSide {
  base::UniqueFd fd;
  std::string path;
};

// The controlling side, registered with the run time's reactor. Shared by the session (for
// resizing), its input (writing) and its output copy task (reading); the descriptor closes when
// the last holder lets go. One read and one write may run at the same time; resize may run
// concurrently with both.
class Terminal {
public:
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Opens a new pseudo-terminal of that size (in effect before any child starts), both sides
  // close-on-exec, the controlling side non-blocking and registered with `executor`'s reactor.
  // Errors: TerminalInvalid (nothing opened), Io with the failing step's label (both sides
  // closed again).
  [[nodiscard]] static std::expected<std::pair<std::shared_ptr<Terminal>, TerminalChildSide>,
                                     ExecError>
  open(const boost::asio::any_io_executor& executor, std::uint16_t cols, std::uint16_t rows);

  // Sets the window size. Errors: TerminalInvalid, Io "resize PTY: ...". Changes nothing on
  // failure.
  [[nodiscard]] std::expected<void, ExecError> resize(std::uint16_t cols, std::uint16_t rows);

  // The end-of-file character of the line discipline. Errors: PtyUnsupported when canonical
  // input is off or VEOF is disabled; Io "read PTY line discipline: ...".
  [[nodiscard]] std::expected<char, ExecError> eof_key() const;

  // Reads what the child wrote; completes with the count (0 at end of file) or an error
  // (Linux reports EIO once every holder of the child side closed it).
  boost::asio::awaitable<std::expected<std::size_t, std::error_code>> read(char* buffer,
                                                                           std::size_t size);
  // Writes part of `data`; completes with the count written or an error.
  boost::asio::awaitable<std::expected<std::size_t, std::error_code>> write(const char* data,
                                                                            std::size_t size);

private:
  struct Impl;
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether both values lie in 1..kTerminalMaxSize.
[[nodiscard]] bool terminal_size_valid(std::uint16_t cols, std::uint16_t rows);

}  // namespace process_exec
