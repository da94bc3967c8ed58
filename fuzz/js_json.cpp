// Fuzz harness of the JavaScript-exact JSON reader and writer (JSON.parse and JSON.stringify).
// Properties: a text the reader accepts writes to a text the reader accepts again, giving the
// same value (numbers that are not finite become null), and writing that value gives the same
// text; the indented writer's text reads back to the same value too.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/js/json.hpp"
#include "fuzz/support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
