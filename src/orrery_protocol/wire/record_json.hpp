#pragma once
// Reading protocol records by key (any order, unknown keys ignored, also when repeated) or as an
// array in declared order, over the record codec's buffered values and with its error wording
// ("missing field `key`", "invalid type: ..., expected ..."). A record given as a generic JSON
// tree is read from a buffered copy.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/record_reader.hpp"
#include "workflow_protocol/codec/buffered.hpp"

namespace orrery_protocol::wire::record_json {

// "invalid type: <what the value is>, expected <expected>".
[[nodiscard]] hand::ReadError invalid_type(const workflow_protocol::codec::Buffered& value,
                                           std::string_view expected);
[[nodiscard]] hand::ReadError invalid_type(const nlohmann::json& value, std::string_view expected);

// The buffered copy of a generic JSON tree.
[[nodiscard]] workflow_protocol::codec::Buffered buffered_of(const nlohmann::json& value);
// A buffered value as a generic JSON tree; a key repeated in one of its objects is refused
// ("duplicate field", placed where it stood when that is known), as the tree keeps one value.
[[nodiscard]] hand::ReadResult<nlohmann::json> tree_of(
    const workflow_protocol::codec::Buffered& value);

// Field access by key over one record given as an object or as an array in declared order.
// Borrows a buffered value, which must outlive the reader (a tree is copied and kept); the key
// names must be static texts.
class FieldReader {
public:
  // Fails with "invalid type: ..., expected struct <name>" when the value is neither object nor
  // array, with "invalid length" for an array longer than the record, and with "duplicate field"
  // for a key of the record given twice (placed where the repetition stood when known). Keys the
  // record does not have are ignored, repeated or not.
  static hand::ReadResult<FieldReader> open(const workflow_protocol::codec::Buffered& value,
                                            std::string_view name,
                                            std::initializer_list<std::string_view> keys);
  static hand::ReadResult<FieldReader> open(const nlohmann::json& value,
                                            std::string_view name,
                                            std::initializer_list<std::string_view> keys);

  // The member, or nullptr when absent. JSON null counts as present here.
  [[nodiscard]] const workflow_protocol::codec::Buffered* find(std::string_view key) const;
  // The member, or "missing field" (object form) / "invalid length" (array form).
  [[nodiscard]] hand::ReadResult<const workflow_protocol::codec::Buffered*> need(
      std::string_view key) const;

  // A required member of that type ("missing field" when absent, "invalid type" otherwise).
  [[nodiscard]] hand::ReadResult<std::string> string(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::int64_t> i64(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<bool> flag(std::string_view key) const;
  // Absent or null reads as none.
  [[nodiscard]] hand::ReadResult<std::optional<std::string>> opt_string(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  // An absent member reads as the fallback; a present one (null included) must have the type.
  [[nodiscard]] hand::ReadResult<bool> flag_or(std::string_view key, bool fallback) const;
  [[nodiscard]] hand::ReadResult<std::uint64_t> u64_or(std::string_view key,
                                                       std::uint64_t fallback) const;
  [[nodiscard]] hand::ReadResult<std::string> string_or_empty(std::string_view key) const;
  [[nodiscard]] hand::ReadResult<std::vector<std::string>> strings_or_empty(
      std::string_view key) const;

private:
  FieldReader(std::vector<std::string_view> keys, std::string name);

  std::vector<std::string_view> keys_;
  std::string name_;  // "struct <name>"
  // By key index; nullptr when absent.
  std::vector<const workflow_protocol::codec::Buffered*> values_;
  bool from_array_ = false;
  std::size_t array_length_ = 0;
  // The copy of a tree read through `open`.
  std::shared_ptr<const workflow_protocol::codec::Buffered> owned_;
};

// Value readers used by the field readers (also for list elements); integers out of range give
// "invalid value".
[[nodiscard]] hand::ReadResult<std::string> as_string(
    const workflow_protocol::codec::Buffered& value);
[[nodiscard]] hand::ReadResult<std::uint64_t> as_u64(
    const workflow_protocol::codec::Buffered& value);
[[nodiscard]] hand::ReadResult<std::uint32_t> as_u32(
    const workflow_protocol::codec::Buffered& value);
[[nodiscard]] hand::ReadResult<std::int64_t> as_i64(
    const workflow_protocol::codec::Buffered& value);
[[nodiscard]] hand::ReadResult<bool> as_bool(const workflow_protocol::codec::Buffered& value);
// The same over generic JSON values.
[[nodiscard]] hand::ReadResult<std::string> as_string(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::uint64_t> as_u64(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::uint32_t> as_u32(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::int64_t> as_i64(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<bool> as_bool(const nlohmann::json& value);

}  // namespace orrery_protocol::wire::record_json
