// Fuzz harness of the signed remote tool envelopes: canonical JSON, checking a received call,
// building a call and its result. Input: one option byte, the secret up to a line feed (empty:
// a fixed 32-byte secret), a tool error text up to a line feed (any bytes), then a JSON document.
// Properties: the canonical text reads back to the same value and is a fixed point; a call that
// verifies carries the signature of its own body, and verifies no longer once a signed member
// changes or under another secret; a call built from the document verifies after the trip over
// the wire (serialised with replacement of bytes that are not UTF-8, read back) and is refused
// for another lease, an old epoch, a replayed seq or a lease without the capability its tool
// needs; the result built for it verifies too, and no longer once its outcome is flipped or
// against another call.

#include "orrery_protocol/wire/envelope.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "fuzz/support.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/error.hpp"

namespace {

namespace wire = orrery_protocol::wire;
using Json = nlohmann::json;

constexpr std::string_view kDefaultSecret = "fuzz-secret-fuzz-secret-fuzz-secret!";
const std::array<std::string, 2> kCapabilities = {"read", "write"};

// The value as the peer receives it: written with bytes that are not UTF-8 replaced, read back.
Json over_the_wire(const Json& value) {
  return Json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::int64_t before(std::int64_t seq) {
  return seq == std::numeric_limits<std::int64_t>::min() ? seq : seq - 1;
}

void canonical_round_trip(const Json& doc) {
  const std::string text = wire::canonical_json(doc);
  const Json back = Json::parse(text, nullptr, false);
  fuzz::require(!back.is_discarded(), "the canonical text is not JSON");
  fuzz::require(back == doc, "the canonical text reads back to another value");
  fuzz::require(wire::canonical_json(back) == text, "the canonical text is not a fixed point");
}

// The document taken as a received call, judged with the lease, epoch and seq it names.
void verify_received(const Json& doc, std::string_view secret, bool formal) {
  const std::string lease = wire::envelope_string(doc, "leaseId").value_or("");
  const std::int64_t epoch = wire::envelope_i64(doc, "epoch").value_or(0);
  const std::int64_t seq = wire::envelope_i64(doc, "seq").value_or(1);
  const auto verdict = wire::verify_authorized_tool_call_envelope(doc, lease, epoch, before(seq),
                                                                  secret, kCapabilities, formal);
  if (!verdict) {
    return;
  }
  const auto sig = wire::sign_envelope(secret, doc);
  fuzz::require(sig.has_value() && wire::envelope_string(doc, "sig") == *sig,
                "an accepted call does not carry its own signature");
  if (seq < std::numeric_limits<std::int64_t>::max()) {
    Json changed = doc;
    changed["seq"] = seq + 1;
    fuzz::require(!wire::verify_authorized_tool_call_envelope(changed, lease, epoch, before(seq),
                                                              secret, kCapabilities, formal),
                  "a call whose seq changed after signing is accepted");
  }
  const std::string other = std::string(secret) + "x";
  fuzz::require(!wire::verify_authorized_tool_call_envelope(doc, lease, epoch, before(seq), other,
                                                            kCapabilities, formal),
                "a call is accepted under another secret");
}

void require_refusal(const std::expected<void, wire::WireError>& verdict,
                     std::string_view code,
                     std::string_view what) {
  fuzz::require(!verdict && verdict.error().code == code, what);
}

// A correctly signed call is still refused for another lease, another epoch, a seq already
// accepted, or (without a formal authorization) a lease lacking the capability its tool needs.
void refuse_out_of_place(const Json& call,
                         const std::string& lease,
                         std::int64_t epoch,
                         std::int64_t seq,
                         std::string_view secret) {
  const auto verify = [&](std::string_view admitted, std::int64_t current, std::int64_t last,
                          std::span<const std::string> capabilities, bool formal) {
    return wire::verify_authorized_tool_call_envelope(call, admitted, current, last, secret,
                                                      capabilities, formal);
  };
  require_refusal(verify(lease + "x", epoch, seq - 1, kCapabilities, true),
                  wire::codes::kLeaseMismatch, "a call is accepted for another lease");
  if (epoch < std::numeric_limits<std::int64_t>::max()) {
    require_refusal(verify(lease, epoch + 1, seq - 1, kCapabilities, true),
                    wire::codes::kEpochFenced, "a call of an old epoch is accepted");
  }
  require_refusal(verify(lease, epoch, seq, kCapabilities, true), wire::codes::kSeqReplayed,
                  "a replayed seq is accepted");
  require_refusal(verify(lease, epoch, seq - 1, {}, false), wire::codes::kCapabilityDenied,
                  "a call is accepted without the capability its tool needs");
}

std::optional<Json> build_call(const Json& doc, std::string_view secret, std::uint8_t options) {
  const bool native = (options & 4) != 0;
  const std::string tool =
      wire::envelope_string(doc, "tool")
          .value_or(std::string(
              wire::kSignedRemoteHandTools[(options >> 3) % wire::kSignedRemoteHandTools.size()]));
  const std::string lease = wire::envelope_string(doc, "leaseId").value_or("lease-1");
  const std::int64_t epoch = wire::envelope_i64(doc, "epoch").value_or(0);
  const std::int64_t seq = wire::envelope_i64(doc, "seq").value_or(1);
  Json args = doc.is_object() && doc.contains("args") ? doc["args"] : doc;
  const Json* permissions =
      doc.is_object() && doc.contains("taskPermissions") ? &doc["taskPermissions"] : nullptr;
  const auto call_id = wire::envelope_string(doc, "callId").value_or("call_fuzz");
  auto call = native ? wire::create_native_authorized_tool_call_envelope(
                           lease, epoch, seq, tool, std::move(args), secret, call_id, permissions,
                           base::system_random())
                     : wire::create_authorized_tool_call_envelope(
                           lease, epoch, seq, tool, std::move(args), secret, call_id, permissions,
                           base::system_random());
  if (!call) {
    return std::nullopt;
  }
  const Json received = over_the_wire(*call);
  const auto verdict = wire::verify_authorized_tool_call_envelope(received, lease, epoch, seq - 1,
                                                                  secret, kCapabilities, true);
  fuzz::require(
      verdict.has_value() || (native && verdict.error().code == wire::codes::kToolUnknown),
      "a built call does not verify after the wire");
  if (verdict) {
    refuse_out_of_place(received, lease, epoch, seq, secret);
  }
  return std::move(*call);
}

void result_round_trip(const Json& call,
                       const Json& doc,
                       std::string_view secret,
                       std::string_view error_text,
                       bool ok) {
  const wire::ToolError error{wire::envelope_string(doc, "code"), std::string(error_text)};
  const auto result = wire::create_tool_result_envelope(call, ok, &doc, error, secret);
  fuzz::require(result.has_value(), "no result for a built call");
  const Json received = over_the_wire(*result);
  const Json sent_call = over_the_wire(call);
  fuzz::require(wire::verify_tool_result_envelope(received, sent_call, secret).has_value(),
                "a built result does not verify after the wire");
  Json other_call = sent_call;
  other_call["seq"] = "another";
  require_refusal(wire::verify_tool_result_envelope(received, other_call, secret),
                  wire::codes::kResultMismatch, "a result verifies for another call");
  Json flipped = received;
  flipped["ok"] = !ok;
  fuzz::require(!wire::verify_tool_result_envelope(flipped, sent_call, secret),
                "a result whose outcome changed after signing verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader in(data, size);
  const std::uint8_t options = in.byte();
  std::string secret(in.until('\n'));
  if (secret.empty()) {
    secret = kDefaultSecret;
  }
  const std::string error_text(in.until('\n'));
  const Json doc = Json::parse(in.rest(), nullptr, false);
  if (doc.is_discarded()) {
    return 0;
  }
  canonical_round_trip(doc);
  verify_received(doc, secret, (options & 1) != 0);
  if (const auto call = build_call(doc, secret, options)) {
    result_round_trip(*call, doc, secret, error_text, (options & 2) != 0);
  }
  // Any document may arrive as a result of any call.
  (void)wire::verify_tool_result_envelope(doc, doc, secret);
  return 0;
}
