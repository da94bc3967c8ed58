#include "process_exec/command_increment.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <boost/asio/this_coro.hpp>

#include "base/base64.hpp"
#include "process_exec/session_state.hpp"
#include "process_exec/utf8_scan.hpp"

namespace process_exec {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The first position in [from, stop) whose byte is not ASCII, or `stop`; eight bytes at a time
// where it can, since command output is mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t from, std::size_t stop) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (from + 8 <= stop) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + from, sizeof word);
    if ((word & kHighBits) != 0) {
      break;
    }
    from += 8;
  }
  while (from < stop && static_cast<unsigned char>(bytes[from]) < 0x80) {
    ++from;
  }
  return from;
}

struct Cursors {
  std::size_t stdout_cursor;
  std::size_t stderr_cursor;
  std::size_t stdout_limit;
  std::size_t stderr_limit;
};

// A cheap test of progress: whether the increment for these cursors would move a position or
// report the end, without decoding the whole window. The first sequence past a cursor is at
// most 4 bytes of text, so it fits under the caller's limit exactly when it fits under the
// limit cut to 4.
bool progressed(const SessionState& state, const Cursors& c) {
  const bool out_ended = state.stdout_ended.load();
  const bool err_ended = state.stderr_ended.load();
  const bool running = current_status(state).is_running();
  constexpr std::size_t kProbe = 4;
  {
    std::lock_guard lock(state.stdout_mu);
    const DecodedPart part =
        state.stdout_capture.decode(c.stdout_cursor, std::min(c.stdout_limit, kProbe), out_ended);
    if (part.position > c.stdout_cursor) {
      return true;
    }
  }
  {
    std::lock_guard lock(state.stderr_mu);
    const DecodedPart part =
        state.stderr_capture.decode(c.stderr_cursor, std::min(c.stderr_limit, kProbe), err_ended);
    if (part.position > c.stderr_cursor) {
      return true;
    }
  }
  return !running && out_ended && err_ended;
}

// The increment for the cursors. Reads the ended flags first (a stream that counts as ended has
// all its bytes kept), then the status, then both streams under their locks. Copies only the
// window it returns; with `force_base64` set the encoding is chosen as increment_encoded does.
CommandIncrement take_increment_impl(const SessionState& state,
                                     const Cursors& c,
                                     std::optional<bool> force_base64) {
  CommandIncrement inc;
  inc.stdout_ended = state.stdout_ended.load();
  inc.stderr_ended = state.stderr_ended.load();
  inc.status = current_status(state);
  if (inc.status.kind == CommandStatusKind::Exited) {
    inc.exit_code = inc.status.code;
  }
  inc.stdout_start = c.stdout_cursor;
  inc.stderr_start = c.stderr_cursor;
  std::lock_guard out(state.stdout_mu);
  std::lock_guard err(state.stderr_mu);
  const CaptureBuffer& so = state.stdout_capture;
  const CaptureBuffer& se = state.stderr_capture;
  const bool base64 = force_base64 &&
                      (*force_base64 || !so.utf8_from(c.stdout_cursor, !inc.stdout_ended) ||
                       !se.utf8_from(c.stderr_cursor, !inc.stderr_ended));
  if (base64) {
    inc.stdout_text =
        so.base64_from(c.stdout_cursor, c.stdout_limit, inc.stdout_pos, inc.stdout_truncated);
    inc.stderr_text =
        se.base64_from(c.stderr_cursor, c.stderr_limit, inc.stderr_pos, inc.stderr_truncated);
    inc.encoding = std::string(kEncodingBase64);
  } else {
    DecodedPart o = so.decode(c.stdout_cursor, c.stdout_limit, inc.stdout_ended);
    DecodedPart e = se.decode(c.stderr_cursor, c.stderr_limit, inc.stderr_ended);
    inc.stdout_text = std::move(o.text);
    inc.stderr_text = std::move(e.text);
    inc.stdout_pos = o.position;
    inc.stderr_pos = e.position;
    inc.stdout_truncated = o.truncated;
    inc.stderr_truncated = e.truncated;
    inc.encoding = std::string(kEncodingUtf8);
  }
  inc.stdin_open = state.stdin_open.load();
  return inc;
}

CommandIncrement take_increment(const SessionState& state, const Cursors& c) {
  return take_increment_impl(state, c, std::nullopt);
}

CommandIncrement take_increment_encoded(const SessionState& state,
                                        const Cursors& c,
                                        bool force_base64) {
  return take_increment_impl(state, c, force_base64);
}

asio::awaitable<void> wait_for_progress(std::shared_ptr<SessionState> state,
                                        std::chrono::milliseconds timeout,
                                        Cursors c) {
  if (timeout.count() <= 0) {
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (progressed(*state, c) || std::chrono::steady_clock::now() >= deadline) {
      co_return;
    }
    auto waiter = std::make_shared<Waiter>(executor);
    state->output_arrived.add(waiter);
    state->state_changed.add(waiter);
    if (progressed(*state, c)) {
      co_return;
    }
    if (!co_await waiter->wait_until(deadline)) {
      co_return;
    }
  }
}

asio::awaitable<CommandIncrement> wait_increment_impl(std::shared_ptr<SessionState> state,
                                                      std::chrono::milliseconds timeout,
                                                      Cursors c,
                                                      std::optional<bool> force_base64) {
  co_await wait_for_progress(state, timeout, c);
  co_return force_base64 ? take_increment_encoded(*state, c, *force_base64)
                         : take_increment(*state, c);
}

}  // namespace

DecodedPart decode_bounded(std::string_view bytes,
                           std::size_t cursor,
                           std::size_t limit,
                           bool final) {
  const std::size_t n = bytes.size();
  if (cursor >= n) {
    return {"", n, false};
  }
  if (limit == 0) {
    return {"", cursor, true};
  }
  DecodedPart out;
  std::size_t p = cursor;
  bool waiting_for_rest = false;  // stopped at a character whose rest has not arrived
  while (p < n && out.text.size() < limit) {
    const std::size_t room = limit - out.text.size();
    // The run of valid characters from p that fits into the room; looks no further than the
    // first character that does not fit.
    std::size_t run_end = p;
    CharScan scan{CharKind::Valid, 0};
    bool full = false;
    while (run_end < n) {
      const std::size_t stop = room >= n - p ? n : p + room;
      run_end = skip_ascii(bytes, run_end, stop);
      if (run_end == stop) {
        full = stop < n;  // the room is used up
        break;
      }
      scan = scan_char(bytes, run_end);
      if (scan.kind != CharKind::Valid) {
        break;
      }
      if (run_end + scan.length - p > room) {
        full = true;
        break;
      }
      run_end += scan.length;
    }
    if (run_end > p || full) {
      out.text.append(bytes.substr(p, run_end - p));
      p = run_end;
      if (full) {
        break;
      }
      continue;
    }
    if (scan.kind == CharKind::Incomplete) {
      if (!final) {
        waiting_for_rest = true;
        break;
      }
      if (kReplacement.size() > room) {
        break;
      }
      out.text.append(kReplacement);
      p = n;
      break;
    }
    if (kReplacement.size() > room) {
      break;
    }
    out.text.append(kReplacement);
    p += scan.length;
  }
  out.position = p;
  out.truncated = p < n && !waiting_for_rest;
  return out;
}

CommandIncrement CommandSession::increment(std::size_t stdout_cursor,
                                           std::size_t stderr_cursor,
                                           std::size_t stdout_limit,
                                           std::size_t stderr_limit) const {
  return take_increment(*state_, {stdout_cursor, stderr_cursor, stdout_limit, stderr_limit});
}

CommandIncrement CommandSession::increment_encoded(std::size_t stdout_cursor,
                                                   std::size_t stderr_cursor,
                                                   std::size_t stdout_limit,
                                                   std::size_t stderr_limit,
                                                   bool force_base64) const {
  return take_increment_encoded(*state_, {stdout_cursor, stderr_cursor, stdout_limit, stderr_limit},
                                force_base64);
}

asio::awaitable<CommandIncrement> CommandSession::wait_increment(std::chrono::milliseconds timeout,
                                                                 std::size_t stdout_cursor,
                                                                 std::size_t stderr_cursor,
                                                                 std::size_t stdout_limit,
                                                                 std::size_t stderr_limit) const {
  return wait_increment_impl(
      state_, timeout, {stdout_cursor, stderr_cursor, stdout_limit, stderr_limit}, std::nullopt);
}

asio::awaitable<CommandIncrement> CommandSession::wait_increment_encoded(
    std::chrono::milliseconds timeout,
    std::size_t stdout_cursor,
    std::size_t stderr_cursor,
    std::size_t stdout_limit,
    std::size_t stderr_limit,
    bool force_base64) const {
  return wait_increment_impl(
      state_, timeout, {stdout_cursor, stderr_cursor, stdout_limit, stderr_limit}, force_base64);
}

}  // namespace process_exec
