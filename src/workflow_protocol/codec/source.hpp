#pragma once
// Where a record reader takes its values from: JSON text (through the tokenizer, failures
// placed in the text), a buffered value (no positions; repeated keys kept) or a generic
// `nlohmann::json` tree (keys in the tree's order; its own refusals for long arrays and
// enumerations). The record reading rules in codec/record.hpp are written once over this
// interface. A source is a cursor over one input; confined to one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/error.hpp"
#include "workflow_protocol/codec/text_reader.hpp"

namespace workflow_protocol::codec {

// The form a record arrived in.
enum class Shape { Object, Array };

// An integer as a source hands it over: a non-negative value or a negative one.
struct Integer {
  bool negative = false;
  std::uint64_t u64 = 0;  // when !negative
  std::int64_t i64 = 0;   // when negative

  [[nodiscard]] std::string found() const;
};

class Source {
public:
  virtual ~Source() = default;

  // Opens the value at the cursor as a record (object or array form); any other value fails
  // with the invalid-type failure against `expected` ("struct <Name>").
  [[nodiscard]] virtual Result<Shape> open_record(std::string_view expected) = 0;
  // Opens the value at the cursor as a record in object form only; any other value, an array
  // included, fails with the invalid-type failure against `expected`.
  [[nodiscard]] virtual Status open_object(std::string_view expected) = 0;
  // Opens the value at the cursor as a list (array form only; "a sequence").
  [[nodiscard]] virtual Status open_list() = 0;
  // Object form: the next key, or nothing when the object ends. The view lives until the next
  // call on the source.
  [[nodiscard]] virtual Result<std::optional<std::string_view>> next_key() = 0;
  // Object form: moves from a key to its value (the colon in text).
  [[nodiscard]] virtual Status to_value() = 0;
  // Discards the value at the cursor (verified, not kept).
  [[nodiscard]] virtual Status skip() = 0;
  // Object form: consumes the end of the object after `next_key` gave nothing.
  [[nodiscard]] virtual Status close_object() = 0;
  // Array form: whether another element follows; if so the cursor is on it.
  [[nodiscard]] virtual Result<bool> next_element() = 0;
  // Array form of a record, after its `taken` elements: refuses more elements.
  [[nodiscard]] virtual Status close_record_array(std::size_t taken) = 0;
  // End of a list after `next_element` gave false.
  [[nodiscard]] virtual Status close_list() = 0;

  // Scalars at the cursor; a value of another kind fails with the invalid-type failure.
  [[nodiscard]] virtual Result<std::string> read_string() = 0;
  [[nodiscard]] virtual Result<bool> read_bool() = 0;
  // An integer; a float fails with the invalid-type failure against `expected`.
  [[nodiscard]] virtual Result<Integer> read_integer(std::string_view expected) = 0;
  // True when the value at the cursor is null, which is then consumed.
  [[nodiscard]] virtual Result<bool> take_null() = 0;
  // A unit enumeration: a name or a one-entry map {name: null}; gives the index in `names`.
  [[nodiscard]] virtual Result<std::size_t> read_variant(
      std::span<const std::string_view> names) = 0;
  // The tag of an internally or adjacently tagged union: a string naming one of `names`, gives
  // its index. Any other value fails with the invalid-type failure against "variant
  // identifier", except in a buffered value, where an unsigned integer is the index itself
  // (an index past the names fails with the invalid-value failure against "variant index
  // 0 <= i < N").
  [[nodiscard]] virtual Result<std::size_t> read_identifier(
      std::span<const std::string_view> names) = 0;
  // The value at the cursor, parsed and held.
  [[nodiscard]] virtual Result<Buffered> take_buffered() = 0;

  // Skips white space after a key, so that a failure about the key is placed past it.
  virtual void skip_space() {}
  // `error` placed where the source stands (text); unchanged for the other sources.
  [[nodiscard]] virtual ReadError place(ReadError error) = 0;
  // A failure without a position that comes back from inside a container of the text (a value
  // read from a buffered copy) is placed where the container's reader then stands: past the
  // white space, past the closing bracket when it comes next, and past a comma and the white
  // space after it in an array. Unchanged for the other sources and for placed failures.
  [[nodiscard]] virtual ReadError settle(ReadError error, Shape open) {
    (void)open;
    return error;
  }

  // Whether failures learn the keys and indexes on the way down to them (off unless asked for:
  // only readers that name the path in their refusals pay for keeping keys).
  [[nodiscard]] bool tracks_path() const { return tracks_path_; }
  void set_tracks_path(bool on) { tracks_path_ = on; }

private:
  bool tracks_path_ = false;
};

// Reads from JSON text. The tokenizer must outlive the source.
[[nodiscard]] std::unique_ptr<Source> text_source(TextReader& reader);
// Reads from a buffered value, which must outlive the source.
[[nodiscard]] std::unique_ptr<Source> buffered_source(const Buffered& value);
// Reads from a generic JSON tree, which must outlive the source.
[[nodiscard]] std::unique_ptr<Source> tree_source(const nlohmann::json& value);

}  // namespace workflow_protocol::codec
