#pragma once
// The one error of the task store and the texts its messages are built from.

#include <string>
#include <string_view>

namespace task_store {

inline constexpr std::string_view kStoreCode = "store";
// Prefix of a failure of the key-value store.
inline constexpr std::string_view kStorePrefix = "task store: ";
// Prefix of a record that does not write as JSON or a row that does not read as its record.
inline constexpr std::string_view kRecordPrefix = "task store record: ";

// What went wrong in a task store operation. `code` is always "store"; shown as text, the error
// is its message alone.
struct StoreError {
  std::string code{kStoreCode};
  std::string message;
};

// An error with `message` as it stands.
[[nodiscard]] StoreError make_store_error(std::string message);
// "task store: {detail}": a failure of the key-value store.
[[nodiscard]] StoreError kv_error(std::string_view detail);
// "task store record: {detail}": a JSON writer's or reader's failure.
[[nodiscard]] StoreError record_error(std::string_view detail);

}  // namespace task_store
