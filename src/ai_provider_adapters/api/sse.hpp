#pragma once
// The framing of server-sent events on a model API's streamed answer: bytes in, the data of
// each completed event out. Only "data:" lines count; other fields, comments and the retry
// hint are read past, and nothing reconnects.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_provider_adapters/api/error.hpp"

namespace ai_provider_adapters::api::sse {

inline constexpr std::string_view kEventNotUtf8 = "API SSE event is not valid UTF-8";
inline constexpr std::string_view kEventTooLarge = "API SSE event is larger than 16 MiB";
// Largest event block (or unframed remainder) held; a longer one is refused, so a peer that
// never ends an event cannot grow the buffer without bound.
inline constexpr std::size_t kMaxEventBytes = std::size_t{16} << 20;

// The data of one event block into `out` (cleared first, its capacity kept): its "data:" lines
// (one space after the colon dropped) joined by line feeds. False when the block has no data
// line. Lines end at CR or LF.
bool sse_data(std::string_view block, std::string& out);

// The framer of one exchange. Line ends are LF, CR LF or a lone CR (a CR that is the last byte
// so far counts as one); an empty line closes an event. Only unframed bytes stay buffered, and
// each byte is scanned once. Confined to one thread.
class SseParser {
public:
  // Called with each completed event's data, in order; returning false stops the push.
  using Sink = std::function<bool(std::string_view data)>;

  // Appends `bytes` and returns the data of every event they complete, in order, or an
  // invalid_response error (block not UTF-8, event past kMaxEventBytes). After an error the
  // parser must not be used again.
  [[nodiscard]] std::expected<std::vector<std::string>, error::TransportError> push(
      std::string_view bytes);
  // The same, handing each event's data to `sink` as it is framed. Once the sink returns false
  // the rest of `bytes` is left unframed and the parser must not be pushed again.
  [[nodiscard]] std::expected<void, error::TransportError> push(std::string_view bytes,
                                                                const Sink& sink);

  // Bytes held that no event has taken yet.
  [[nodiscard]] std::size_t buffered() const { return buffer_.size() - start_; }

private:
  std::string buffer_;
  std::string data_;        // the data of the event being handed out, reused between events
  std::size_t start_ = 0;   // first byte of the current (unclosed) block
  std::size_t scan_ = 0;    // next byte to examine
  bool line_start_ = true;  // whether scan_ is at the block's start or right after a line end
};

}  // namespace ai_provider_adapters::api::sse
