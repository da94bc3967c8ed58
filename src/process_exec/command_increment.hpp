#pragma once
// Output increments: the part of a command's output past a caller's cursors, as UTF-8 text or
// base64, with the command's status.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "process_exec/command_status.hpp"

namespace process_exec {

inline constexpr std::string_view kEncodingUtf8 = "utf8";
inline constexpr std::string_view kEncodingBase64 = "base64";
// A limit that bounds nothing.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// What is new in both streams since the caller's cursors.
struct CommandIncrement {
  std::string stdout_text;                // new standard output, as `encoding` says
  std::string stderr_text;                // new standard error, as `encoding` says
  std::optional<std::int32_t> exit_code;  // set when status is Exited
  CommandStatus status;
  std::string encoding;  // kEncodingUtf8 or kEncodingBase64, for both streams
  std::size_t stdout_start = 0;
  std::size_t stderr_start = 0;
  std::size_t stdout_pos = 0;  // where the next increment of standard output starts
  std::size_t stderr_pos = 0;
  bool stdout_truncated = false;  // more bytes lie beyond this increment
  bool stderr_truncated = false;
  bool stdin_open = false;
  bool stdout_ended = false;  // the stream had ended before the increment was taken
  bool stderr_ended = false;
};

// One stream's decoded part.
struct DecodedPart {
  std::string text;
  std::size_t position = 0;
  bool truncated = false;
};

// Decodes `bytes` from `cursor` into at most `limit` bytes of UTF-8 text. Invalid sequences
// become U+FFFD; an incomplete character at the end is held back unless `final`, when it
// becomes U+FFFD too. Cuts only at character boundaries.
[[nodiscard]] DecodedPart decode_bounded(std::string_view bytes,
                                         std::size_t cursor,
                                         std::size_t limit,
                                         bool final);

// RFC 4648 base64, standard alphabet, with padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The bytes of `text` written as base64_encode writes them (standard alphabet, padded to a
// multiple of four, no white space); nothing for any other text, so that a damaged increment is
// never shown as made-up bytes.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace process_exec
