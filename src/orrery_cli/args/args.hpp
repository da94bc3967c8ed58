#pragma once
// The native command line's argument reader: positional words and "--name" options, each
// either followed by its value or standing alone as a flag.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery_cli::args {

// The value of one option: a flag without value, one text, or several texts when the option
// was given more than once.
struct ArgValue {
  std::vector<std::string> texts;  // empty for a bare flag

  // The value as a JavaScript string: the texts joined with ","; "true" for a bare flag.
  [[nodiscard]] std::string js_string() const;
};

// Parsed arguments. Plain value.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, ArgValue>> options;  // in first-seen order

  // The option's value, when given.
  [[nodiscard]] const ArgValue* get(std::string_view name) const;
  // The option's value as one text (the last one given), when given with a value.
  [[nodiscard]] std::optional<std::string> text(std::string_view name) const;
  // Whether the option was given at all.
  [[nodiscard]] bool flag(std::string_view name) const;
};

// Reads `words`: a word starting with "--" names an option whose value is the next word
// unless that word is empty or itself starts with "--" (then the option is a flag); every
// other word is positional. Never fails.
[[nodiscard]] Args parse_args(const std::vector<std::string>& words);

}  // namespace orrery_cli::args
