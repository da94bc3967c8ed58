#include "process_exec/command_increment.hpp"

#include <array>

#include <boost/asio/this_coro.hpp>

#include "process_exec/session_state.hpp"

namespace process_exec {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class CharKind { Valid, Invalid, Incomplete };

struct CharScan {
  CharKind kind;
  std::size_t length;  // bytes of the valid character or of the invalid sequence
};

// Classifies the sequence at `p`: a valid character, an invalid sequence (its maximal subpart,
// 1 to 3 bytes), or the valid start of a character cut off by the end of `bytes`.
CharScan scan_char(std::string_view bytes, std::size_t p) {
  auto b0 = static_cast<unsigned char>(bytes[p]);
  if (b0 < 0x80) {
    return {CharKind::Valid, 1};
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    low = b0 == 0xE0 ? 0xA0 : 0x80;
    high = b0 == 0xED ? 0x9F : 0xBF;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    low = b0 == 0xF0 ? 0x90 : 0x80;
    high = b0 == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {CharKind::Invalid, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (p + i >= bytes.size()) {
      return {CharKind::Incomplete, i};
    }
    auto b = static_cast<unsigned char>(bytes[p + i]);
    bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      return {CharKind::Invalid, i};
    }
  }
  return {CharKind::Valid, length};
}

// Whether the bytes are valid UTF-8, allowing a cut-off character at the end when
// `allow_incomplete_end`.
bool utf8_acceptable(std::string_view bytes, bool allow_incomplete_end) {
  for (std::size_t p = 0; p < bytes.size();) {
    CharScan scan = scan_char(bytes, p);
    if (scan.kind == CharKind::Invalid) {
      return false;
    }
    if (scan.kind == CharKind::Incomplete) {
      return allow_incomplete_end;
    }
    p += scan.length;
  }
  return true;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return b > kNoLimit - a ? kNoLimit : a + b;
}

bool progressed(const CommandIncrement& inc) {
  return inc.stdout_pos > inc.stdout_start || inc.stderr_pos > inc.stderr_start ||
         (!inc.status.is_running() && inc.stdout_ended && inc.stderr_ended);
}

struct Cursors {
  std::size_t stdout_cursor;
  std::size_t stderr_cursor;
  std::size_t stdout_limit;
  std::size_t stderr_limit;
};

CommandIncrement take_increment(const SessionState& state, const Cursors& c) {
  CommandIncrement inc;
  // Ended flags first: a stream that counts as ended has all its bytes in the snapshot.
  inc.stdout_ended = state.stdout_ended.load();
  inc.stderr_ended = state.stderr_ended.load();
  CommandSnapshot snapshot = take_snapshot(state);
  DecodedPart out =
      decode_bounded(snapshot.stdout_data, c.stdout_cursor, c.stdout_limit, inc.stdout_ended);
  DecodedPart err =
      decode_bounded(snapshot.stderr_data, c.stderr_cursor, c.stderr_limit, inc.stderr_ended);
  inc.stdout_text = std::move(out.text);
  inc.stderr_text = std::move(err.text);
  inc.stdout_pos = out.position;
  inc.stderr_pos = err.position;
  inc.stdout_truncated = out.truncated;
  inc.stderr_truncated = err.truncated;
  inc.encoding = std::string(kEncodingUtf8);
  inc.status = snapshot.status;
  if (snapshot.status.kind == CommandStatusKind::Exited) {
    inc.exit_code = snapshot.status.code;
  }
  inc.stdin_open = snapshot.stdin_open;
  inc.stdout_start = c.stdout_cursor;
  inc.stderr_start = c.stderr_cursor;
  return inc;
}

CommandIncrement take_increment_encoded(const SessionState& state,
                                        const Cursors& c,
                                        bool force_base64) {
  CommandIncrement inc = take_increment(state, c);
  CommandSnapshot fresh = take_snapshot(state);
  auto pending = [](const std::string& bytes, std::size_t cursor) {
    return std::string_view(bytes).substr(std::min(cursor, bytes.size()));
  };
  if (!force_base64 &&
      utf8_acceptable(pending(fresh.stdout_data, c.stdout_cursor), !inc.stdout_ended) &&
      utf8_acceptable(pending(fresh.stderr_data, c.stderr_cursor), !inc.stderr_ended)) {
    return inc;
  }
  auto encode = [](const std::string& bytes, std::size_t cursor, std::size_t limit,
                   std::string& text, std::size_t& position, bool& truncated) {
    std::size_t s = std::min(cursor, bytes.size());
    std::size_t e = std::min(bytes.size(), saturating_add(s, limit));
    text = base64_encode(std::string_view(bytes).substr(s, e - s));
    position = e;
    truncated = e < bytes.size();
  };
  encode(fresh.stdout_data, c.stdout_cursor, c.stdout_limit, inc.stdout_text, inc.stdout_pos,
         inc.stdout_truncated);
  encode(fresh.stderr_data, c.stderr_cursor, c.stderr_limit, inc.stderr_text, inc.stderr_pos,
         inc.stderr_truncated);
  inc.encoding = std::string(kEncodingBase64);
  return inc;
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
    if (progressed(take_increment(*state, c)) || std::chrono::steady_clock::now() >= deadline) {
      co_return;
    }
    auto waiter = std::make_shared<Waiter>(executor);
    state->output_arrived.add(waiter);
    state->state_changed.add(waiter);
    if (progressed(take_increment(*state, c))) {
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
    std::size_t run_end = p;
    CharScan scan{CharKind::Valid, 0};
    while (run_end < n) {
      scan = scan_char(bytes, run_end);
      if (scan.kind != CharKind::Valid) {
        break;
      }
      run_end += scan.length;
    }
    if (run_end > p) {
      if (run_end - p <= room) {
        out.text.append(bytes.substr(p, run_end - p));
        p = run_end;
        continue;
      }
      // The longest prefix that fits and ends on a character boundary.
      std::size_t cut = p;
      while (cut < run_end) {
        std::size_t len = scan_char(bytes, cut).length;
        if (cut + len - p > room) {
          break;
        }
        cut += len;
      }
      out.text.append(bytes.substr(p, cut - p));
      p = cut;
      break;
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

std::string base64_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                      (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                      std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // The value of each alphabet character; -1 for every other byte.
  static constexpr auto kValues = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    }
    return values;
  }();
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding only at the end of the last quantum: "xx==" or "xxx=".
    const std::size_t padding = !last                  ? 0
                                : text[i + 3] != '='   ? 0
                                : text[i + 2] != '='   ? 1
                                                       : 2;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const int d = kValues[static_cast<unsigned char>(text[i + k])];
      if (d < 0) {
        return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    v <<= 6 * padding;
    // The bits that padding leaves over must be zero, as the encoder writes them.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (padding < 2) {
      out += static_cast<char>((v >> 8) & 0xFF);
    }
    if (padding < 1) {
      out += static_cast<char>(v & 0xFF);
    }
  }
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
