// Fuzz harness of the server-sent event framer of the model API wire.
// Input: two bytes choosing two cut points, then the stream bytes.
// Properties: the stream pushed whole, cut at the two points, and byte by byte gives the same
// events or the same refusal; every event's data is valid UTF-8 and holds no carriage return;
// the bytes held unframed never pass the event limit while pushes succeed.

#include "ai_provider_adapters/api/sse.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/utf8.hpp"
#include "fuzz/support.hpp"

namespace {

namespace sse = ai_provider_adapters::api::sse;

struct Framed {
  std::vector<std::string> events;
  std::string error;  // empty when every push succeeded

  bool operator==(const Framed&) const = default;
};

Framed frame_pieces(const std::vector<std::string_view>& pieces) {
  sse::SseParser parser;
  Framed out;
  for (const auto piece : pieces) {
    auto got = parser.push(piece);
    if (!got) {
      // Events framed before the refusal depend on where the pushes fell; the refusal does not.
      out.events.clear();
      out.error = got.error().message;
      return out;
    }
    fuzz::require(parser.buffered() <= sse::kMaxEventBytes, "the framer holds past its limit");
    out.events.insert(out.events.end(), got->begin(), got->end());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t first = input.byte();
  const std::uint8_t second = input.byte();
  const std::string_view stream = input.rest();
  const std::size_t a = stream.empty() ? 0 : first % (stream.size() + 1);
  const std::size_t b = stream.empty() ? 0 : second % (stream.size() + 1);
  const std::size_t low = a < b ? a : b;
  const std::size_t high = a < b ? b : a;

  const Framed whole = frame_pieces({stream});
  for (const auto& event : whole.events) {
    fuzz::require(base::js::is_valid_utf8(event), "an event's data is not UTF-8");
    fuzz::require(event.find('\r') == std::string::npos, "an event's data holds a CR");
  }
  const Framed cut =
      frame_pieces({stream.substr(0, low), stream.substr(low, high - low), stream.substr(high)});
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    bytes.push_back(stream.substr(i, 1));
  }
  const Framed single = frame_pieces(bytes);
  fuzz::require(cut == whole, "cutting the stream changed its events");
  fuzz::require(single == whole, "feeding byte by byte changed the events");
  return 0;
}
