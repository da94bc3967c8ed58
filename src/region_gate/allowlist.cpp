#include "region_gate/allowlist.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "region_gate/policy/js_reading.hpp"

namespace region_gate::allowlist {

namespace {

using json = nlohmann::json;

struct ErrorText {
  AllowlistErrorCode code;
  std::string_view message;
};

constexpr ErrorText kErrorTexts[] = {
    {AllowlistErrorCode::Unreadable, "The region allowlist is not readable JSON."},
    {AllowlistErrorCode::Schema, "The region allowlist has the wrong schema or no list version."},
    {AllowlistErrorCode::Codes, "The region allowlist's allowed codes are missing or invalid."},
};

// The lower-cased JavaScript texts of a `names` array; empty for anything else.
std::vector<std::string> exclusion_names(const json& entry) {
  std::vector<std::string> names;
  if (!entry.is_object()) {
    return names;
  }
  auto it = entry.find("names");
  if (it == entry.end() || !it->is_array()) {
    return names;
  }
  for (const json& name : *it) {
    names.push_back(policy::js_lower(policy::js_value_string(name)));
  }
  return names;
}

}  // namespace

AllowlistError make_allowlist_error(AllowlistErrorCode code, std::string detail) {
  for (const ErrorText& t : kErrorTexts) {
    if (t.code == code) {
      return AllowlistError{code, std::string(t.message), std::move(detail)};
    }
  }
  return AllowlistError{code, {}, std::move(detail)};
}

std::expected<Allowlist, AllowlistError> Allowlist::parse(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(make_allowlist_error(AllowlistErrorCode::Unreadable, e.what()));
  }
  auto text_member = [&](std::string_view key) -> const std::string* {
    if (!doc.is_object()) {
      return nullptr;
    }
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* schema = text_member("schema");
  if (schema == nullptr || *schema != kAllowlistSchema) {
    return std::unexpected(make_allowlist_error(AllowlistErrorCode::Schema));
  }
  const std::string* version = text_member("listVersion");
  if (version == nullptr || version->empty()) {
    return std::unexpected(make_allowlist_error(AllowlistErrorCode::Schema));
  }
  Allowlist list;
  list.list_version = *version;

  auto allowed = doc.find("allowed");
  if (allowed == doc.end() || !allowed->is_array() || allowed->empty()) {
    return std::unexpected(make_allowlist_error(AllowlistErrorCode::Codes));
  }
  for (const json& element : *allowed) {
    std::string code = policy::js_value_string(element);
    if (!is_two_upper_letters(code) || is_not_a_country(code)) {
      return std::unexpected(make_allowlist_error(AllowlistErrorCode::Codes, code));
    }
    list.allowed.insert(std::move(code));
  }

  auto exclusions = doc.find("subdivisionExclusions");
  if (exclusions != doc.end() && exclusions->is_object()) {
    for (const auto& [key, entry] : exclusions->items()) {
      list.exclusions.insert_or_assign(key, exclusion_names(entry));
    }
  }
  const std::string* retrieved = text_member("retrievedAt");
  if (retrieved != nullptr && !retrieved->empty()) {
    list.retrieved_at = *retrieved;
  }
  return list;
}

const Allowlist& Allowlist::bundled() {
  static const Allowlist kList = [] {
    auto parsed = parse(kBundledDocument);
    if (!parsed) {
      // The document is compiled in and checked by the tests; failing here is a build defect.
      std::fprintf(stderr, "[region_gate] the built-in %s does not parse: %s %s\n",
                   std::string(kBundledName).c_str(), parsed.error().message.c_str(),
                   parsed.error().detail.c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return kList;
}

AllowlistDecision region_allowed(std::optional<std::string_view> country,
                                 std::optional<std::string_view> region,
                                 const Allowlist& list) {
  if (!country || !is_two_upper_letters(*country) ||
      !list.allowed.contains(std::string(*country))) {
    return AllowlistDecision{false, false, std::string(kNotOnAllowlist)};
  }
  auto entry = list.exclusions.find(*country);
  const bool has_names = entry != list.exclusions.end() && !entry->second.empty();
  const std::string lowered = policy::js_lower(region.value_or(""));
  if (lowered.empty()) {
    if (has_names) {
      return AllowlistDecision{false, true, std::string(kSubdivisionUnknown)};
    }
    return AllowlistDecision{true, false, std::nullopt};
  }
  if (has_names) {
    for (const std::string& name : entry->second) {
      if (lowered.find(name) != std::string::npos) {
        return AllowlistDecision{false, false, std::string(kExcludedRegion)};
      }
    }
  }
  return AllowlistDecision{true, false, std::nullopt};
}

bool is_not_a_country(std::string_view code) {
  return std::find(kPseudoCodes.begin(), kPseudoCodes.end(), code) != kPseudoCodes.end();
}

bool is_two_upper_letters(std::string_view code) {
  return code.size() == 2 && code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z';
}

}  // namespace region_gate::allowlist
