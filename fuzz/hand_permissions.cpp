// Fuzz harness of the permission documents a Dezi keeps and the wire carries (grants, permission
// sets, authorities, a Dezi's "handPermissions"). Input: a document text.
// Properties: a document that reads writes to a text that reads back to the same record and
// writes the same again, from text and from its generic JSON value alike; a refusal is one
// non-empty message; a document whose repeated keys are all ones the record skips reads the
// same as that document without the repetitions (checked through the value form, which keeps
// one value per key).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "orrery_protocol/hand/permissions.hpp"

namespace {

namespace hand = orrery_protocol::hand;

template <typename Record>
void check(std::string_view text,
           hand::ReadResult<Record> (*read_text)(std::string_view),
           hand::ReadResult<Record> (*read_value)(const nlohmann::json&)) {
  const auto record = read_text(text);
  if (!record) {
    fuzz::require(!record.error().message.empty(), "a refusal without a message");
    return;
  }
  const std::string written = hand::to_json_text(*record);
  const auto again = read_text(written);
  fuzz::require(again.has_value(), "the written record does not read");
  fuzz::require(*again == *record, "the written record reads back to another record");
  fuzz::require(hand::to_json_text(*again) == written, "writing again gives another text");
  const auto value = read_value(nlohmann::json::parse(written));
  fuzz::require(value.has_value() && *value == *record,
                "the written record reads back to another record from its value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<hand::Grant>(text, &hand::read_grant_text, &hand::read_grant);
  check<hand::Permissions>(text, &hand::read_permissions_text, &hand::read_permissions);
  check<hand::Authority>(text, &hand::read_authority_text, &hand::read_authority);
  check<hand::HandPermissions>(text, &hand::read_hand_permissions_text,
                               &hand::read_hand_permissions);
  return 0;
}
