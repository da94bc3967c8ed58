#pragma once
// The kept output of one stream of a command: append-only bytes in fixed-size blocks, so that
// growing never copies what was kept before, with the reads the increments need (a bounded
// decode window, raw ranges, a UTF-8 check that never rescans bytes it has checked).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process_exec/command_increment.hpp"

namespace process_exec {

// Bytes per block of a capture.
inline constexpr std::size_t kCaptureBlockBytes = std::size_t{1} << 20;

// Not locked: the session guards each capture with its stream's mutex, and every member,
// const ones included (the UTF-8 scan advances inside utf8_from), runs under that mutex.
class CaptureBuffer {
public:
  explicit CaptureBuffer(std::size_t block_bytes = kCaptureBlockBytes);

  // Appends the head of `bytes` that keeps the total within `limit` (none: all of it); returns
  // how many bytes were kept.
  std::size_t append(std::string_view bytes, std::optional<std::size_t> limit);
  [[nodiscard]] std::size_t size() const { return size_; }
  // A copy of everything kept.
  [[nodiscard]] std::string str() const;
  // decode_bounded of the kept bytes, reading only the bytes the limit lets it consume.
  [[nodiscard]] DecodedPart decode(std::size_t cursor, std::size_t limit, bool final) const;
  // Base64 of the bytes from `cursor` (clamped to the end), at most `limit` of them; sets the
  // position after them and whether bytes remain past it.
  [[nodiscard]] std::string base64_from(std::size_t cursor,
                                        std::size_t limit,
                                        std::size_t& position,
                                        bool& truncated) const;
  // Whether the bytes from `cursor` to the end are valid UTF-8, allowing a character cut off by
  // the end when `allow_incomplete_end`. Each byte is scanned once over all calls.
  [[nodiscard]] bool utf8_from(std::size_t cursor, bool allow_incomplete_end) const;

private:
  // The bytes [from, to): a view into one block, or a copy gathered into `scratch`.
  std::string_view range(std::size_t from, std::size_t to, std::string& scratch) const;
  void advance_scan() const;

  std::size_t block_bytes_;
  std::vector<std::string> blocks_;  // all full but the last
  std::size_t size_ = 0;
  // The parse from byte 0 into sequences: scanned_ is where it stopped (bytes past it are the
  // start of a character still arriving); last_invalid_ is the start of its last invalid
  // sequence. Because a byte that is not a continuation byte always starts a sequence, a parse
  // from any such byte agrees with this one from there on.
  mutable std::size_t scanned_ = 0;
  mutable std::optional<std::size_t> last_invalid_;
};

}  // namespace process_exec
