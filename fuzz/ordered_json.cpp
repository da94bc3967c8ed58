// Fuzz harness of the ordered JSON reader (plain and JavaScript mode) and its writer.
// Properties, for each mode and for both key orders of the writer: writing a value the reader
// accepted and reading the text with the same reader gives the same value (numbers that are not
// finite become null); writing again gives the same text, so the sorted write is stable. The
// plain reader accepts only what the JavaScript-mode reader accepts, with the same value;
// holds_reserved_character agrees with the JavaScript-mode reader's refusal.

#include "orrery_protocol/receipt/ordered_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"

namespace {

using orrery_protocol::receipt::ordered_json::JsonSyntaxError;
using base::js::JsValue;
using orrery_protocol::receipt::ordered_json::OrderedJson;
using Reader = std::expected<JsValue, JsonSyntaxError> (*)(std::string_view);

std::string write(const JsValue& value, bool sort_keys) {
  std::string out;
  OrderedJson::write_json(value, out, sort_keys);
  return out;
}

void round_trip(const JsValue& value, Reader read) {
  const JsValue expected = fuzz::as_written(value);
  for (const bool sort_keys : {false, true}) {
    const std::string text = write(value, sort_keys);
    const auto again = read(text);
    fuzz::require(again.has_value(), "the reader refuses the writer's text");
    fuzz::require(write(*again, sort_keys) == text, "writing the value read back differs");
    if (!sort_keys) {
      fuzz::require(*again == expected, "the written text reads back to another value");
    }
  }
  // The generic value and String(value) are defined for every value.
  (void)OrderedJson::to_value(value);
  (void)OrderedJson::js_string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = OrderedJson::parse(text);
  const auto js = OrderedJson::parse_js(text);
  if (plain) {
    round_trip(*plain, &OrderedJson::parse);
    fuzz::require(js.has_value() && *js == *plain,
                  "the JavaScript-mode reader differs on a text the plain reader accepts");
  }
  if (js) {
    round_trip(*js, &OrderedJson::parse_js);
    for (const auto& [key, member] : OrderedJson::entries(*js)) {
      fuzz::require(OrderedJson::get(*js, key) == member, "get and entries disagree");
    }
  }
  const bool reserved =
      !js && js.error().message == orrery_protocol::receipt::ordered_json::kReservedCharacter;
  fuzz::require(OrderedJson::holds_reserved_character(text) == reserved,
                "holds_reserved_character disagrees with the JavaScript-mode reader");
  return 0;
}
