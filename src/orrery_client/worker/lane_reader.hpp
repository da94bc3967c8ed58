#pragma once
// The reading side every CLI provider lane shares: standard-output lines raced against the
// lane's tick (a deadline, so a busy stream cannot hold off the tick), a bounded stderr tail read
// by its own task, the prompt writer, and bounded waits for the child's exit.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace process_exec {
class PipedChild;
}

namespace orrery_client::worker {

using Clock = std::chrono::steady_clock;

// Lines of one output stream. Confined to the lane's task.
class LaneReader {
public:
  enum class Kind { Line, End, Tick };
  struct Event {
    Kind kind = Kind::Tick;
    std::string line;  // without its line feed
  };

  explicit LaneReader(std::shared_ptr<boost::asio::posix::stream_descriptor> stream)
      : stream_(std::move(stream)) {}

  // The next line, the end of the stream (a last unterminated piece is a line first), or Tick
  // once `deadline` has passed.
  [[nodiscard]] boost::asio::awaitable<Event> next(Clock::time_point deadline);

private:
  std::shared_ptr<boost::asio::posix::stream_descriptor> stream_;
  std::string buffer_;
  bool ended_ = false;
};

// The standard error of a child as a bounded tail, with the time of the last output. Shared
// between the lane and its stderr task; internally locked.
class StderrTail {
public:
  StderrTail(std::size_t high, std::size_t keep) : high_(high), keep_(keep) {}
  // Appends a chunk (invalid UTF-8 replaced); past `high` bytes keeps the last `keep` bytes,
  // moved forward to a character boundary.
  void push(std::string_view bytes);
  // Takes the text, leaving it empty.
  [[nodiscard]] std::string take();
  void mark_done();
  [[nodiscard]] bool done() const;

private:
  mutable std::mutex mutex_;
  std::string text_;   // guarded by mutex_
  bool done_ = false;  // guarded by mutex_
  std::size_t high_;
  std::size_t keep_;
};

// The time of the last output of a child; internally locked.
class ActivityClock {
public:
  ActivityClock() : last_(Clock::now()) {}
  void touch();
  [[nodiscard]] Clock::time_point last() const;

private:
  mutable std::mutex mutex_;
  Clock::time_point last_;  // guarded by mutex_
};

// Reads `stream` in chunks of at most 4096 bytes into `tail`, touching `activity` for each
// non-empty chunk, until the end; then marks the tail done. Spawn it; it keeps its arguments.
[[nodiscard]] boost::asio::awaitable<void> read_stderr(
    std::shared_ptr<boost::asio::posix::stream_descriptor> stream,
    std::shared_ptr<StderrTail> tail,
    std::shared_ptr<ActivityClock> activity);

// Writes `text` to `stream` and closes it. Spawn it; it keeps its arguments.
[[nodiscard]] boost::asio::awaitable<void> write_stdin(
    std::shared_ptr<boost::asio::posix::stream_descriptor> stream, std::string text);

// Waits until `child` exited or `limit` passed; whether it exited.
[[nodiscard]] boost::asio::awaitable<bool> wait_exit(process_exec::PipedChild& child,
                                                     std::chrono::milliseconds limit);

// Waits until `tail` is done or `limit` passed.
[[nodiscard]] boost::asio::awaitable<void> wait_done(const StderrTail& tail,
                                                     std::chrono::milliseconds limit);

// Sends `signal_number` to the group of `pid`, then to the child while it is not reaped (after
// that only the group, whose id cannot be reused while any member lives); failures ignored.
void stop_group(process_exec::PipedChild& child, std::uint32_t pid, int signal_number);

// SIGKILL to what is left of the group of `pid` once its leader was reaped (helpers that kept
// a pipe open); nothing when the group is gone.
void reclaim_group(std::uint32_t pid);

}  // namespace orrery_client::worker
