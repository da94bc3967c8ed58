#pragma once
// What every fuzz harness shares: the check of a property (a failure aborts, which the fuzzing
// engine and the replay driver both report as a finding), the value a JSON round trip must give
// back, and a reader that cuts one input into the fields a harness needs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace fuzz {

// Ends the process with a report on standard error unless `holds`: a property of the code under
// test failed for this input.
void require(bool holds,
             std::string_view what,
             std::source_location where = std::source_location::current());

// The value JSON text carries for `value`: what a writer gives and a reader takes back (numbers
// that are not finite become null, as JSON.stringify writes them).
[[nodiscard]] base::js::JsValue as_written(const base::js::JsValue& value);

// A scratch folder for this process (made on first use under the temporary folder, canonical,
// removed when the process ends), for harnesses whose code under test works on files.
[[nodiscard]] const std::filesystem::path& scratch_folder();

// Reads fields off the front of one fuzz input. Past the end every read gives its empty or zero
// value, so every input is some valid sequence of fields.
class InputReader {
public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // One byte (0 at the end).
  [[nodiscard]] std::uint8_t byte();
  // One bit of a fresh byte.
  [[nodiscard]] bool flag() { return (byte() & 1) != 0; }
  // A number in [0, bound) from up to four bytes; 0 when bound is 0.
  [[nodiscard]] std::uint32_t below(std::uint32_t bound);
  // The text up to the next `separator` (which is consumed), or the rest of the input.
  [[nodiscard]] std::string_view until(char separator);
  // Everything not read yet.
  [[nodiscard]] std::string_view rest();
  [[nodiscard]] bool empty() const { return rest_.empty(); }

private:
  std::string_view rest_;
};

}  // namespace fuzz
