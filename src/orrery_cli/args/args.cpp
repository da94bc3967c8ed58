#include "orrery_cli/args/args.hpp"

#include <algorithm>

namespace orrery_cli::args {

std::string ArgValue::js_string() const {
  if (texts.empty()) {
    return "true";
  }
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += texts[i];
  }
  return out;
}

const ArgValue* Args::get(std::string_view name) const {
  const auto it = std::find_if(options.begin(), options.end(),
                               [&](const auto& entry) { return entry.first == name; });
  return it == options.end() ? nullptr : &it->second;
}

std::optional<std::string> Args::text(std::string_view name) const {
  const ArgValue* value = get(name);
  if (value == nullptr || value->texts.empty()) {
    return std::nullopt;
  }
  return value->texts.back();
}

bool Args::flag(std::string_view name) const {
  return get(name) != nullptr;
}

Args parse_args(const std::vector<std::string>& words) {
  Args out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--") || word.size() == 2) {
      out.positional.push_back(word);
      continue;
    }
    const std::string name = word.substr(2);
    auto it = std::find_if(out.options.begin(), out.options.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == out.options.end()) {
      out.options.emplace_back(name, ArgValue{});
      it = std::prev(out.options.end());
    }
    if (i + 1 < words.size() && !words[i + 1].empty() && !words[i + 1].starts_with("--")) {
      it->second.texts.push_back(words[++i]);
    }
  }
  return out;
}

}  // namespace orrery_cli::args
