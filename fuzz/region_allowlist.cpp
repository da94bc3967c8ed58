// Fuzz harness of the region allowlist document ("orrery.brain-region-allowlist.v1").
// Input: a document text.
// Properties: a document that reads has a version, at least one code, and only two-letter codes
// A-Z; reading it again gives the same list; every listed country is admitted without a region
// exactly when it has no excluded names (else its region is unknown); a region that is one of
// its excluded names is refused as excluded; an unlisted code is refused as not on the list.

#include "region_gate/allowlist.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"

namespace {

namespace allowlist = region_gate::allowlist;

void check_lookups(const allowlist::Allowlist& list) {
  for (const std::string& code : list.allowed) {
    fuzz::require(allowlist::is_two_upper_letters(code), "a listed code is not two letters A-Z");
    const auto entry = list.exclusions.find(code);
    const bool has_names = entry != list.exclusions.end() && !entry->second.empty();
    const auto bare = allowlist::region_allowed(code, std::nullopt, list);
    fuzz::require(bare.allowed != has_names && bare.unresolved == has_names,
                  "a listed country without a region is decided against its exclusions");
    if (!has_names) {
      continue;
    }
    for (const std::string& name : entry->second) {
      if (name.empty()) {
        continue;
      }
      const auto excluded = allowlist::region_allowed(code, name, list);
      fuzz::require(!excluded.allowed && excluded.reason == allowlist::kExcludedRegion,
                    "an excluded name as the region is not refused as excluded");
    }
  }
  for (const std::string_view code : {"QQ", "XX", "us"}) {
    if (list.allowed.contains(std::string(code))) {
      continue;
    }
    const auto refused = allowlist::region_allowed(code, std::nullopt, list);
    fuzz::require(!refused.allowed && refused.reason == allowlist::kNotOnAllowlist,
                  "an unlisted code is not refused as not on the list");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto list = allowlist::Allowlist::parse(text);
  if (!list) {
    fuzz::require(!list.error().message.empty(), "a refusal without its sentence");
    return 0;
  }
  fuzz::require(!list->list_version.empty(), "a list without a version");
  fuzz::require(!list->allowed.empty(), "a list without codes");
  fuzz::require(!list->retrieved_at || !list->retrieved_at->empty(), "an empty retrieval date");
  const auto again = allowlist::Allowlist::parse(text);
  fuzz::require(again.has_value() && again->list_version == list->list_version &&
                    again->retrieved_at == list->retrieved_at &&
                    again->allowed == list->allowed && again->exclusions == list->exclusions,
                "reading the same text twice gives another list");
  check_lookups(*list);
  return 0;
}
