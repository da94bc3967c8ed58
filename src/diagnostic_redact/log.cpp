#include "diagnostic_redact/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "diagnostic_redact/redact.hpp"

namespace diagnostic_redact::log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Info)};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // a broken standard error is not worth failing the caller over
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void set_level(Level level) {
  g_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level level() {
  return static_cast<Level>(g_level.load(std::memory_order_relaxed));
}

bool enabled(Level level) {
  return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

std::string format_line(std::string_view component, std::string_view message) {
  std::string text = sanitize_diagnostic_text(message, kNoLimit);
  // One record per line: embedded line breaks would let a message forge further log lines.
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  std::string line;
  line.reserve(component.size() + text.size() + 3);
  line += '[';
  line += component;
  line += "] ";
  line += text;
  return line;
}

void write(Level level, std::string_view component, std::string_view message) {
  if (!enabled(level)) {
    return;
  }
  std::string line = format_line(component, message);
  line += '\n';
  write_all(STDERR_FILENO, line);
}

}  // namespace diagnostic_redact::log
