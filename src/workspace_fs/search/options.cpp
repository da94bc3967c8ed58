#include "workspace_fs/search/options.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/search_regex/glob.hpp"
#include "workspace_fs/text.hpp"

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
    "mode",          "multiline",    "pathGlob", "beforeContext", "afterContext",
    "includeHidden", "respectIgnore", "maxFileBytes", "maxFiles", "maxOutputBytes"};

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
  if (e.kind == search_regex::RegexErrorKind::Unsupported) {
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

std::expected<SearchOptions, SearchError> SearchOptions::from_json(const json& args) {
  SearchOptions o;
#define ORRERY_SEARCH_TRY(var, expr)              \
  auto var = (expr);                              \
  if (!var) {                                     \
    return std::unexpected(std::move(var.error())); \
  }
  ORRERY_SEARCH_TRY(ignore_case, flag(args, "ignoreCase", false));
  ORRERY_SEARCH_TRY(mode, text(args, "mode"));
  const std::string mode_text = mode->value_or("regex");
  if (mode_text != "literal" && mode_text != "regex") {
    return std::unexpected(invalid(std::string(om::kModeInvalid)));
  }
  ORRERY_SEARCH_TRY(multiline, flag(args, "multiline", false));
  ORRERY_SEARCH_TRY(pattern, text(args, "pattern"));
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
  ORRERY_SEARCH_TRY(glob, text(args, "glob"));
  if (*glob && !(*glob)->empty()) {
    std::u16string units;
    search_regex::to_utf16(**glob, units);
    auto re = search_regex::glob_regex(units, *ignore_case);
    if (!re) {
      return std::unexpected(regex_error(re.error()));
    }
    o.glob = std::move(*re);
  }
  ORRERY_SEARCH_TRY(path_glob, text(args, "pathGlob"));
  if (*path_glob) {
    auto g = PathGlob::compile(**path_glob, GlobSettings{*ignore_case, false});
    if (!g) {
      return std::unexpected(
          SearchError::make(sc::kGlobInvalid, glob_error_text(**path_glob, g.error())));
    }
    o.path_glob = std::move(*g);
  }
  ORRERY_SEARCH_TRY(output_mode, text(args, "outputMode"));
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
  ORRERY_SEARCH_TRY(path, text(args, "path"));
  if (*path && !(*path)->empty()) {
    o.path = **path;
  }
  ORRERY_SEARCH_TRY(max_depth, integer(args, "maxDepth", 8, 20, 1));
  ORRERY_SEARCH_TRY(limit, integer(args, "limit", 100, 500, 1));
  ORRERY_SEARCH_TRY(max_files, integer(args, "maxFiles", 5000, 5000, 1));
  ORRERY_SEARCH_TRY(max_file_bytes, integer(args, "maxFileBytes", 1048576, 2097152, 1));
  ORRERY_SEARCH_TRY(max_output_bytes, integer(args, "maxOutputBytes", 1048576, 6291456, 1));
  ORRERY_SEARCH_TRY(before, integer(args, "beforeContext", 0, 100, 0));
  ORRERY_SEARCH_TRY(after, integer(args, "afterContext", 0, 100, 0));
  ORRERY_SEARCH_TRY(include_hidden, flag(args, "includeHidden", true));
  ORRERY_SEARCH_TRY(include_vcs, flag(args, "includeVcs", false));
  ORRERY_SEARCH_TRY(respect_ignore, flag(args, "respectIgnore", false));
#undef ORRERY_SEARCH_TRY
  o.multiline = *multiline;
  o.max_depth = *max_depth;
  o.limit = *limit;
  o.max_files = *max_files;
  o.max_file_bytes = *max_file_bytes;
  o.max_output_bytes = *max_output_bytes;
  o.before_context = *before;
  o.after_context = *after;
  o.include_hidden = *include_hidden;
  o.include_vcs = *include_vcs;
  o.respect_ignore = *respect_ignore;
  for (const auto key : kExtendedKeys) {
    if (member(args, key) != nullptr) {
      o.extended_report = true;
    }
  }
  return o;
}

}  // namespace workspace_fs::search
