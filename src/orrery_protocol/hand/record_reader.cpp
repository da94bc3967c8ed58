#include "orrery_protocol/hand/record_reader.hpp"

#include <nlohmann/json.hpp>

#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/record.hpp"

namespace orrery_protocol::hand::reader {

namespace codec = workflow_protocol::codec;

ReadResult<codec::Buffered> parse_strict(std::string_view text) {
  auto value = codec::read_json_buffered(text);
  if (!value) {
    return std::unexpected(ReadError{value.error().text()});
  }
  return std::move(*value);
}

ReadError invalid_type(const nlohmann::json& value, std::string_view expected) {
  return ReadError{codec::invalid_type_of(value, expected).text()};
}

}  // namespace orrery_protocol::hand::reader
