#pragma once
// The JavaScript canonical JSON form (RFC 8785): no white space, members ordered by UTF-16 code
// units at every depth, numbers in JavaScript's form. One writer serves the signed channel form
// of the value model, its contract form, and the digests of records written field by field.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/utf8.hpp"
#include "base/js/value.hpp"

namespace base::js {

// Refusals of the contract form, in the order values are written.
inline constexpr std::string_view kRefusesUndefined = "canonical form refuses a undefined value";
inline constexpr std::string_view kRefusesNonFinite = "canonical form refuses a non-finite number";
inline constexpr std::string_view kRefusesNegativeZero = "canonical form refuses -0";

// What the writer does with values JSON cannot carry exactly.
struct CanonicalRules {
  bool undefined_as_word = false;     // write the bare word undefined; otherwise refuse it
  bool non_finite_as_null = false;    // write NaN and the infinities as null; otherwise refuse
  bool refuse_negative_zero = false;  // refuse -0; otherwise write it as 0
  // Characters from here up stand for lone surrogates: keys order by those surrogates and texts
  // write them as their escapes (`quote`). `kNoReservedCharacters` writes every text as it is.
  char32_t reserved_from = kNoReservedCharacters;
};

// Streams canonical text into `out` (which must outlive the writer). Members are written as they
// come; when an object ends with its keys out of order, its members' text is moved into order
// (stably), so callers that already give keys in order pay only the check. After the first
// refusal the text is incomplete and `refusal` names it. Confined to one thread.
class CanonicalWriter {
public:
  CanonicalWriter(std::string& out, const CanonicalRules& rules) : out_(out), rules_(rules) {}
  CanonicalWriter(const CanonicalWriter&) = delete;
  CanonicalWriter& operator=(const CanonicalWriter&) = delete;

  void begin_object();
  // A member's key; its value follows. `key` must stay valid until the object's `end_object`.
  void key(std::string_view key);
  // A member's key from a caller that gives every key of this object in canonical order: it is
  // not recorded for reordering. Never mix with `key` in one object.
  void key_in_order(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void number(double value);
  // Integers up to 2^53 in magnitude are written digit for digit; larger ones as the nearest
  // double, as JavaScript would hold them.
  void integer(std::int64_t value);
  void integer(std::uint64_t value);
  void boolean(bool value);
  void null();
  void undefined();

  // The first refusal (one of the texts above), or empty while there was none.
  [[nodiscard]] std::string_view refusal() const { return refusal_; }

private:
  struct Member {
    std::string_view key;
    std::size_t start;  // offset of the key's opening quotation mark
  };

  void comma();
  void refuse(std::string_view why);
  void write_text(std::string_view text);
  void order_members(std::size_t first);

  std::string& out_;
  CanonicalRules rules_;
  std::vector<Member> members_;
  std::vector<std::size_t> objects_;  // per open object: index of its first member
  bool need_comma_ = false;
  std::string_view refusal_;
};

// Rules of the channel form (over which the remote tool channel computes its HMAC): undefined
// written as a bare word, non-finite numbers as null, -0 as 0, reserved characters as lone
// surrogates.
inline constexpr CanonicalRules kChannelRules{true, true, false, kReservedFirst};
// Rules of the contract form: the channel form's text, refusing undefined, non-finite numbers
// and -0.
inline constexpr CanonicalRules kContractRules{false, false, true, kReservedFirst};

// Appends `value` in canonical form under `rules`; entries of each object are written in key
// order through sorted references. The first refusal, if any, is returned; `out` then holds
// the text up to it.
[[nodiscard]] std::expected<void, std::string_view> write_canonical(std::string& out,
                                                                    const JsValue& value,
                                                                    const CanonicalRules& rules);

// Appends the channel form of `value` (kChannelRules; never refuses).
void write_channel(std::string& out, const JsValue& value);

// Appends the contract form of `value`, stopping at the first refusal.
[[nodiscard]] std::expected<void, std::string_view> write_contract(std::string& out,
                                                                   const JsValue& value);

// The contract form of `value` as a text, or the first refusal's text.
[[nodiscard]] std::expected<std::string, std::string> contract_canonical(const JsValue& value);

}  // namespace base::js
