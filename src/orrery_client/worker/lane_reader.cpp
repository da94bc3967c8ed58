#include "orrery_client/worker/lane_reader.hpp"

#include <signal.h>
#include <sys/types.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/utf8_lossy.hpp"
#include "process_exec/piped_child.hpp"

// g++ 12 mistakes the allocator of inlined Asio coroutine frames for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kChunkBytes = 4096;
constexpr auto kPoll = std::chrono::milliseconds(10);

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<LaneReader::Event> LaneReader::next(Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) {
      co_return Event{Kind::Tick, {}};
    }
    if (auto at = buffer_.find('\n'); at != std::string::npos) {
      Event event{Kind::Line, buffer_.substr(0, at)};
      buffer_.erase(0, at + 1);
      co_return event;
    }
    if (ended_ || !stream_ || !stream_->is_open()) {
      if (!buffer_.empty()) {
        Event event{Kind::Line, std::move(buffer_)};
        buffer_.clear();
        co_return event;
      }
      co_return Event{Kind::End, {}};
    }
    using namespace asio::experimental::awaitable_operators;
    std::array<char, kChunkBytes> chunk{};
    asio::steady_timer timer(stream_->get_executor(), deadline);
    auto result = co_await (
        stream_->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (result.index() == 1) {
      continue;  // the deadline check above answers Tick
    }
    const auto [error, n] = std::get<0>(result);
    buffer_.append(chunk.data(), n);
    if (error) {
      ended_ = true;
    }
  }
}

void StderrTail::push(std::string_view bytes) {
  const std::string text = base::utf8_lossy::decode(bytes);
  std::lock_guard lock(mutex_);
  text_ += text;
  if (text_.size() > high_) {
    std::size_t cut = text_.size() - keep_;
    while (cut < text_.size() && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) {
      ++cut;
    }
    text_.erase(0, cut);
  }
}

std::string StderrTail::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::string());
}

void StderrTail::mark_done() {
  std::lock_guard lock(mutex_);
  done_ = true;
}

bool StderrTail::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void ActivityClock::touch() {
  std::lock_guard lock(mutex_);
  last_ = Clock::now();
}

Clock::time_point ActivityClock::last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

asio::awaitable<void> read_stderr(std::shared_ptr<asio::posix::stream_descriptor> stream,
                                  std::shared_ptr<StderrTail> tail,
                                  std::shared_ptr<ActivityClock> activity) {
  std::array<char, kChunkBytes> chunk{};
  while (stream && stream->is_open()) {
    const auto [error, n] =
        co_await stream->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      if (activity) {
        activity->touch();
      }
      tail->push(std::string_view(chunk.data(), n));
    }
    if (error) {
      break;
    }
  }
  tail->mark_done();
}

asio::awaitable<void> write_stdin(std::shared_ptr<asio::posix::stream_descriptor> stream,
                                  std::string text) {
  co_await asio::async_write(*stream, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  stream->close(ignored);
}

asio::awaitable<bool> wait_exit(process_exec::PipedChild& child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!child.exited()) {
    if (Clock::now() >= deadline) {
      co_return false;
    }
    co_await sleep_for(kPoll);
  }
  co_return true;
}

asio::awaitable<void> wait_done(const StderrTail& tail, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!tail.done() && Clock::now() < deadline) {
    co_await sleep_for(kPoll);
  }
}

void stop_group(process_exec::PipedChild& child, std::uint32_t pid, int signal_number) {
  if (child.signal_group(signal_number) || pid == 0) {
    return;
  }
  ::kill(-static_cast<pid_t>(pid), signal_number);
}

void reclaim_group(std::uint32_t pid) {
  if (pid != 0) {
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }
}

}  // namespace orrery_client::worker
