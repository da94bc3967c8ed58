#pragma once
// Reading protocol records out of JSON values by key (any order, unknown keys ignored) or as an
// array in declared order, on top of the shared record reader and its error wording
// ("missing field `key`", "invalid type: ..., expected ...").

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orrery_protocol/hand/record_reader.hpp"

namespace orrery_protocol::wire::record_json {

// "invalid type: <what the value is>, expected <expected>".
[[nodiscard]] hand::ReadError invalid_type(const nlohmann::json& value, std::string_view expected);

// Field access by key over one record given as an object or as an array in declared order.
// Borrows the value, which must outlive the reader; the key names must be static texts.
class FieldReader {
public:
  // Fails with "invalid type: ..., expected struct <name>" when the value is neither object nor
  // array, and with "invalid length" for an array longer than the record.
  static hand::ReadResult<FieldReader> open(const nlohmann::json& value,
                                            std::string_view name,
                                            std::initializer_list<std::string_view> keys);

  // The member, or nullptr when absent. JSON null counts as present here.
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  // The member, or "missing field" (object form) / "invalid length" (array form).
  [[nodiscard]] hand::ReadResult<const nlohmann::json*> need(std::string_view key) const;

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
  std::string name_;
  std::optional<hand::reader::Fields> fields_;
};

// Value readers used by the field readers (also for list elements); integers out of range give
// "invalid value".
[[nodiscard]] hand::ReadResult<std::string> as_string(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::uint64_t> as_u64(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::uint32_t> as_u32(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<std::int64_t> as_i64(const nlohmann::json& value);
[[nodiscard]] hand::ReadResult<bool> as_bool(const nlohmann::json& value);

}  // namespace orrery_protocol::wire::record_json
