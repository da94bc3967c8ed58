// Fuzz harness of the JavaScript-exact JSON reader and writer (JSON.parse and JSON.stringify).
// Properties: a text the reader accepts writes to a text the reader accepts again, giving the
// same value (numbers that are not finite become null), and writing that value gives the same
// text; the indented writer's text reads back to the same value too. The peer reading (lone
// surrogates kept) keeps those properties, and its channel text is a fixed point: read back and
// written again it is the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "fuzz/support.hpp"

namespace {

void check_peer_reading(std::string_view text) {
  const auto first = base::js::parse(text, base::js::kPeerParse);
  if (!first) {
    return;
  }
  const auto expected = fuzz::as_written(*first);
  const std::string written = base::js::stringify(*first);
  const auto again = base::js::parse(written, base::js::kPeerParse);
  fuzz::require(again.has_value(), "the peer reader refuses the writer's text");
  fuzz::require(*again == expected, "the peer's written text reads back to another value");

  std::string channel;
  base::js::write_channel(channel, *first);
  const auto channel_value = base::js::parse(channel, base::js::kPeerParse);
  fuzz::require(channel_value.has_value(), "the peer reader refuses the channel text");
  std::string channel_again;
  base::js::write_channel(channel_again, *channel_value);
  fuzz::require(channel_again == channel, "the channel text is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_peer_reading(text);
  const auto first = base::js::parse(text);
  if (!first) {
    return 0;
  }
  const auto expected = fuzz::as_written(*first);
  const std::string written = base::js::stringify(*first);
  const auto again = base::js::parse(written);
  fuzz::require(again.has_value(), "the reader refuses the writer's text");
  fuzz::require(*again == expected, "the written text reads back to another value");
  fuzz::require(base::js::stringify(*again) == written, "writing the value again differs");

  const auto pretty = base::js::parse(base::js::stringify_pretty(*first, 2));
  fuzz::require(pretty.has_value() && *pretty == expected,
                "the indented text does not read back to the same value");
  return 0;
}
