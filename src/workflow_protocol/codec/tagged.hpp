#pragma once
// Readers of tagged unions over any source. Internally tagged: the tag is one key of the object
// (or the first element of the array) and the other entries, held as a buffered value until the
// tag is known, are the variant's content. Adjacently tagged: an object of a tag key and a
// content key in either order (the content held back when it comes first), or the array
// [tag, content].

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "workflow_protocol/codec/buffered.hpp"
#include "workflow_protocol/codec/source.hpp"

namespace workflow_protocol::codec {

// The variant an internally tagged value names and its remaining entries (an object) or
// elements (a list), in their order, repeated keys included.
struct TaggedContent {
  std::size_t variant = 0;
  Buffered content;
};

// The tag step of an internally tagged union at the cursor: a value other than an object or an
// array fails with the invalid-type failure against `expected`; the tag (read with
// Source::read_identifier against `names`) may stand anywhere among the keys; a second tag key
// fails with the duplicate-field failure as soon as it is met, no tag (an empty array included)
// with the missing-field failure naming `tag_key`.
[[nodiscard]] Result<TaggedContent> read_internal_tag(Source& in,
                                                      std::string_view tag_key,
                                                      std::string_view expected,
                                                      std::span<const std::string_view> names);

// The description of an adjacently tagged union.
struct AdjacentOps {
  std::string_view tag_key;
  std::string_view content_key;
  std::string_view expected;  // the invalid-type and invalid-length expectation
  std::span<const std::string_view> names;
  // Reads the content of variant `variant` from `in` into `out`.
  Status (*read_content)(Source& in, std::size_t variant, void* out) = nullptr;
};

// Reads an adjacently tagged union at the cursor. Keys other than the two fail with the
// invalid-value failure naming both in double quotes; a repeated key fails as a duplicate; a
// missing tag, then a missing content, as missing fields. Content that came before the tag is
// read from its buffered copy as soon as the tag is known, its failure settled in the object.
// The array form needs both elements ("invalid length" against `expected`).
[[nodiscard]] Status read_adjacent(Source& in, const AdjacentOps& ops, void* out);

}  // namespace workflow_protocol::codec
