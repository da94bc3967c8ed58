#include "fuzz/support.hpp"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

void require(bool holds, std::string_view what, std::source_location where) {
  if (holds) {
    return;
  }
  std::fprintf(stderr, "property failed at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

void remove_scratch_folder() {
  std::error_code ec;
  std::filesystem::remove_all(scratch_folder(), ec);
}

}  // namespace

const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orrery-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
    std::atexit(remove_scratch_folder);
    return std::filesystem::canonical(pattern);
  }();
  return folder;
}

base::js::JsValue as_written(const base::js::JsValue& value) {
  using base::js::JsKind;
  switch (value.kind()) {
    case JsKind::Number:
      return std::isfinite(*value.get_if<double>()) ? value : base::js::JsValue(nullptr);
    case JsKind::Array: {
      base::js::JsArray items;
      for (const auto& item : *value.get_if<base::js::JsArray>()) {
        items.push_back(as_written(item));
      }
      return items;
    }
    case JsKind::Object: {
      base::js::JsObject object = *value.get_if<base::js::JsObject>();
      for (auto& entry : object.entries) {
        entry.value = as_written(entry.value);
      }
      return object;
    }
    default:
      return value;
  }
}

std::uint8_t InputReader::byte() {
  if (rest_.empty()) {
    return 0;
  }
  const auto b = static_cast<std::uint8_t>(rest_.front());
  rest_.remove_prefix(1);
  return b;
}

std::uint32_t InputReader::below(std::uint32_t bound) {
  if (bound == 0) {
    return 0;
  }
  std::uint32_t value = 0;
  for (std::uint32_t span = bound - 1; span > 0 && !rest_.empty(); span >>= 8) {
    value = (value << 8) | byte();
  }
  return value % bound;
}

std::string_view InputReader::until(char separator) {
  const std::size_t at = rest_.find(separator);
  const std::string_view field = rest_.substr(0, at);
  rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
  return field;
}

std::string_view InputReader::rest() {
  const std::string_view all = rest_;
  rest_ = {};
  return all;
}

}  // namespace fuzz
