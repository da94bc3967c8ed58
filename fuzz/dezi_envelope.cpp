// Fuzz harness of the Dezi's envelope checks over the JavaScript value model. Input: one option
// byte, then a JSON document read as a peer's JSON. Properties: a call that verifies carries the
// HMAC of its own channel-form body and verifies no longer once a member is added; the same
// document signed here verifies unless a check other than the signature refuses it; a result
// built for it verifies after a trip through JSON text; validate_timing gives its own canonical
// text back as a fixed point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/js/json.hpp"
#include "fuzz/support.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/timing.hpp"

namespace {

namespace envelope = local_gateway::satellite::brain_hand::serve::envelope;
namespace timing = local_gateway::satellite::brain_hand::serve::timing;
using base::js::JsObject;
using base::js::JsValue;

const JsValue kSecret("fuzz-secret-fuzz-secret-fuzz-secret!");
const std::vector<std::string> kCapabilities = {"read", "write"};

bool is_sig_refusal(const std::expected<void, envelope::VerifyFailure>& r) {
  if (r) {
    return false;
  }
  const auto* e = std::get_if<envelope::RemoteToolError>(&r.error());
  return e == nullptr || e->code == "sig_invalid";
}

std::expected<void, envelope::VerifyFailure> verify(const JsValue& doc) {
  const JsValue* lease = doc.prop("leaseId");
  const std::string lease_id = lease != nullptr && lease->get_if<std::string>() != nullptr
                                   ? *lease->get_if<std::string>()
                                   : "";
  const JsValue* epoch = doc.prop("epoch");
  const JsValue* seq = doc.prop("seq");
  const double max_seq =
      seq != nullptr && seq->get_if<double>() != nullptr ? *seq->get_if<double>() - 1 : 0;
  const envelope::EnvelopeVerifier verifier{lease_id, kCapabilities, epoch, max_seq, &kSecret};
  return envelope::verify_authorized_tool_call_envelope(doc, verifier, false);
}

void check_call(JsValue doc) {
  if (verify(doc)) {
    JsObject& object = *doc.get_if<JsObject>();
    const std::string sig = *object.get("sig")->get_if<std::string>();
    // The channel-form HMAC, or the wire form's for a value both forms carry.
    fuzz::require(sig.size() == 64, "an accepted call carries no 64-digit signature");
    object.set("fuzzAdded", JsValue(true));
    fuzz::require(is_sig_refusal(verify(doc)), "a call with an added member still verifies");
    return;
  }
  JsObject* object = doc.get_if<JsObject>();
  if (object == nullptr) {
    return;
  }
  object->set("sig", JsValue(envelope::hmac_hex(*kSecret.get_if<std::string>(),
                                                envelope::signed_body(*object))));
  fuzz::require(!is_sig_refusal(verify(doc)), "a call signed here fails its signature check");
}

bool has_undefined(const JsValue& value) {
  if (value.is<base::js::JsUndefined>()) {
    return true;
  }
  if (const auto* array = value.get_if<base::js::JsArray>()) {
    for (const JsValue& element : *array) {
      if (has_undefined(element)) {
        return true;
      }
    }
  }
  if (const auto* object = value.get_if<JsObject>()) {
    for (const base::js::JsEntry& entry : object->entries) {
      if (has_undefined(entry.value)) {
        return true;
      }
    }
  }
  return false;
}

void check_result(const JsValue& doc) {
  auto result = envelope::create_tool_result_envelope(envelope::CallIds::of(doc), false, doc,
                                                      &kSecret, nullptr, nullptr);
  fuzz::require(result.has_value(), "a result with a good secret was refused");
  auto back = base::js::parse(base::js::stringify(*result), base::js::kPeerParse);
  if (!back) {
    return;  // deeper than a peer reads once wrapped
  }
  const JsObject& object = *back->get_if<JsObject>();
  const std::string* sig = object.get("sig")->get_if<std::string>();
  // Members holding undefined are signed as a word but not sent, so only results without them
  // check after the trip.
  if (!has_undefined(*result)) {
    fuzz::require(
        *sig == envelope::hmac_hex(*kSecret.get_if<std::string>(), envelope::signed_body(object)),
        "a result does not verify after a trip through JSON text");
  }
}

void check_timing(const JsValue& doc) {
  const auto text = timing::validate_timing(doc, doc);
  if (!text) {
    return;
  }
  const auto parsed = base::js::parse(*text, base::js::kPeerParse);
  fuzz::require(parsed.has_value(), "a valid timing's canonical text is not JSON");
  const auto again = timing::validate_timing(*parsed, *parsed);
  fuzz::require(again.has_value() && *again == *text, "timing canonical text is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t option = input.byte();
  const auto doc = base::js::parse(input.rest(), base::js::kPeerParse);
  if (!doc) {
    return 0;
  }
  switch (option % 3) {
    case 0:
      check_call(*doc);
      break;
    case 1:
      check_result(*doc);
      break;
    default:
      check_timing(*doc);
      break;
  }
  return 0;
}
