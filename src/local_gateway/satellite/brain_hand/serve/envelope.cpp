#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/constant_time.hpp"
#include "base/js/canonical.hpp"
#include "base/js/json.hpp"
#include "base/js/number.hpp"
#include "base/js/string.hpp"
#include "base/js/utf8.hpp"
#include "base/sha256.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/envelope.hpp"
#include "orrery_protocol/wire/error.hpp"
#include "orrery_protocol/wire/js_domain.hpp"

namespace local_gateway::satellite::brain_hand::serve::envelope {
namespace {

namespace wire = orrery_protocol::wire;
namespace keys = orrery_protocol::wire::keys;
namespace codes = orrery_protocol::wire::codes;
using base::js::JsObject;
using base::js::JsValue;

// Largest whole number JavaScript holds exactly (Number.MAX_SAFE_INTEGER).
constexpr double kMaxSafeInteger = 9007199254740991.0;
// Length of a lowercase hexadecimal HMAC-SHA256 tag.
constexpr std::size_t kSigUnits = 64;

void append_signed_body(std::string& body, const JsObject& envelope);
std::string body_hmac(std::string_view secret, const JsObject& envelope);

std::unexpected<VerifyFailure> refuse(std::string_view code, std::string message) {
  return std::unexpected(VerifyFailure(RemoteToolError::make(code, message)));
}

std::string quoted(std::string_view prefix, const JsValue* value) {
  std::string out(prefix);
  out += '"';
  out += template_text(value);
  out += '"';
  return out;
}

bool is_safe_whole(const JsValue* value) {
  const double* d = value != nullptr ? value->get_if<double>() : nullptr;
  return d != nullptr && std::isfinite(*d) && std::trunc(*d) == *d &&
         std::fabs(*d) <= kMaxSafeInteger;
}

// True when the wire form carries the value exactly: no undefined, no lone surrogate, only
// finite numbers. Anything else has no wire form that a Derod could have signed.
bool wire_representable(const JsValue& value) {
  switch (value.kind()) {
    case base::js::JsKind::Undefined:
      return false;
    case base::js::JsKind::Number:
      return std::isfinite(*value.get_if<double>());
    case base::js::JsKind::String:
      return !base::js::reserved_for_lone_surrogate(*value.get_if<std::string>());
    case base::js::JsKind::Array:
      return std::all_of(value.get_if<base::js::JsArray>()->begin(),
                         value.get_if<base::js::JsArray>()->end(), wire_representable);
    case base::js::JsKind::Object:
      return std::all_of(value.get_if<JsObject>()->entries.begin(),
                         value.get_if<JsObject>()->entries.end(),
                         [](const base::js::JsEntry& entry) {
                           return !base::js::reserved_for_lone_surrogate(entry.key) &&
                                  wire_representable(entry.value);
                         });
    default:
      return true;
  }
}

// The wire form's signature of the same value, for a Derod that signed the wire form: where the
// two forms write a value differently (keys above U+FFFF, numbers from 1e-6 to 1e-5) the Derod's
// signature is over the wire text of the value as a JavaScript hop holds it.
bool wire_form_matches(const JsValue& envelope, std::string_view secret, std::string_view given) {
  if (!wire_representable(envelope)) {
    return false;
  }
  const auto sig =
      wire::sign_envelope(base::js::without_lone_surrogates(secret), wire::from_js_value(envelope));
  return sig.has_value() && wire::signatures_equal(*sig, given);
}

std::expected<void, VerifyFailure> check_signature(const JsValue& envelope,
                                                   const JsObject& object,
                                                   std::string_view secret) {
  const std::string expected = body_hmac(secret, object);
  const JsValue* sig = envelope.prop(keys::kSig);
  const std::string presented = sig != nullptr && sig->truthy() ? sig->to_js_string() : "";
  if (base::js::utf16_length(presented) != expected.size()) {
    return refuse(codes::kSigInvalid, std::string(wire::kSigMismatchMessage));
  }
  const std::string bytes = base::js::without_lone_surrogates(presented);
  if (bytes.size() != kSigUnits) {
    return std::unexpected(VerifyFailure(PlainFailure{std::string(kInputBuffersMessage)}));
  }
  if (!base::constant_time_equal(expected, bytes) && !wire_form_matches(envelope, secret, bytes)) {
    return refuse(codes::kSigInvalid, std::string(wire::kSigMismatchMessage));
  }
  return {};
}

std::expected<void, VerifyFailure> check_fencing(const JsValue& envelope,
                                                 const EnvelopeVerifier& verifier) {
  const JsValue* lease = envelope.prop(keys::kLeaseId);
  const std::string* lease_text = lease != nullptr ? lease->get_if<std::string>() : nullptr;
  if (lease_text == nullptr || lease_text->empty() ||
      *lease_text != base::js::js_trim(verifier.lease_id)) {
    return refuse(codes::kLeaseMismatch, std::string(wire::kLeaseMismatchMessage));
  }
  if (verifier.epoch == nullptr || !is_safe_whole(verifier.epoch)) {
    return refuse(codes::kEpochInvalid, std::string(kEpochInvalidMessage));
  }
  const double current = *verifier.epoch->get_if<double>();
  const JsValue* epoch = envelope.prop(keys::kEpoch);
  const double* epoch_number = epoch != nullptr ? epoch->get_if<double>() : nullptr;
  if (epoch_number == nullptr || *epoch_number != current) {
    return refuse(codes::kEpochFenced, "envelope epoch " + template_text(epoch) +
                                           " is fenced (current " +
                                           base::js::number_to_string(current) + ")");
  }
  const JsValue* seq = envelope.prop(keys::kSeq);
  if (!is_safe_whole(seq) || *seq->get_if<double>() <= verifier.max_seq) {
    return refuse(codes::kSeqReplayed, "seq " + template_text(seq) + " does not advance past " +
                                           base::js::number_to_string(verifier.max_seq));
  }
  return {};
}

}  // namespace

RemoteToolError RemoteToolError::make(std::string_view code, std::string_view message) {
  return RemoteToolError{std::string(code), std::string(message), std::nullopt, std::nullopt};
}

CallIds CallIds::of(const JsValue& call) {
  const auto copy = [&call](std::string_view key) -> JsValue {
    const JsObject* object = call.get_if<JsObject>();
    const JsValue* value = object != nullptr ? object->get(key) : nullptr;
    return value != nullptr ? *value : JsValue(base::js::kUndefined);
  };
  return CallIds{copy(keys::kCallId), copy(keys::kLeaseId), copy(keys::kEpoch), copy(keys::kSeq)};
}

std::expected<void, VerifyFailure> verify_authorized_tool_call_envelope(
    const JsValue& envelope, const EnvelopeVerifier& verifier, bool cloud_authorized) {
  if (!envelope.is<JsObject>() && !envelope.is<base::js::JsArray>()) {
    return refuse(codes::kEnvelopeInvalid, std::string(wire::kEnvelopeNotObjectMessage));
  }
  const JsValue* schema = envelope.prop(keys::kSchema);
  if (schema == nullptr || schema->get_if<std::string>() == nullptr ||
      *schema->get_if<std::string>() != wire::kCallSchema) {
    return refuse(codes::kSchemaInvalid, quoted(kSchemaMessagePrefix, schema));
  }
  const JsValue* alg = envelope.prop(keys::kAlg);
  if (alg == nullptr || alg->get_if<std::string>() == nullptr ||
      *alg->get_if<std::string>() != wire::kEnvelopeAlg) {
    return refuse(codes::kAlgInvalid, quoted(kAlgMessagePrefix, alg));
  }
  auto secret = require_secret(verifier.secret);
  if (!secret) {
    return std::unexpected(VerifyFailure(std::move(secret.error())));
  }
  // Only an object has a schema member, so the envelope is an object from here on.
  if (auto signed_ok = check_signature(envelope, *envelope.get_if<JsObject>(), *secret);
      !signed_ok) {
    return signed_ok;
  }
  if (auto fenced = check_fencing(envelope, verifier); !fenced) {
    return fenced;
  }
  if (auto tool = tool_capability_check(envelope.prop(keys::kTool), verifier.capabilities,
                                        cloud_authorized);
      !tool) {
    return std::unexpected(VerifyFailure(std::move(tool.error())));
  }
  return {};
}

std::expected<JsValue, RemoteToolError> create_tool_result_envelope(
    const CallIds& ids,
    bool is_error,
    std::variant<JsValue, RemoteToolError> payload,
    const JsValue* secret,
    const JsValue* timing,
    const JsValue* proof) {
  JsObject out;
  out.set(keys::kSchema, JsValue(wire::kResultSchema));
  out.set(keys::kAlg, JsValue(wire::kEnvelopeAlg));
  out.set(keys::kCallId, ids.call_id);
  out.set(keys::kLeaseId, ids.lease_id);
  out.set(keys::kEpoch, ids.epoch);
  out.set(keys::kSeq, ids.seq);
  out.set(keys::kOk, !is_error);
  if (timing != nullptr) {
    out.set(kExecutionTimingKey, *timing);
  }
  if (proof != nullptr) {
    out.set(kExecutionProofKey, *proof);
  }
  if (const RemoteToolError* error = std::get_if<RemoteToolError>(&payload); is_error) {
    static const RemoteToolError kNone;
    const RemoteToolError& e = error != nullptr ? *error : kNone;
    JsObject body;
    body.set(keys::kCode, JsValue(e.code.empty() ? std::string(kResultDefaultCode) : e.code));
    body.set(keys::kMessage,
             JsValue(e.message.empty() ? std::string(kResultDefaultMessage)
                                       : base::js::js_prefix(e.message, kResultMessageUnits)));
    if (e.certainty) {
      body.set(kExecutionCertaintyKey, JsValue(*e.certainty));
    }
    if (e.cash_execution && e.cash_execution->truthy()) {
      body.set(kCashExecutionKey, *e.cash_execution);
    }
    out.set(keys::kError, JsValue(std::move(body)));
  } else {
    JsValue* result = std::get_if<JsValue>(&payload);
    out.set(keys::kResult, result != nullptr ? std::move(*result) : JsValue(base::js::kUndefined));
  }
  auto key = require_secret(secret);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  std::string sig = body_hmac(*key, out);
  out.set(keys::kSig, JsValue(std::move(sig)));
  return JsValue(std::move(out));
}

std::expected<std::string, RemoteToolError> require_secret(const JsValue* secret) {
  if (secret != nullptr && secret->truthy()) {
    std::string text = secret->to_js_string();
    if (base::js::utf16_length(text) >= wire::kMinSecretBytes) {
      return text;
    }
  }
  return std::unexpected(
      RemoteToolError::make(codes::kSecretInvalid, wire::kSecretTooShortMessage));
}

namespace {

// Appends the signed body of `envelope` to `body`.
void append_signed_body(std::string& body, const JsObject& envelope) {
  std::vector<const base::js::JsEntry*> members;
  members.reserve(envelope.entries.size());
  for (const base::js::JsEntry& entry : envelope.entries) {
    if (entry.key != keys::kSig) {
      members.push_back(&entry);
    }
  }
  std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return base::js::cmp_utf16(a->key, b->key, base::js::kReservedFirst) < 0;
  });
  body += '{';
  bool first = true;
  for (const base::js::JsEntry* entry : members) {
    if (!first) {
      body += ',';
    }
    first = false;
    base::js::quote(body, entry->key);
    body += ':';
    base::js::write_channel(body, entry->value);
  }
  body += '}';
}

// The HMAC of the signed body, written into a per-thread buffer that keeps its capacity, so a
// large body is not grown again on every envelope.
std::string body_hmac(std::string_view secret, const JsObject& envelope) {
  thread_local std::string body;
  body.clear();
  append_signed_body(body, envelope);
  std::string tag = hmac_hex(secret, body);
  constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;
  if (body.capacity() > kKeptCapacity) {
    std::string().swap(body);
  }
  return tag;
}

}  // namespace

std::string signed_body(const JsObject& envelope) {
  std::string body;
  append_signed_body(body, envelope);
  return body;
}

std::string hmac_hex(std::string_view secret, std::string_view bytes) {
  // Callers pass a secret `require_secret` accepted: 32 UTF-16 units are at least 32 bytes, so
  // the wire layer's length rule never refuses it.
  return wire::hmac_hex(base::js::without_lone_surrogates(secret), bytes).value_or(std::string());
}

JsValue content_digest(std::string_view text) {
  const std::string bytes = base::js::without_lone_surrogates(text);
  JsObject out;
  out.set(kDigestBytesKey, JsValue(static_cast<double>(bytes.size())));
  out.set(kDigestShaKey, JsValue(base::sha256_hex(bytes)));
  out.set(kDigestAlgKey, JsValue(kDigestAlg));
  out.set(kDigestSourceKey, JsValue(kDigestSource));
  return JsValue(std::move(out));
}

std::optional<std::string_view> tool_capability(const JsValue* tool) {
  const std::string* name = tool != nullptr ? tool->get_if<std::string>() : nullptr;
  if (name == nullptr) {
    return std::nullopt;
  }
  return orrery_protocol::hand::legacy_capability(base::js::without_lone_surrogates(*name));
}

std::expected<void, RemoteToolError> tool_capability_check(
    const JsValue* tool, std::span<const std::string> capabilities, bool cloud_authorized) {
  const auto capability = tool_capability(tool);
  if (!capability) {
    return std::unexpected(RemoteToolError::make(
        codes::kToolUnknown, quoted("tool ", tool) + " is not in the signed Derod/Dezi contract"));
  }
  if (cloud_authorized) {
    return {};
  }
  const auto has = [&capabilities](std::string_view word) {
    return std::find(capabilities.begin(), capabilities.end(), word) != capabilities.end();
  };
  const bool write = *capability == orrery_protocol::hand::kFamilyWrite;
  if (write ? has(orrery_protocol::hand::kFamilyWrite)
            : has(orrery_protocol::hand::kFamilyRead) || has(orrery_protocol::hand::kFamilyWrite)) {
    return {};
  }
  return std::unexpected(RemoteToolError::make(
      codes::kCapabilityDenied, quoted("tool ", tool) + (write ? " requires the write capability"
                                                               : " requires the read capability")));
}

std::string template_text(const JsValue* value) {
  return value != nullptr ? value->to_js_string() : std::string(js::kUndefinedText);
}

}  // namespace local_gateway::satellite::brain_hand::serve::envelope
