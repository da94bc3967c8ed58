#pragma once
// Reading protocol records out of JSON values with the reader's stable error wording
// ("missing field `key`", "invalid type: ..., expected ..."), for records that accept their
// members by key (any order, unknown keys ignored) or as an array in declared order.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Declares `var` as the result of `expr` (an std::expected) and returns its error from the
// enclosing function when it failed. A function cannot do this: it must return from the caller.
#define ORRERY_READ_OR_RETURN(var, expr)            \
  auto var = (expr);                                \
  if (!var) {                                       \
    return std::unexpected(std::move(var.error())); \
  }

namespace orrery_protocol::wire::record_json {

// Why a record could not be read; `message` is the reader's one-line text.
struct RecordError {
  std::string message;
};

template <typename T>
using Read = std::expected<T, RecordError>;

// "invalid type: <what the value is>, expected <expected>".
[[nodiscard]] RecordError invalid_type(const nlohmann::json& value, std::string_view expected);
// "invalid value: <what the value is>, expected <expected>".
[[nodiscard]] RecordError invalid_value(const nlohmann::json& value, std::string_view expected);
// "missing field `key`".
[[nodiscard]] RecordError missing_field(std::string_view key);

// Field access over one record given as an object (by key) or as an array (by declared
// position). Borrows the value, which must outlive the reader.
class FieldReader {
public:
  // Fails with invalid_type(value, "struct <name>") when the value is neither object nor array.
  static Read<FieldReader> open(const nlohmann::json& value,
                                std::string_view name,
                                std::initializer_list<std::string_view> keys);

  // The member, or nullptr when absent. JSON null counts as present here.
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  // The member, or missing_field (object form) / invalid length (array form).
  [[nodiscard]] Read<const nlohmann::json*> need(std::string_view key) const;

  [[nodiscard]] Read<std::string> string(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::string>> opt_string(std::string_view key) const;
  [[nodiscard]] Read<std::uint64_t> u64(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  [[nodiscard]] Read<std::uint32_t> u32(std::string_view key) const;
  [[nodiscard]] Read<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  [[nodiscard]] Read<std::int64_t> i64(std::string_view key) const;
  [[nodiscard]] Read<bool> flag(std::string_view key) const;
  // An absent member reads as `fallback`; a present one (null included) must have the type.
  [[nodiscard]] Read<bool> flag_or(std::string_view key, bool fallback) const;
  [[nodiscard]] Read<std::uint64_t> u64_or(std::string_view key, std::uint64_t fallback) const;
  [[nodiscard]] Read<std::string> string_or_empty(std::string_view key) const;
  [[nodiscard]] Read<std::vector<std::string>> strings_or_empty(std::string_view key) const;

private:
  FieldReader(const nlohmann::json& value, std::string name, std::vector<std::string_view> keys);

  const nlohmann::json* value_;
  std::string name_;
  std::vector<std::string_view> keys_;
};

// Value readers used by the field readers (also for list elements).
[[nodiscard]] Read<std::string> as_string(const nlohmann::json& value);
[[nodiscard]] Read<std::uint64_t> as_u64(const nlohmann::json& value);
[[nodiscard]] Read<std::uint32_t> as_u32(const nlohmann::json& value);
[[nodiscard]] Read<std::int64_t> as_i64(const nlohmann::json& value);
[[nodiscard]] Read<bool> as_bool(const nlohmann::json& value);

}  // namespace orrery_protocol::wire::record_json
