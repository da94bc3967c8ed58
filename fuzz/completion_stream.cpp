// Fuzz harness of the streamed answer assembly of the model API wire.
// Input: one byte choosing the protocol, then event data texts separated by NUL bytes.
// Properties: nothing but a TransportError stops the stream; an event's refusal is of a kind the
// assembly gives; a finished answer has calls with non-empty, distinct ids and names and
// object arguments, text that is not blank when there are no calls, and the status it was
// given; invalid_response refusals of an event carry no status of their own.

#include "ai_provider_adapters/api/wire/completion_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "fuzz/support.hpp"

namespace {

namespace api = ai_provider_adapters::api;
using api::error::TransportErrorCode;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const auto protocol = static_cast<api::protocol::ApiProtocol>(input.byte() % 3);
  api::wire::CompletionStream stream;
  stream.set_status(200);
  while (!input.empty()) {
    const std::string_view event = input.until('\0');
    const std::size_t before = stream.text().size();
    auto applied = stream.event(protocol, event);
    if (!applied) {
      const auto& e = applied.error();
      fuzz::require(!e.message.empty(), "a refusal without a message");
      fuzz::require(
          e.code == TransportErrorCode::Provider || e.code == TransportErrorCode::InvalidResponse,
          "an event refused with a kind the assembly does not give");
      if (e.code == TransportErrorCode::InvalidResponse) {
        fuzz::require(!e.status.has_value(), "an invalid_response refusal carries a status");
      } else {
        fuzz::require(e.status == 200, "a provider refusal lost the status");
      }
      return 0;
    }
    fuzz::require(stream.text().size() >= before, "the answer text shrank");
  }
  auto finished = std::move(stream).finish();
  if (!finished) {
    fuzz::require(finished.error().status == 200, "a finish refusal lost the status");
    return 0;
  }
  std::set<std::string> ids;
  for (const auto& call : finished->tool_calls) {
    fuzz::require(!call.id.empty() && !call.name.empty(), "a call without identity finished");
    fuzz::require(ids.insert(call.id).second, "two calls share an id");
    fuzz::require(call.arguments->is_object(), "a call's arguments are not an object");
  }
  fuzz::require(!finished->tool_calls.empty() || !base::js::trim_unicode(finished->text).empty(),
                "an empty completion finished");
  fuzz::require(finished->status == 200, "the result lost the status");
  return 0;
}
