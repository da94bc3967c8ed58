#include "task_store/store_error.hpp"

#include <utility>

#include <fmt/format.h>

namespace task_store {

StoreError make_store_error(std::string message) {
  return StoreError{std::string(kStoreCode), std::move(message)};
}

StoreError kv_error(std::string_view detail) {
  return make_store_error(fmt::format("{}{}", kStorePrefix, detail));
}

StoreError record_error(std::string_view detail) {
  return make_store_error(fmt::format("{}{}", kRecordPrefix, detail));
}

}  // namespace task_store
