#include "workspace_fs/document/window.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/text.hpp"

namespace workspace_fs::document {

std::pair<std::string_view, bool> clip(std::string_view text, std::uint64_t n) {
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX));
  const std::size_t bytes = prefix_bytes(text, limit);
  return {text.substr(0, bytes), bytes < text.size()};
}

Window::Window(std::uint64_t start, std::uint64_t max_units, std::uint64_t max_chars, bool collect)
    : start_(start),
      max_units_(max_units),
      max_chars_(max_chars),
      collect_(collect),
      units_(std::make_unique<nlohmann::json>(nlohmann::json::array())) {}

Window::~Window() = default;

void Window::push(std::uint64_t chars, const UnitBuilder& build) {
  offer(++total_, chars, build);
}

void Window::offer(std::uint64_t number, std::uint64_t chars, const UnitBuilder& build) {
  if (!collect_ || number < start_ || truncated_) {
    return;
  }
  const bool fits = taken_ == 0 || used_chars_ + chars <= max_chars_;
  if (taken_ >= max_units_ || !fits) {
    truncated_ = true;
    next_start_ = number;
    return;
  }
  units_->push_back(build(number, max_chars_));
  ++taken_;
  used_chars_ += std::min(chars, max_chars_);
}

std::expected<void, DocumentError> Window::finish(nlohmann::json& result, std::string_view key) {
  if (taken_ == 0 && start_ >= 2 && !truncated_) {
    return std::unexpected(make_document_error(DocumentErrorCode::PartOutOfRange,
                                               fmt::format(kStartPastLast, start_)));
  }
  result[std::string(key)] = std::move(*units_);
  *units_ = nlohmann::json::array();
  result["start"] = start_;
  result["total"] = total_;
  result["truncated"] = truncated_;
  if (truncated_) {
    result["next_start"] = next_start_;
  }
  return {};
}

}  // namespace workspace_fs::document
