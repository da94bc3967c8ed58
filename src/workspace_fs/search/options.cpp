#include "workspace_fs/search/options.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/search_regex/glob.hpp"

namespace workspace_fs::search {
namespace {

namespace om = option_messages;
namespace sc = search_codes;
using nlohmann::json;

const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) {
    return nullptr;
  }
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

SearchError invalid(std::string message) {
  return SearchError::make(sc::kArgsInvalid, message);
}

std::expected<std::optional<std::string>, SearchError> text(const json& args,
                                                            std::string_view key) {
  const json* v = member(args, key);
  if (v == nullptr) {
    return std::optional<std::string>();
  }
  if (!v->is_string()) {
    return std::unexpected(invalid(fmt::format("{}{}", key, om::kMustBeString)));
  }
  return std::optional<std::string>(v->get<std::string>());
}

constexpr std::array<std::string_view, 10> kExtendedKeys = {
    "mode",          "multiline",     "pathGlob",     "beforeContext", "afterContext",
    "includeHidden", "respectIgnore", "maxFileBytes", "maxFiles",      "maxOutputBytes"};

std::string escape_literal(std::string_view pattern) {
  static constexpr std::string_view kSpecial = ".*+?^${}()|[]\\";
  std::string out;
  out.reserve(pattern.size());
  for (const char c : pattern) {
    if (kSpecial.find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

SearchError SearchError::make(std::string_view code, std::string_view message) {
  return SearchError{std::string(code), std::string(message)};
}

std::expected<bool, SearchError> flag(const json& args, std::string_view key, bool fallback) {
  const json* v = member(args, key);
  if (v == nullptr) {
    return fallback;
  }
  if (!v->is_boolean()) {
    return std::unexpected(invalid(fmt::format("{}{}", key, om::kMustBeBoolean)));
  }
  return v->get<bool>();
}

std::expected<std::uint64_t, SearchError> integer(const json& args,
                                                  std::string_view key,
                                                  std::uint64_t fallback,
                                                  std::uint64_t maximum,
                                                  std::uint64_t minimum) {
  std::uint64_t value = fallback;
  if (const json* v = member(args, key); v != nullptr) {
    if (v->is_number_unsigned()) {
      value = v->get<std::uint64_t>();
    } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
      value = static_cast<std::uint64_t>(v->get<std::int64_t>());
    } else if (v->is_number_float()) {
      const double d = v->get<double>();
      if (!std::isfinite(d) || d < 0 || std::floor(d) != d) {
        return std::unexpected(invalid(fmt::format("{}{}", key, om::kMustBeInteger)));
      }
      value = d >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(d);
    } else {
      return std::unexpected(invalid(fmt::format("{}{}", key, om::kMustBeInteger)));
    }
  }
  if (value < minimum || value > maximum) {
    return std::unexpected(invalid(fmt::format("{} must be {}..{}", key, minimum, maximum)));
  }
  return value;
}

SearchError regex_error(const search_regex::RegexError& e) {
  if (e.code == search_regex::RegexErrorCode::Unsupported) {
    return SearchError::make(sc::kRuntimeUnsupported, e.text());
  }
  return SearchError::make(sc::kPatternInvalid, fmt::format("{}{}", om::kPatternPrefix, e.text()));
}

std::string_view excerpt(std::string_view t) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const auto b = static_cast<unsigned char>(t[i]);
    std::size_t len = 1;
    std::size_t w = 1;
    if (b >= 0xF0) {
      len = 4;
      w = 2;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
    }
    if (units + w > kExcerptUnits) {
      break;
    }
    units += w;
    i += len;
  }
  return t.substr(0, std::min(i, t.size()));
}

namespace {

// The integer keys, in reading order, with default, maximum and minimum.
struct IntegerKey {
  std::string_view key;
  std::uint64_t fallback;
  std::uint64_t maximum;
  std::uint64_t minimum;
  std::uint64_t SearchOptions::*field;
};
constexpr IntegerKey kIntegerKeys[] = {
    {"maxDepth", 8, 20, 1, &SearchOptions::max_depth},
    {"limit", 100, 500, 1, &SearchOptions::limit},
    {"maxFiles", 5000, 5000, 1, &SearchOptions::max_files},
    {"maxFileBytes", 1048576, 2097152, 1, &SearchOptions::max_file_bytes},
    {"maxOutputBytes", 1048576, 6291456, 1, &SearchOptions::max_output_bytes},
    {"beforeContext", 0, 100, 0, &SearchOptions::before_context},
    {"afterContext", 0, 100, 0, &SearchOptions::after_context},
};

// The flags read last, in reading order, with their defaults.
struct FlagKey {
  std::string_view key;
  bool fallback;
  bool SearchOptions::*field;
};
constexpr FlagKey kLastFlags[] = {
    {"includeHidden", true, &SearchOptions::include_hidden},
    {"includeVcs", false, &SearchOptions::include_vcs},
    {"respectIgnore", false, &SearchOptions::respect_ignore},
};

}  // namespace

std::expected<SearchOptions, SearchError> SearchOptions::from_json(const json& args) {
  SearchOptions o;
  const auto ignore_case = flag(args, "ignoreCase", false);
  if (!ignore_case) {
    return std::unexpected(ignore_case.error());
  }
  const auto mode = text(args, "mode");
  if (!mode) {
    return std::unexpected(mode.error());
  }
  const std::string mode_text = mode->value_or("regex");
  if (mode_text != "literal" && mode_text != "regex") {
    return std::unexpected(invalid(std::string(om::kModeInvalid)));
  }
  const auto multiline = flag(args, "multiline", false);
  if (!multiline) {
    return std::unexpected(multiline.error());
  }
  o.multiline = *multiline;
  const auto pattern = text(args, "pattern");
  if (!pattern) {
    return std::unexpected(pattern.error());
  }
  if (*pattern) {
    const std::string source = mode_text == "literal" ? escape_literal(**pattern) : **pattern;
    std::u16string units;
    search_regex::to_utf16(source, units);
    auto re = search_regex::Regex::make(units, *ignore_case);
    if (!re) {
      return std::unexpected(regex_error(re.error()));
    }
    re->set_multiline(*multiline);
    o.pattern = std::move(*re);
  }
  const auto glob = text(args, "glob");
  if (!glob) {
    return std::unexpected(glob.error());
  }
  if (*glob && !(*glob)->empty()) {
    std::u16string units;
    search_regex::to_utf16(**glob, units);
    auto re = search_regex::glob_regex(units, *ignore_case);
    if (!re) {
      return std::unexpected(regex_error(re.error()));
    }
    o.glob = std::move(*re);
  }
  const auto path_glob = text(args, "pathGlob");
  if (!path_glob) {
    return std::unexpected(path_glob.error());
  }
  if (*path_glob) {
    auto g = PathGlob::compile(**path_glob, GlobSettings{*ignore_case, false});
    if (!g) {
      return std::unexpected(
          SearchError::make(sc::kGlobInvalid, glob_error_text(**path_glob, g.error())));
    }
    o.path_glob = std::move(*g);
  }
  const auto output_mode = text(args, "outputMode");
  if (!output_mode) {
    return std::unexpected(output_mode.error());
  }
  const std::string mode_name = output_mode->value_or("content");
  if (mode_name == "files") {
    o.output_mode = OutputMode::Files;
  } else if (mode_name == "count") {
    if (!o.pattern) {
      return std::unexpected(invalid(std::string(om::kCountNeedsPattern)));
    }
    o.output_mode = OutputMode::Count;
  } else if (mode_name != "content") {
    return std::unexpected(invalid(std::string(om::kOutputModeInvalid)));
  }
  const auto path = text(args, "path");
  if (!path) {
    return std::unexpected(path.error());
  }
  if (*path && !(*path)->empty()) {
    o.path = **path;
  }
  for (const auto& k : kIntegerKeys) {
    const auto v = integer(args, k.key, k.fallback, k.maximum, k.minimum);
    if (!v) {
      return std::unexpected(v.error());
    }
    o.*k.field = *v;
  }
  for (const auto& k : kLastFlags) {
    const auto v = flag(args, k.key, k.fallback);
    if (!v) {
      return std::unexpected(v.error());
    }
    o.*k.field = *v;
  }
  o.extended_report =
      std::any_of(kExtendedKeys.begin(), kExtendedKeys.end(),
                  [&](std::string_view key) { return member(args, key) != nullptr; });
  return o;
}

}  // namespace workspace_fs::search
