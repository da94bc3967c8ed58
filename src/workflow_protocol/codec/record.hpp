#pragma once
// The record codec: one table per record drives its readers (JSON text, buffered value,
// `nlohmann::json` tree) and its writers (compact text, tree, canonical digest).
//
// How a record reader/writer is declared (follow this for every new record):
//
//   1. The record is a plain struct in `model/` (fields in declaration order; tri-state fields
//      are `model::OptionalField<T>`, optional ones `std::optional<T>`; a defaulted field takes
//      its default from its member initializer).
//   2. Its header declares the description, without defining it:
//        template <> struct codec::RecordTraits<model::Foo> {
//          static const codec::RecordOps& ops();
//        };
//   3. Its .cpp defines the table with `codec::field<&Foo::member>("key")` entries in
//      declaration order (presence follows the member type; pass `Presence::Defaulted` for a
//      defaulted key) and returns it from `ops()`:
//        const codec::RecordOps& codec::RecordTraits<model::Foo>::ops() {
//          static constexpr codec::FieldOps kFields[] = {codec::field<&Foo::a>("a"), ...};
//          static const codec::RecordOps kOps = codec::record_ops("Foo", kFields);
//          return kOps;
//        }
//      `record_ops(name, fields, UnknownKeys::Refuse)` for a record that refuses unknown keys,
//      `Forms::ObjectOnly` after it for one without the positional array form, and
//      `ArrayTail::MayOmitOptional` after that for one whose short array may leave off optional
//      fields. `field<...>("key").or_key("otherKey")` accepts a second spelling of a key;
//      `field_keeping_null<...>("key")` reads an optional any-JSON member whose present null is
//      a value, not none.
//   4. An enumeration declares `codec::EnumTraits<E>` with `static std::span<const
//      std::string_view> names()` (its strings in declaration order, indexed by the enumerator).
//   5. Callers use `read_text<Foo>(text)`, `read_buffered<Foo>(value)`, `read_tree<Foo>(tree)`,
//      `write_text(foo)`, `write_to_tree(foo, tree)`, and `canonical_sha256(foo)`; a reader
//      nested inside another (a tagged union) calls `Codec<Foo>::read(source, foo)`.
//      `read_text<Foo>(text, Paths::Tracked)` also names, in each failure, the keys and indexes
//      from the root down to it (ReadError::path).
//
// The reading rules are the same for all records: object or array form; keys matched exactly;
// a declared key given twice is refused before its value is read; unknown keys skipped (their
// value verified, any depth, any number of times) or refused; missing keys settled after the
// object in declaration order (the first required one fails); a short array fails with the
// invalid length of the first missing required key; failures from text carry their position,
// and a failure without one from a buffered value inside the record is settled where the record's
// reader then stands (Source::settle).

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/json_out.hpp"
#include "workflow_protocol/codec/source.hpp"
#include "workflow_protocol/codec/text_reader.hpp"
#include "workflow_protocol/model/optional_field.hpp"

namespace workflow_protocol::codec {

enum class Presence { Required, Optional, TriState, Defaulted };
enum class UnknownKeys { Skip, Refuse };
// Whether a record also takes its positional array form.
enum class Forms { ObjectOrArray, ObjectOnly };
// Whether a positional array must hold every optional field before the last one it gives
// (stored rows), or may end once the required fields are given (request bodies).
enum class ArrayTail { NeedsOptional, MayOmitOptional };
// Whether an entry read names the path down to a failure.
enum class Paths { Untracked, Tracked };

// One key of a record: how its value is read into and written from the record (type-erased).
struct FieldOps {
  std::string_view key;
  Presence presence = Presence::Required;
  Status (*read)(Source& in, void* record) = nullptr;
  // Writes the member (key and value), or nothing when the field is left out.
  void (*write)(JsonOut& out, std::string_view key, const void* record) = nullptr;
  // A second spelling accepted for the key (empty for none). Refusals name `key`; a failure
  // inside the value names the spelling the input used.
  std::string_view other_key;

  [[nodiscard]] constexpr FieldOps or_key(std::string_view other) const {
    FieldOps out = *this;
    out.other_key = other;
    return out;
  }
};

// A record's description.
struct RecordOps {
  std::string_view name;
  std::span<const FieldOps> fields;
  UnknownKeys unknown = UnknownKeys::Skip;
  Forms forms = Forms::ObjectOrArray;
  ArrayTail tail = ArrayTail::NeedsOptional;
  std::vector<std::string_view> keys;  // in declaration order, for the refusal lists
  std::string expected;                // "struct <Name>"
  std::string elements;                // "struct <Name> with <N> elements"
};

[[nodiscard]] RecordOps record_ops(std::string_view name,
                                   std::span<const FieldOps> fields,
                                   UnknownKeys unknown = UnknownKeys::Skip,
                                   Forms forms = Forms::ObjectOrArray,
                                   ArrayTail tail = ArrayTail::NeedsOptional);

// The reading rules over one record at the source's cursor; `record` starts default-built.
[[nodiscard]] Status read_record(Source& in, const RecordOps& ops, void* record);
// Writes the members in declaration order.
void write_record(JsonOut& out, const RecordOps& ops, const void* record);
// Writes the members alone, into an object the caller opened (a tagged variant's keys beside its
// tag).
void write_record_members(JsonOut& out, const RecordOps& ops, const void* record);

template <typename R>
struct RecordTraits;  // specialised per record: static const RecordOps& ops();
template <typename E>
struct EnumTraits;  // specialised per enumeration: static std::span<const std::string_view>
                    // names();

template <typename T>
concept Described = requires {
  RecordTraits<T>::ops();
};
template <typename T>
concept Enumerated = std::is_enum_v<T> && requires {
  EnumTraits<T>::names();
};

// Reader and writer of one value kind.
template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
  static Status read(Source& in, std::string& out) {
    auto s = in.read_string();
    if (!s) {
      return std::unexpected(std::move(s.error()));
    }
    out = std::move(*s);
    return {};
  }
  static void write(JsonOut& out, const std::string& value) { out.string(value); }
};

template <>
struct Codec<bool> {
  static Status read(Source& in, bool& out) {
    auto b = in.read_bool();
    if (!b) {
      return std::unexpected(std::move(b.error()));
    }
    out = *b;
    return {};
  }
  static void write(JsonOut& out, bool value) { out.boolean(value); }
};

// Integers within [min, max]; outside it the invalid-value failure against `expected`.
[[nodiscard]] Status read_bounded(
    Source& in, std::int64_t min, std::uint64_t max, std::string_view expected, std::int64_t& out);

template <>
struct Codec<std::int64_t> {
  static Status read(Source& in, std::int64_t& out) {
    return read_bounded(in, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), expect::kI64, out);
  }
  static void write(JsonOut& out, std::int64_t value) { out.i64(value); }
};

template <>
struct Codec<std::uint8_t> {
  static Status read(Source& in, std::uint8_t& out) {
    std::int64_t v = 0;
    auto s = read_bounded(in, 0, 255, expect::kU8, v);
    out = static_cast<std::uint8_t>(v);
    return s;
  }
  static void write(JsonOut& out, std::uint8_t value) { out.u64(value); }
};

template <>
struct Codec<std::int32_t> {
  static Status read(Source& in, std::int32_t& out) {
    std::int64_t v = 0;
    auto s = read_bounded(in, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), expect::kI32, v);
    out = static_cast<std::int32_t>(v);
    return s;
  }
  static void write(JsonOut& out, std::int32_t value) { out.i64(value); }
};

template <>
struct Codec<std::uint32_t> {
  static Status read(Source& in, std::uint32_t& out) {
    std::int64_t v = 0;
    auto s = read_bounded(in, 0, std::numeric_limits<std::uint32_t>::max(), expect::kU32, v);
    out = static_cast<std::uint32_t>(v);
    return s;
  }
  static void write(JsonOut& out, std::uint32_t value) { out.u64(value); }
};

// Any JSON value, null included. Keys repeated in an object keep their last value; numbers keep
// the kind the input gave them (unsigned, negative or float).
template <>
struct Codec<nlohmann::json> {
  static Status read(Source& in, nlohmann::json& out);
  static void write(JsonOut& out, const nlohmann::json& value) { out.json(value); }
};

// The failure of a list element, with the element's index in its path when the source tracks it.
[[nodiscard]] ReadError element_failure(const Source& in, ReadError error, std::size_t index);

template <typename T>
struct Codec<std::vector<T>> {
  static Status read(Source& in, std::vector<T>& out) {
    if (auto s = in.open_list(); !s) {
      return s;
    }
    while (true) {
      auto more = in.next_element();
      if (!more) {
        return std::unexpected(std::move(more.error()));
      }
      if (!*more) {
        return in.close_list();
      }
      T element{};
      if (auto s = Codec<T>::read(in, element); !s) {
        return std::unexpected(element_failure(in, std::move(s.error()), out.size()));
      }
      out.push_back(std::move(element));
    }
  }
  static void write(JsonOut& out, const std::vector<T>& value) {
    out.begin_array();
    for (const T& element : value) {
      Codec<T>::write(out, element);
    }
    out.end_array();
  }
};

template <typename T>
struct Codec<model::OptionalField<T>> {
  static Status read(Source& in, model::OptionalField<T>& out) {
    auto null = in.take_null();
    if (!null) {
      return std::unexpected(std::move(null.error()));
    }
    if (*null) {
      out = model::OptionalField<T>::null();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read(in, value); !s) {
      return s;
    }
    out = model::OptionalField<T>::present(std::move(value));
    return {};
  }
  static void write(JsonOut& out, const model::OptionalField<T>& value) {
    if (value.is_present()) {
      Codec<T>::write(out, value.value());
    } else {
      out.null();
    }
  }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Status read(Source& in, std::optional<T>& out) {
    auto null = in.take_null();
    if (!null) {
      return std::unexpected(std::move(null.error()));
    }
    if (*null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto s = Codec<T>::read(in, value); !s) {
      return s;
    }
    out = std::move(value);
    return {};
  }
  static void write(JsonOut& out, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <Described R>
struct Codec<R> {
  static Status read(Source& in, R& out) { return read_record(in, RecordTraits<R>::ops(), &out); }
  static void write(JsonOut& out, const R& value) {
    write_record(out, RecordTraits<R>::ops(), &value);
  }
};

template <Enumerated E>
struct Codec<E> {
  static Status read(Source& in, E& out) {
    auto i = in.read_variant(EnumTraits<E>::names());
    if (!i) {
      return std::unexpected(std::move(i.error()));
    }
    out = static_cast<E>(*i);
    return {};
  }
  static void write(JsonOut& out, E value) {
    out.string(EnumTraits<E>::names()[static_cast<std::size_t>(value)]);
  }
};

namespace detail {

template <auto Member>
struct MemberOf;
template <typename R, typename T, T R::*M>
struct MemberOf<M> {
  using Record = R;
  using Type = T;
};

template <typename T>
inline constexpr bool kIsTriState = false;
template <typename T>
inline constexpr bool kIsTriState<model::OptionalField<T>> = true;
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <auto M>
Status read_member(Source& in, void* record) {
  using R = typename MemberOf<M>::Record;
  using T = typename MemberOf<M>::Type;
  return Codec<T>::read(in, static_cast<R*>(record)->*M);
}

// An optional member read without the null-means-none rule: null is read as a value.
template <auto M>
Status read_keeping_null(Source& in, void* record) {
  using R = typename MemberOf<M>::Record;
  using T = typename MemberOf<M>::Type::value_type;
  T value{};
  if (auto s = Codec<T>::read(in, value); !s) {
    return s;
  }
  (static_cast<R*>(record)->*M).emplace(std::move(value));
  return {};
}

// Leaves the key out when the member is none, so a present null reads back as a present null.
template <auto M>
void write_unless_none(JsonOut& out, std::string_view key, const void* record) {
  using R = typename MemberOf<M>::Record;
  using T = typename MemberOf<M>::Type::value_type;
  const auto& value = static_cast<const R*>(record)->*M;
  if (value) {
    out.key(key);
    Codec<T>::write(out, *value);
  }
}

template <auto M, bool kNullWhenNone>
void write_member(JsonOut& out, std::string_view key, const void* record) {
  using R = typename MemberOf<M>::Record;
  using T = typename MemberOf<M>::Type;
  const T& value = static_cast<const R*>(record)->*M;
  if constexpr (kIsTriState<T>) {
    if (value.is_absent()) {
      return;
    }
  } else if constexpr (kIsOptional<T>) {
    if (!value && !kNullWhenNone) {
      return;
    }
  }
  out.key(key);
  Codec<T>::write(out, value);
}

}  // namespace detail

// The table entry of member `M` under `key`. Presence follows the member's type (tri-state,
// optional or required) unless `Presence::Defaulted` is given. An optional member that is none
// is written as null, unless `null_when_none` is false (then its key is left out).
template <auto M>
constexpr FieldOps field(std::string_view key,
                         std::optional<Presence> presence = std::nullopt,
                         bool null_when_none = true) {
  using T = typename detail::MemberOf<M>::Type;
  const Presence p = presence                 ? *presence
                     : detail::kIsTriState<T> ? Presence::TriState
                     : detail::kIsOptional<T> ? Presence::Optional
                                              : Presence::Required;
  return FieldOps{
      key, p, &detail::read_member<M>,
      null_when_none ? &detail::write_member<M, true> : &detail::write_member<M, false>};
}

// The table entry of a `std::optional<V>` member whose missing key gives none and whose present
// value, null included, is read by V's reader (an any-JSON member that keeps a null).
template <auto M>
constexpr FieldOps field_keeping_null(std::string_view key) {
  using T = typename detail::MemberOf<M>::Type;
  static_assert(detail::kIsOptional<T>);
  return FieldOps{key, Presence::Optional, &detail::read_keeping_null<M>,
                  &detail::write_unless_none<M>};
}

// Entry reads: the whole input is one value of type T.
template <typename T>
[[nodiscard]] Result<T> read_text(std::string_view text, Paths paths = Paths::Untracked) {
  TextReader reader(text);
  const auto source = text_source(reader);
  source->set_tracks_path(paths == Paths::Tracked);
  T out{};
  if (auto s = Codec<T>::read(*source, out); !s) {
    return std::unexpected(std::move(s.error()));
  }
  if (auto s = reader.finish(); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

template <typename T>
[[nodiscard]] Result<T> read_buffered(const Buffered& value) {
  const auto source = buffered_source(value);
  T out{};
  if (auto s = Codec<T>::read(*source, out); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

template <typename T>
[[nodiscard]] Result<T> read_tree(const nlohmann::json& value) {
  const auto source = tree_source(value);
  T out{};
  if (auto s = Codec<T>::read(*source, out); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return out;
}

// JSON text as a generic tree, by the tokenizer's rules and texts (positions, nesting budget,
// trailing characters). A key repeated in one object is refused where the repetition is seen,
// since the tree keeps one value per key. For strict readers that work over trees.
[[nodiscard]] Result<nlohmann::json> read_json_text(std::string_view text);

// JSON text as a buffered value, by the tokenizer's rules and texts. A key repeated in one
// object is kept, with where the repetition stood (Buffered::repeats): a record read from the
// value through `buffered_source` refuses a repeated key it knows there ("duplicate field `k`
// at line L column C") and skips a repeated key it does not know.
[[nodiscard]] Result<Buffered> read_json_buffered(std::string_view text);

// The value at the cursor as a generic tree, for a reader that hands it on to one working over
// trees. A key repeated in one of its objects is refused (the duplicate-key failure, placed where
// the repetition stood when the source knows it), since the tree keeps one value per key.
[[nodiscard]] Status read_tree_refusing_repeats(Source& in, nlohmann::json& out);
// As read_tree_refusing_repeats, but a null at the cursor reads as nothing.
[[nodiscard]] Result<std::optional<nlohmann::json>> read_nullable_tree_refusing_repeats(
    Source& in);

// An object of named entries into `out`, each value read by `read_value(in, value)` (a Status).
// A name given twice is refused where the repetition stands.
template <typename Map, typename ReadValue>
[[nodiscard]] Status read_named_entries(Source& in, Map& out, ReadValue&& read_value) {
  if (auto s = in.open_object("a map"); !s) {
    return s;
  }
  while (true) {
    auto key = in.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    std::string name(**key);
    if (out.contains(name)) {
      in.skip_space();
      return std::unexpected(in.place(duplicate_field(name)));
    }
    if (auto s = in.to_value(); !s) {
      return s;
    }
    typename Map::mapped_type value{};
    if (auto s = read_value(in, value); !s) {
      return s;
    }
    out.emplace(std::move(name), std::move(value));
  }
  return in.close_object();
}

// Compact JSON text of a value.
template <typename T>
[[nodiscard]] std::string write_text(const T& value) {
  std::string text;
  const auto out = compact_writer(text);
  Codec<T>::write(*out, value);
  return text;
}

// The value as a generic JSON tree (keys in byte order).
template <typename T>
void write_to_tree(const T& value, nlohmann::json& tree) {
  const auto out = tree_writer(tree);
  Codec<T>::write(*out, value);
}

}  // namespace workflow_protocol::codec
