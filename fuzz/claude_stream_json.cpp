// Fuzz harness of the Claude CLI's stream-json decoders.
// Input: two bytes choosing two cut points, then the CLI's standard output.
// Properties: the live decoder fed whole, cut at the two points, and byte by byte reaches the same
// state; when the final decoder accepts the output, the live decoder saw a result and the same
// sub-agent evidence; a failure verdict never shows the API key.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ai_provider_adapters/claude/stream.hpp"
#include "fuzz/support.hpp"

namespace {

namespace stream = ai_provider_adapters::claude::stream;

constexpr std::string_view kKey = "sk-FUZZ-KEY";

struct Seen {
  std::string public_text;
  bool result_seen = false;
  stream::StreamJsonResult state;
};

Seen feed(std::string_view a, std::string_view b, std::string_view c) {
  stream::StreamJsonCursor cursor;
  cursor.push(a);
  cursor.push(b);
  cursor.push(c);
  return {cursor.public_text(), cursor.result_seen(), cursor.state()};
}

bool same(const Seen& x, const Seen& y) {
  return x.public_text == y.public_text && x.result_seen == y.result_seen &&
         x.state.evidence == y.state.evidence && x.state.subtype == y.state.subtype &&
         x.state.result == y.state.result && x.state.session_id == y.state.session_id &&
         x.state.cli_version == y.state.cli_version && x.state.error == y.state.error &&
         x.state.is_error == y.state.is_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t first = input.byte();
  const std::uint8_t second = input.byte();
  const std::string output(input.rest());
  const std::string ended = output + "\n";
  const std::size_t a = first % (ended.size() + 1);
  const std::size_t b = second % (ended.size() + 1);
  const std::size_t low = a < b ? a : b;
  const std::size_t high = a < b ? b : a;
  const std::string_view view(ended);

  const Seen whole = feed(view, "", "");
  const Seen cut = feed(view.substr(0, low), view.substr(low, high - low), view.substr(high));
  fuzz::require(same(whole, cut), "cut pushes change the live decoder's state");
  stream::StreamJsonCursor bytewise;
  for (char c : ended) {
    bytewise.push(std::string_view(&c, 1));
  }
  fuzz::require(same(whole, {bytewise.public_text(), bytewise.result_seen(), bytewise.state()}),
                "byte-by-byte pushes change the live decoder's state");

  if (auto decoded = stream::decode_stream_json(output)) {
    fuzz::require(whole.result_seen, "the final decoder found a result the live one missed");
    fuzz::require(decoded->evidence == whole.state.evidence,
                  "the two decoders disagree on sub-agent evidence");
  }
  const stream::TurnVerdict verdict =
      stream::interpret_turn("exited", 1, output, output, kKey, false);
  if (const auto* failure = std::get_if<stream::TurnFailure>(&verdict)) {
    fuzz::require(failure->message.find(kKey) == std::string::npos, "a failure shows the key");
  }
  return 0;
}
