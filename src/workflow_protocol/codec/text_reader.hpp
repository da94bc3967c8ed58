#pragma once
// The pull tokenizer of JSON text (RFC 8259) under the record reading rules: white space is
// space, tab, line feed and carriage return only; strings are decoded and must be UTF-8; numbers
// are unsigned, signed or floating; failures carry the syntax texts of codec/error.hpp and
// " at line L column C" with columns counted in bytes. Not thread-safe; one per read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/error.hpp"

namespace workflow_protocol::codec {

template <typename T>
using Result = std::expected<T, ReadError>;
using Status = std::expected<void, ReadError>;

// Arrays and objects that may be open at once, the record itself counting as the first, is one
// less than this budget.
inline constexpr int kNestingBudget = 128;

// A JSON number as read: a non-negative integer, a negative integer, or a float (a fraction or
// exponent, -0, or an integer beyond the 64-bit ranges).
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u64 = 0;
  std::int64_t i64 = 0;
  double f64 = 0;

  // What an invalid-type or invalid-value failure names it.
  [[nodiscard]] std::string found() const;
};

class TextReader {
public:
  // `text` must outlive the reader.
  explicit TextReader(std::string_view text) : text_(text) {}

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::size_t offset() const { return pos_; }
  // The next byte without consuming it; nothing at the end.
  [[nodiscard]] std::optional<unsigned char> peek() const {
    if (pos_ >= text_.size()) {
      return std::nullopt;
    }
    return static_cast<unsigned char>(text_[pos_]);
  }
  void bump() { ++pos_; }
  void skip_space();

  // The position of a byte offset; 1-based line, column in bytes since the last line feed.
  [[nodiscard]] Position position_of(std::size_t offset) const;
  // `error` placed where the reader stands (unless it already has a position).
  [[nodiscard]] ReadError here(ReadError error) const;
  // A syntax failure placed just past the next byte (at the end of the text when there is none).
  [[nodiscard]] ReadError past_peek(std::string_view message) const;

  // Takes one unit of the nesting budget for the bracket at the reader, failing with
  // "recursion limit exceeded" when none is left; `leave` gives it back.
  [[nodiscard]] Status enter();
  void leave() { ++budget_; }

  // Reads the string whose opening quote is at the reader; escapes decoded, UTF-8 checked.
  [[nodiscard]] Result<std::string> string();
  // Reads a number starting at the reader (a minus sign or a digit).
  [[nodiscard]] Result<Number> number();
  // Reads `word` ("null", "true" or "false") whose first byte is at the reader.
  [[nodiscard]] Status literal(std::string_view word);
  // Verifies and discards one value without recursion and without spending the nesting budget.
  [[nodiscard]] Status skip_value();
  // Parses one value into a buffered value (spends the nesting budget while it is open). With
  // `track_path`, a failure inside it names the keys and indexes down to it.
  [[nodiscard]] Result<Buffered> buffer_value(bool track_path = false);
  // From now on, `buffer_value` refuses a key repeated in one object with the duplicate-key
  // failure, placed past the repeated key before its value is read (for readers that hold the
  // value in a tree, which cannot keep both).
  void refuse_repeated_keys() { refuse_repeated_keys_ = true; }
  // From now on, `buffer_value` keeps a key repeated in one object and notes where the
  // repetition stood (Buffered::repeats), so that a record that knows the key refuses it there
  // and one that skips it accepts it.
  void note_repeated_keys() { note_repeated_keys_ = true; }
  // After the last value of an entry read: only white space may follow ("trailing characters").
  [[nodiscard]] Status finish();
  // The invalid-type failure for the value at the reader, with `expected`: a scalar is read and
  // named (its own syntax failures win), an array or object is named without being read, and a
  // byte that starts no value gives "expected value". Placed where the reader then stands.
  [[nodiscard]] ReadError invalid_type_here(std::string_view expected);

private:
  // The position of the reader, counted on from the previous call (for the many positions of
  // noted repetitions, which come in text order).
  Position position_here();
  Status skip_string();
  Status skip_number();
  Status hex4(std::uint16_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int budget_ = kNestingBudget;
  bool refuse_repeated_keys_ = false;
  bool note_repeated_keys_ = false;
  std::size_t counted_ = 0;  // position_here: the offset, line and line start counted up to
  std::size_t counted_line_ = 1;
  std::size_t counted_line_start_ = 0;
};

}  // namespace workflow_protocol::codec
