#pragma once
// The model API side of the fake HTTP peer: server-sent event texts written with a chosen line
// end, comments, retry hints and multi-line data, cut at chosen points, and streamed answers
// that end cleanly, break off without their last chunk, or stall while the test watches for
// the client to hang up.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_cloud.hpp"

namespace orrery_testing {

// The line end an SSE text is written with.
enum class SseLineEnd { Lf, CrLf, Cr };

// One event as the fake writes it.
struct SseEvent {
  std::string data;                   // split into one "data:" line per line feed
  std::vector<std::string> comments;  // ": ..." lines before the fields
  std::optional<std::string> event;   // "event:" field
  std::optional<int> retry;           // "retry:" field
  bool space_after_colon = true;      // "data: x" or "data:x"
};

// The SSE text of `events`, each closed by an empty line, with `line_end` everywhere.
[[nodiscard]] std::string sse_text(const std::vector<SseEvent>& events,
                                   SseLineEnd line_end = SseLineEnd::Lf);
// The events whose data are `data`, in order (plain "data: ..." events).
[[nodiscard]] std::vector<SseEvent> sse_events(const std::vector<std::string>& data);
// `text` cut at the given byte offsets (ascending, within the text) into pieces.
[[nodiscard]] std::vector<std::string> split_at(std::string_view text,
                                                const std::vector<std::size_t>& cuts);
// `text` cut into pieces of `size` bytes (the last may be shorter).
[[nodiscard]] std::vector<std::string> split_every(std::string_view text, std::size_t size);

// How a streamed answer ends after its pieces.
enum class StreamEnd {
  Complete,  // the last chunk, then the connection closes
  Abort,     // the connection closes without the last chunk
  Stall,     // nothing more is written until the client hangs up (or the limit passes)
};

// What a stalled stream saw: the moment the client hung up. Internally locked; shared between
// the handler's thread and the test.
class HangupProbe {
public:
  // Records the moment (called by the stream handler).
  void record(std::optional<std::chrono::steady_clock::time_point> at);
  // Waits until the handler has recorded, up to `limit`; the moment the client hung up, or
  // none when it did not within the stall's limit.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> wait(
      std::chrono::milliseconds limit);

private:
  std::mutex mu_;  // guards recorded_ and at_
  std::condition_variable changed_;
  bool recorded_ = false;
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// A stream handler writing `pieces` in order (each flushed as one chunk), then ending as `end`
// says. With Stall it waits up to `stall_limit` for the client to hang up and tells `probe`
// (when given) the moment; the probe must outlive the stream.
[[nodiscard]] FakeStreamHandler sse_stream(
    std::vector<std::string> pieces,
    StreamEnd end = StreamEnd::Complete,
    HangupProbe* probe = nullptr,
    std::chrono::milliseconds stall_limit = std::chrono::seconds(30));

// Serves `pieces` as a 200 text/event-stream answer at POST `path` of `fake`.
void serve_sse(FakeCloud& fake,
               std::string path,
               std::vector<std::string> pieces,
               StreamEnd end = StreamEnd::Complete,
               HangupProbe* probe = nullptr);

}  // namespace orrery_testing
