#pragma once
// The small helpers that give the Worker daemon's lifecycle records the upstream JavaScript
// semantics exactly: truthiness, || and ?? fallbacks, String() and Number(), comparisons,
// Object.assign, ISO times and UTF-16 cuts. An optional value is a pointer, null standing for
// JavaScript undefined. Pure free functions without state, safe from any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"
#include "orrery_client/worker_daemon/lifecycle/lifecycle_error.hpp"

namespace orrery_client::worker_daemon::lifecycle {

// Object key that `set_opt` writes.
inline constexpr std::string_view kConnectionIdKey = "connectionId";
// Members of the failure records built below.
inline constexpr std::string_view kCodeKey = "code";
inline constexpr std::string_view kMessageKey = "message";
inline constexpr std::string_view kKindKey = "kind";
inline constexpr std::string_view kLifecycleKey = "lifecycle";
// The two provider states `disabled_or_degraded` recognises.
inline constexpr std::string_view kDisabled = "disabled";
inline constexpr std::string_view kDegraded = "degraded";
// Longest cut of an unverified error's message, in UTF-16 units.
inline constexpr std::size_t kUnverifiedMessageUnits = 240;
// Oldest heartbeat still counted fresh, in milliseconds.
inline constexpr double kHeartbeatFreshMs = 90000;

// value.key for an object value; absent for an absent value, a key the object lacks and every
// other kind (arrays, texts and primitives carry no named members here).
[[nodiscard]] const base::js::JsValue* member(const base::js::JsValue* value, std::string_view key);

// Whether the value is an array or an object (what JavaScript's typeof calls an object, null
// aside).
[[nodiscard]] bool is_composite(const base::js::JsValue* value);

// Whether the value is exactly true.
[[nodiscard]] bool is_true(const base::js::JsValue* value);

// Whether the value is exactly the string `word`.
[[nodiscard]] bool is_text(const base::js::JsValue* value, std::string_view word);

// JavaScript truthiness; absent is falsy.
[[nodiscard]] bool truthy(const base::js::JsValue* value);

// a || b || c || null: a copy of the first truthy value, else null.
[[nodiscard]] base::js::JsValue or_null(const base::js::JsValue* a,
                                        const base::js::JsValue* b = nullptr,
                                        const base::js::JsValue* c = nullptr);

// v || "": a copy of the value when truthy, else the empty string.
[[nodiscard]] base::js::JsValue or_text(const base::js::JsValue* value);

// v ?? null: a copy of the value when present (null included), else null.
[[nodiscard]] base::js::JsValue nullish(const base::js::JsValue* value);

// The JavaScript-trimmed text of a string value when that is not empty; nothing for other kinds,
// absent values and all-blank strings.
[[nodiscard]] std::optional<std::string> text(const base::js::JsValue* value);

// A string value holding `text`.
[[nodiscard]] base::js::JsValue s(std::string_view text);

// String(v): "undefined" when absent; arrays join their elements converted alike (null as the
// empty string) with ","; objects "[object Object]"; other kinds as `JsValue::to_js_string`.
// Thrown kCannotConvertObject for an object (at any depth inside arrays) with an own
// "toString" key.
[[nodiscard]] std::expected<std::string, LifecycleError> js_string(const base::js::JsValue* value);

// Number(v): absent NaN, null 0, booleans 0/1, strings by JavaScript's numeric reading, arrays
// and objects through `js_string` (whose failure is passed on).
[[nodiscard]] std::expected<double, LifecycleError> to_number(const base::js::JsValue* value);

// a > b: strings (after arrays and objects became strings) compare by UTF-16 code units; any
// other pair compares as numbers, false when either is NaN. Fails as `js_string` does.
[[nodiscard]] std::expected<bool, LifecycleError> greater(const base::js::JsValue* a,
                                                          const base::js::JsValue* b);

// Object.assign(target, source): sets every entry of the source's spread onto `target` in
// order; an absent source adds nothing. A refused spread fails as not decided natively with the
// spread's message, leaving `target` unchanged.
[[nodiscard]] std::expected<void, LifecycleError> assign(base::js::JsObject& target,
                                                         const base::js::JsValue* source);

// Sets "connectionId" to a copy of `value`, or removes it when `value` is absent.
void set_opt(base::js::JsObject& target, const base::js::JsValue* value);

// Whether the value is exactly the string "disabled" or "degraded".
[[nodiscard]] bool disabled_or_degraded(const base::js::JsValue* value);

// Whether `text` is ASCII "YYYY-MM-DDThh:mm:ss" with an optional "." and one to three digits,
// then "Z".
[[nodiscard]] bool iso_shaped(std::string_view text);

// toISOString of the time value `ms` cut towards zero; thrown kInvalidTimeValue unless `ms` is
// finite with a magnitude of at most 8.64e15.
[[nodiscard]] std::expected<std::string, LifecycleError> iso_from_ms(double ms);

// slice(0, n): the first `n` UTF-16 units of `text`, the whole text when it has at most `n`.
// A cut through a surrogate pair is not decided natively (kSurrogateCut). Ill-formed bytes
// count as U+FFFD, and are written as such in a cut text.
[[nodiscard]] std::expected<std::string, LifecycleError> slice_units(std::string_view text,
                                                                     std::size_t n);

// Date.parse(text): NaN without parsing for more than seven ASCII digits; otherwise the ISO
// instant reader, NaN for a text it finds nothing in, not decided natively with the reader's
// message for a text it refuses.
[[nodiscard]] std::expected<double, LifecycleError> date_parse_text(std::string_view text);

// `date_parse_text` of `js_string` of the value.
[[nodiscard]] std::expected<double, LifecycleError> date_parse_value(
    const base::js::JsValue* value);

// Whether the value parses to a time at most 90 000 ms before `now_ms` and not after it.
[[nodiscard]] std::expected<bool, LifecycleError> heartbeat_fresh(const base::js::JsValue* value,
                                                                  double now_ms);

// {code, message cut to 240 UTF-16 units}; the cut's failure is passed on.
[[nodiscard]] std::expected<base::js::JsValue, LifecycleError> unverified_error(
    std::string_view code, std::string_view message);

// {kind, lifecycle}.
[[nodiscard]] base::js::JsValue disposition(std::string_view kind, base::js::JsValue lifecycle);

}  // namespace orrery_client::worker_daemon::lifecycle
