#include "orrery_protocol/wire/envelope.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/random.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_protocol/hand/authorization.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "orrery_protocol/wire/canonical.hpp"
#include "orrery_protocol/wire/js_domain.hpp"

namespace orrery_protocol::wire {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kWriteWord = "write";
constexpr std::string_view kReadWord = "read";

WireError protocol_error(std::string_view code, std::string message) {
  return WireError::protocol(std::string(code), std::move(message));
}

WireError from_permission_error(const hand::PermissionError& e) {
  return WireError::protocol(std::string(e.code_text()), e.message);
}

// A text in quotation marks with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (ch == '\n') {
      out.append("\\n");
    } else if (ch == '\r') {
      out.append("\\r");
    } else if (ch == '\t') {
      out.append("\\t");
    } else if (c < 0x20 || c == 0x7F) {
      out.append(fmt::format("\\u{{{:x}}}", c));
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::string tool_unknown_message(std::string_view tool) {
  return fmt::format("tool {} is not a signed remote Dezi tool", debug_quoted(tool));
}

bool is_signed_remote_tool(std::string_view tool) {
  return std::find(kSignedRemoteHandTools.begin(), kSignedRemoteHandTools.end(), tool) !=
         kSignedRemoteHandTools.end();
}

bool is_native_tool(std::string_view tool) {
  const hand::HandToolSpec* row = hand::relay::operation(tool);
  return row != nullptr && row->relay_offered;
}

// The first `max_chars` Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) {
        return std::string(text.substr(0, i));
      }
      ++chars;
    }
  }
  return std::string(text);
}

// JSON equality in which an integer never equals a float (signed and unsigned integers compare
// by value).
bool strictly_equal(const Json& a, const Json& b) {
  const bool a_int = a.is_number_integer();  // signed or unsigned
  const bool b_int = b.is_number_integer();
  if (a.is_number() || b.is_number()) {
    if (a_int != b_int || a.is_number() != b.is_number()) {
      return false;
    }
    if (!a_int) {
      return a.get<double>() == b.get<double>();
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) {
    return false;
  }
  if (a.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), strictly_equal);
  }
  if (a.is_object()) {
    if (a.size() != b.size()) {
      return false;
    }
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !strictly_equal(ia.value(), ib.value())) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::expected<Json, WireError> create_call(bool native,
                                           std::string_view lease_id,
                                           std::int64_t epoch,
                                           std::int64_t seq,
                                           std::string_view tool,
                                           Json args,
                                           std::string_view secret,
                                           std::optional<std::string> call_id,
                                           const Json* task_permissions,
                                           base::Random& random) {
  if (task_permissions != nullptr) {
    const auto task = hand::task_permissions(task_permissions);
    if (!task) {
      return std::unexpected(from_permission_error(task.error()));
    }
  }
  const std::string_view lease = base::js::trim_unicode(lease_id);
  if (lease.empty()) {
    return std::unexpected(protocol_error(codes::kLeaseMissing, std::string(kLeaseMissingMessage)));
  }
  if (epoch < 0) {
    return std::unexpected(
        protocol_error(codes::kEpochInvalid, std::string(kEpochNegativeMessage)));
  }
  if (seq < 1) {
    return std::unexpected(protocol_error(codes::kSeqInvalid, std::string(kSeqNotPositiveMessage)));
  }
  if (native ? !is_native_tool(tool) : !is_signed_remote_tool(tool)) {
    return std::unexpected(protocol_error(codes::kToolUnknown, tool_unknown_message(tool)));
  }
  if (!args.is_object()) {
    return std::unexpected(protocol_error(codes::kArgsInvalid, std::string(kArgsNotObjectMessage)));
  }
  Json envelope = Json::object();
  envelope[keys::kSchema] = kCallSchema;
  envelope[keys::kAlg] = kEnvelopeAlg;
  envelope[keys::kCallId] = call_id ? std::move(*call_id) : new_call_id(random);
  envelope[keys::kLeaseId] = lease;
  envelope[keys::kEpoch] = epoch;
  envelope[keys::kSeq] = seq;
  envelope[keys::kTool] = tool;
  // Numbers are signed as a JavaScript hop will hold them (2.0 goes out as 2), so that the
  // relayed call verifies at a Dezi that checks the JavaScript channel form.
  envelope[keys::kArgs] = to_js_numbers(args);
  if (task_permissions != nullptr) {
    envelope[keys::kTaskPermissions] = to_js_numbers(*task_permissions);
  }
  auto sig = sign_envelope(secret, envelope);
  if (!sig) {
    return std::unexpected(std::move(sig.error()));
  }
  envelope[keys::kSig] = std::move(*sig);
  return envelope;
}

// Recomputes the signature of `envelope` and compares it in constant time with its "sig".
std::expected<bool, WireError> signature_matches(const Json& envelope, std::string_view secret) {
  auto expected = sign_envelope(secret, envelope);
  if (!expected) {
    return std::unexpected(std::move(expected.error()));
  }
  const auto given = envelope_string(envelope, keys::kSig);
  return signatures_equal(*expected, given.value_or(std::string()));
}

}  // namespace

std::expected<Json, WireError> create_authorized_tool_call_envelope(
    std::string_view lease_id,
    std::int64_t epoch,
    std::int64_t seq,
    std::string_view tool,
    Json args,
    std::string_view secret,
    std::optional<std::string> call_id,
    const Json* task_permissions,
    base::Random& random) {
  return create_call(false, lease_id, epoch, seq, tool, std::move(args), secret, std::move(call_id),
                     task_permissions, random);
}

std::expected<Json, WireError> create_native_authorized_tool_call_envelope(
    std::string_view lease_id,
    std::int64_t epoch,
    std::int64_t seq,
    std::string_view tool,
    Json args,
    std::string_view secret,
    std::optional<std::string> call_id,
    const Json* task_permissions,
    base::Random& random) {
  return create_call(true, lease_id, epoch, seq, tool, std::move(args), secret, std::move(call_id),
                     task_permissions, random);
}

std::expected<void, WireError> verify_authorized_tool_call_envelope(
    const Json& envelope,
    std::string_view admitted_lease_id,
    std::int64_t current_epoch,
    std::int64_t last_accepted_seq,
    std::string_view secret,
    std::span<const std::string> capabilities,
    bool formal_authorization) {
  if (!envelope.is_object()) {
    return std::unexpected(
        protocol_error(codes::kEnvelopeInvalid, std::string(kEnvelopeNotObjectMessage)));
  }
  if (auto r = require_str(envelope, keys::kSchema, kCallSchema, codes::kSchemaInvalid); !r) {
    return r;
  }
  if (auto r = require_str(envelope, keys::kAlg, kEnvelopeAlg, codes::kAlgInvalid); !r) {
    return r;
  }
  const auto matches = signature_matches(envelope, secret);
  if (!matches) {
    return std::unexpected(matches.error());
  }
  if (!*matches) {
    return std::unexpected(protocol_error(codes::kSigInvalid, std::string(kSigMismatchMessage)));
  }
  const std::string lease = envelope_string(envelope, keys::kLeaseId).value_or(std::string());
  if (lease.empty() || lease != base::js::trim_unicode(admitted_lease_id)) {
    return std::unexpected(
        protocol_error(codes::kLeaseMismatch, std::string(kLeaseMismatchMessage)));
  }
  const auto epoch = envelope_i64(envelope, keys::kEpoch);
  if (!epoch) {
    return std::unexpected(
        protocol_error(codes::kEpochInvalid, std::string(kEpochNotIntegerMessage)));
  }
  if (*epoch != current_epoch) {
    return std::unexpected(protocol_error(
        codes::kEpochFenced,
        fmt::format("envelope epoch {} is fenced (current {})", *epoch, current_epoch)));
  }
  const auto seq = envelope_i64(envelope, keys::kSeq);
  if (!seq) {
    return std::unexpected(protocol_error(codes::kSeqInvalid, std::string(kSeqNotIntegerMessage)));
  }
  if (*seq <= last_accepted_seq) {
    return std::unexpected(
        protocol_error(codes::kSeqReplayed,
                       fmt::format("seq {} does not advance past {}", *seq, last_accepted_seq)));
  }
  const std::string tool = envelope_string(envelope, keys::kTool).value_or(std::string());
  if (!is_signed_remote_tool(tool)) {
    return std::unexpected(protocol_error(codes::kToolUnknown, tool_unknown_message(tool)));
  }
  const auto task = hand::task_permissions(member(envelope, keys::kTaskPermissions));
  if (!task) {
    return std::unexpected(from_permission_error(task.error()));
  }
  if (!formal_authorization) {
    const auto has = [&](std::string_view word) {
      return std::find(capabilities.begin(), capabilities.end(), word) != capabilities.end();
    };
    const bool write = tool_requires_write(tool);
    if (write ? !has(kWriteWord) : !(has(kReadWord) || has(kWriteWord))) {
      return std::unexpected(
          protocol_error(codes::kCapabilityDenied,
                         fmt::format("tool {} requires the {} capability", debug_quoted(tool),
                                     write ? kWriteWord : kReadWord)));
    }
  }
  return {};
}

namespace {

// The signed result envelope; `result` is placed in it only on success.
std::expected<Json, WireError> result_envelope(const Json& call,
                                               bool ok,
                                               std::optional<Json> result,
                                               const std::optional<ToolError>& error,
                                               std::string_view secret) {
  if (!call.is_object()) {
    return std::unexpected(
        protocol_error(codes::kEnvelopeInvalid, std::string(kCallNotObjectMessage)));
  }
  Json envelope = Json::object();
  envelope[keys::kSchema] = kResultSchema;
  envelope[keys::kAlg] = kEnvelopeAlg;
  for (std::string_view key : {keys::kCallId, keys::kLeaseId, keys::kEpoch, keys::kSeq}) {
    const Json* value = member(call, key);
    envelope[key] = value != nullptr ? *value : Json(nullptr);
  }
  envelope[keys::kOk] = ok;
  if (ok) {
    if (result) {
      envelope[keys::kResult] = std::move(*result);
    }
  } else {
    // Tool errors often carry OS text that is not UTF-8. The wire writer would replace such
    // bytes after signing and the answer would no longer verify, so they are replaced first.
    const std::string code = error && error->code ? base::utf8_lossy::decode(*error->code)
                                                  : std::string(kDefaultErrorCode);
    const std::string message =
        error && error->message
            ? first_chars(base::utf8_lossy::decode(*error->message), kMaxResultErrorChars)
            : std::string(kDefaultErrorMessage);
    envelope[keys::kError] =
        Json{{std::string(keys::kCode), code}, {std::string(keys::kMessage), message}};
  }
  auto sig = sign_envelope(secret, envelope);
  if (!sig) {
    return std::unexpected(std::move(sig.error()));
  }
  envelope[keys::kSig] = std::move(*sig);
  return envelope;
}

}  // namespace

std::expected<Json, WireError> create_tool_result_envelope(const Json& call,
                                                           bool ok,
                                                           const Json* result,
                                                           const std::optional<ToolError>& error,
                                                           std::string_view secret) {
  return result_envelope(call, ok, ok && result != nullptr ? std::optional<Json>(*result)
                                                           : std::nullopt,
                         error, secret);
}

std::expected<Json, WireError> create_tool_result_envelope(const Json& call,
                                                           bool ok,
                                                           Json&& result,
                                                           const std::optional<ToolError>& error,
                                                           std::string_view secret) {
  return result_envelope(call, ok, std::optional<Json>(std::move(result)), error, secret);
}

std::expected<void, WireError> verify_tool_result_envelope(const Json& result,
                                                           const Json& call,
                                                           std::string_view secret) {
  if (envelope_string(result, keys::kSchema) != kResultSchema) {
    return std::unexpected(protocol_error(codes::kSchemaInvalid, std::string(kNotResultMessage)));
  }
  const auto matches = signature_matches(result, secret);
  if (!matches) {
    return std::unexpected(matches.error());
  }
  // A Dezi that answers over the JavaScript value model signs the channel form of the result;
  // where the two forms write a value differently (keys above U+FFFF, 1e-6) only that form
  // verifies.
  if (!*matches &&
      !channel_signature_matches(result, secret,
                                 envelope_string(result, keys::kSig).value_or(std::string()))) {
    return std::unexpected(
        protocol_error(codes::kSigInvalid, std::string(kResultSigMismatchMessage)));
  }
  const auto mismatch = [] {
    return std::unexpected(
        protocol_error(codes::kResultMismatch, std::string(kResultMismatchMessage)));
  };
  if (!call.is_object()) {
    return mismatch();
  }
  for (std::string_view key : {keys::kCallId, keys::kLeaseId, keys::kEpoch, keys::kSeq}) {
    const Json* a = member(result, key);
    const Json* b = member(call, key);
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && !strictly_equal(*a, *b))) {
      return mismatch();
    }
  }
  return {};
}

std::string new_call_id(base::Random& random) {
  return fmt::format("{}{}", kCallIdPrefix, base::uuid_v4_hex(random));
}

std::optional<std::string> envelope_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::int64_t> as_i64(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> envelope_i64(const Json& object, std::string_view key) {
  return as_i64(member(object, key));
}

std::expected<void, WireError> require_str(const Json& object,
                                           std::string_view key,
                                           std::string_view expected,
                                           std::string_view code) {
  const auto value = envelope_string(object, key);
  if (!value) {
    return std::unexpected(protocol_error(code, fmt::format("missing {}", key)));
  }
  if (*value != expected) {
    return std::unexpected(
        protocol_error(code, fmt::format("unknown {} {}", key, debug_quoted(*value))));
  }
  return {};
}

bool tool_requires_write(std::string_view tool) {
  return hand::legacy_capability(tool) != hand::kFamilyRead;
}

}  // namespace orrery_protocol::wire
