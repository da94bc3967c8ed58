#pragma once
// A JSON value parsed and held back by an enclosing reader until it knows which record the value
// is (the content of a tagged union that comes before its tag). Objects keep their entries in
// text order, repeated keys included, so a record read from it refuses repetitions as text does.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "workflow_protocol/codec/error.hpp"

namespace workflow_protocol::codec {

struct Buffered {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u64 = 0;  // Unsigned: a non-negative integer
  std::int64_t i64 = 0;   // Signed: a negative integer
  double f64 = 0;         // Float: a number with a fraction or exponent, -0, or beyond 64 bits
  std::string text;       // String
  std::vector<Buffered> elements;                         // Array
  std::vector<std::pair<std::string, Buffered>> entries;  // Object, in text order
  // Object read by a reader that notes repetitions (TextReader::note_repeated_keys): for each
  // entry whose key an earlier entry already had, its index and where the key stood in the
  // text. A record read from the value refuses such a key there when the record knows it.
  std::vector<std::pair<std::size_t, Position>> repeats;
};

}  // namespace workflow_protocol::codec
