// Fuzz harness of the readers of a run's records: transition facts, event dispositions, durable
// run events and their kinds, run views and advance results. Input: one byte choosing the record,
// then JSON text. Properties: a record read from the text writes back to text that reads again
// to an equal record and writes the same text again; the same text held as a buffered value reads
// to the same record; a refusal is one failure whose message is one of the codec's texts and
// which carries its line and column.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "workflow_protocol/codec/record.hpp"
#include "workflow_protocol/model/disposition.hpp"
#include "workflow_protocol/model/run.hpp"

namespace {

namespace codec = workflow_protocol::codec;
namespace model = workflow_protocol::model;

// The openings of the failure texts that name what a record reader found wrong.
constexpr std::array<std::string_view, 7> kRecordFailures = {
    "missing field `", "duplicate field `", "unknown field `", "unknown variant `",
    "invalid type: ",  "invalid value: ",   "invalid length "};

constexpr std::array<std::string_view, 20> kSyntaxFailures = {
    codec::syntax::kEofList,
    codec::syntax::kEofObject,
    codec::syntax::kEofString,
    codec::syntax::kEofValue,
    codec::syntax::kExpectedColon,
    codec::syntax::kExpectedListCommaOrEnd,
    codec::syntax::kExpectedObjectCommaOrEnd,
    codec::syntax::kExpectedIdent,
    codec::syntax::kExpectedValue,
    codec::syntax::kInvalidEscape,
    codec::syntax::kInvalidNumber,
    codec::syntax::kNumberOutOfRange,
    codec::syntax::kInvalidCodePoint,
    codec::syntax::kControlCharacter,
    codec::syntax::kKeyMustBeString,
    codec::syntax::kLoneLeadingSurrogate,
    codec::syntax::kTrailingComma,
    codec::syntax::kTrailingCharacters,
    codec::syntax::kUnexpectedEndOfHexEscape,
    codec::syntax::kRecursionLimit,
};

bool fits_grammar(std::string_view message) {
  for (std::string_view syntax : kSyntaxFailures) {
    if (message == syntax) {
      return true;
    }
  }
  for (std::string_view opening : kRecordFailures) {
    if (message.starts_with(opening) && message.size() > opening.size()) {
      return true;
    }
  }
  return false;
}

template <typename T>
void check(std::string_view text) {
  const auto read = codec::read_text<T>(text);
  if (!read) {
    const codec::ReadError& error = read.error();
    fuzz::require(fits_grammar(error.message), "a refusal's message is not one of the codec's");
    fuzz::require(error.position.has_value(), "a refusal from text carries no position");
    fuzz::require(error.position->line >= 1, "a refusal is placed before the first line");
    return;
  }
  const std::string written = codec::write_text(*read);
  const auto again = codec::read_text<T>(written);
  fuzz::require(again.has_value(), "the written text of a record does not read");
  fuzz::require(*again == *read, "the written text reads to another record");
  fuzz::require(codec::write_text(*again) == written, "the written text is not a fixed point");

  codec::TextReader reader(text);
  if (auto buffered = reader.buffer_value()) {
    const auto from_buffer = codec::read_buffered<T>(*buffered);
    fuzz::require(from_buffer.has_value() && *from_buffer == *read,
                  "the text held as a buffered value reads to another record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t record = in.byte();
  const std::string_view text = in.rest();
  switch (record % 6) {
    case 0:
      check<model::WorkflowRunView>(text);
      break;
    case 1:
      check<model::DurableRunEvent>(text);
      break;
    case 2:
      check<model::TransitionFact>(text);
      break;
    case 3:
      check<model::RunAdvanceResult>(text);
      break;
    case 4:
      check<model::EventDisposition>(text);
      break;
    default:
      check<model::DurableRunEventKind>(text);
      break;
  }
  return 0;
}
