#pragma once
// The program's one logger: "[component] message" lines on standard error, each passed through
// the diagnostic redaction first, so no secret, token or home path reaches the log.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace diagnostic_redact::log {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// The lowest level written; Info until changed. Thread-safe.
void set_level(Level level);
[[nodiscard]] Level level();

// Whether a line of this level would be written (checked before formatting).
[[nodiscard]] bool enabled(Level level);

// Writes "[component] message" (redacted, terminal controls stripped, one line) to standard
// error as one write, so lines of different threads never interleave. Thread-safe.
void write(Level level, std::string_view component, std::string_view message);

template <typename... Args>
void at(Level level,
        std::string_view component,
        fmt::format_string<Args...> format,
        Args&&... args) {
  if (enabled(level)) {
    write(level, component, fmt::format(format, std::forward<Args>(args)...));
  }
}

template <typename... Args>
void debug(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Debug, component, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Info, component, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Warn, component, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view component, fmt::format_string<Args...> format, Args&&... args) {
  at(Level::Error, component, format, std::forward<Args>(args)...);
}

// The line `write` would send for a message, without the newline (exposed for tests).
[[nodiscard]] std::string format_line(std::string_view component, std::string_view message);

}  // namespace diagnostic_redact::log
