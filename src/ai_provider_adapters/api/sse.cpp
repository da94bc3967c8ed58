#include "ai_provider_adapters/api/sse.hpp"

#include <cstring>
#include <utility>

#include "base/js/utf8.hpp"

namespace ai_provider_adapters::api::sse {
namespace {

constexpr std::string_view kDataField = "data:";

std::unexpected<error::TransportError> framing_error(std::string_view message) {
  return std::unexpected(error::make_transport_error(error::TransportErrorCode::InvalidResponse,
                                                     std::string(message)));
}

// The position of the next CR or LF at or after `from`, or the text's size.
std::size_t next_line_end(std::string_view text, std::size_t from) {
  const char* begin = text.data() + from;
  const std::size_t count = text.size() - from;
  const void* lf = std::memchr(begin, '\n', count);
  const std::size_t lf_at = lf ? static_cast<const char*>(lf) - text.data() : text.size();
  const void* cr = std::memchr(begin, '\r', lf_at - from);
  return cr ? static_cast<const char*>(cr) - text.data() : lf_at;
}

}  // namespace

bool sse_data(std::string_view block, std::string& out) {
  out.clear();
  bool found = false;
  std::size_t at = 0;
  while (at <= block.size()) {
    const std::size_t end = next_line_end(block, at);
    const std::string_view line = block.substr(at, end - at);
    if (line.size() >= kDataField.size() && line.starts_with(kDataField)) {
      std::string_view value = line.substr(kDataField.size());
      if (value.starts_with(' ')) {
        value.remove_prefix(1);
      }
      if (found) {
        out.push_back('\n');
      }
      out.append(value);
      found = true;
    }
    at = end + 1;
  }
  return found;
}

std::expected<std::vector<std::string>, error::TransportError> SseParser::push(
    std::string_view bytes) {
  std::vector<std::string> out;
  auto pushed = push(bytes, [&out](std::string_view data) {
    out.emplace_back(data);
    return true;
  });
  if (!pushed) {
    return std::unexpected(std::move(pushed.error()));
  }
  return out;
}

std::expected<void, error::TransportError> SseParser::push(std::string_view bytes,
                                                           const Sink& sink) {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Drop the framed front before growing, so the buffer holds about one event.
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
  const std::string_view text(buffer_);
  bool stopped = false;
  while (!stopped) {
    const std::size_t at = next_line_end(text, scan_);
    if (at == text.size()) {
      line_start_ = line_start_ && at == scan_;
      scan_ = at;
      break;
    }
    std::size_t length = 1;
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      length = 2;
    }
    const bool lone_final_cr = text[at] == '\r' && at + 1 == text.size();
    const bool empty_line = line_start_ && at == scan_;
    if (!empty_line && lone_final_cr) {
      // Ends a line now, but may turn out to be the first half of CR LF: look again with the
      // next bytes.
      scan_ = at;
      line_start_ = false;
      break;
    }
    if (!empty_line) {
      scan_ = at + length;
      line_start_ = true;
      continue;
    }
    const std::string_view block = text.substr(start_, at - start_);
    start_ = at + length;
    scan_ = start_;
    line_start_ = true;
    if (block.size() > kMaxEventBytes) {
      return framing_error(kEventTooLarge);
    }
    if (!base::js::is_valid_utf8(block)) {
      return framing_error(kEventNotUtf8);
    }
    if (sse_data(block, data_)) {
      stopped = !sink(data_);
    }
  }
  if (text.size() - start_ > kMaxEventBytes) {
    return framing_error(kEventTooLarge);
  }
  return {};
}

}  // namespace ai_provider_adapters::api::sse
