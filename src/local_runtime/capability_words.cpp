#include "local_runtime/capability_words.hpp"

#include <algorithm>

namespace local_runtime::capability_words {
namespace {

static_assert(std::is_sorted(kWords.begin(), kWords.end()), "bisection needs the sorted list");

bool suffix_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
         c == '_';
}

std::string_view family(std::string_view word) {
  return word.substr(0, word.find('.'));
}

template <std::size_t N>
void append_list(std::string& out, const std::array<std::string_view, N>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "    \"";
    out += items[i];
    out += i + 1 < items.size() ? "\",\n" : "\"\n";
  }
}

}  // namespace

bool capability_registered(std::string_view word) {
  if (std::binary_search(kWords.begin(), kWords.end(), word)) {
    return true;
  }
  for (const auto prefix : kOpenPrefixes) {
    if (!word.starts_with(prefix)) {
      continue;
    }
    const auto suffix = word.substr(prefix.size());
    if (!suffix.empty() && std::all_of(suffix.begin(), suffix.end(), suffix_char)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> capability_suggestions(std::string_view word) {
  const auto wanted = family(word);
  std::vector<std::string_view> out;
  for (const auto candidate : kWords) {
    if (out.size() == kMaxSuggestions) {
      break;
    }
    if (family(candidate) == wanted) {
      out.push_back(candidate);
    }
  }
  return out;
}

std::string capability_words_json() {
  std::string out = "{\n  \"schema\": \"";
  out += kSchema;
  out += "\",\n  \"words\": [\n";
  append_list(out, kWords);
  out += "  ],\n  \"openPrefixes\": [\n";
  append_list(out, kOpenPrefixes);
  out += "  ]\n}\n";
  return out;
}

}  // namespace local_runtime::capability_words
