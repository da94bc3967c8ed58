#include "region_gate/allowlist.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::allowlist {
namespace {

using json = nlohmann::json;

TEST(AllowlistBundled, HoldsTheIntersectionOfBothVendorLists) {
  const Allowlist& list = Allowlist::bundled();
  EXPECT_EQ(&list, &Allowlist::bundled());
  EXPECT_EQ(list.list_version, "2026-10-06.1");
  EXPECT_EQ(list.retrieved_at, "2026-10-06");
  EXPECT_EQ(list.allowed.size(), 185u);
  EXPECT_TRUE(list.allowed.contains("BD"));
  EXPECT_TRUE(list.allowed.contains("BR"));
  EXPECT_FALSE(list.allowed.contains("AF"));
  EXPECT_FALSE(list.allowed.contains("CN"));

  // The documented sources agree with the list: 185 and 208 distinct codes, "allowed" is their
  // intersection, and every code is a country code in alphabetical order.
  const json doc = json::parse(kBundledDocument);
  const json& anthropic = doc["sources"]["anthropic"];
  const json& openai = doc["sources"]["openai"];
  EXPECT_EQ(anthropic["entries"], 185);
  EXPECT_EQ(openai["entries"], 208);
  for (const json* codes : {&anthropic["codes"], &openai["codes"], &doc["allowed"]}) {
    const auto list_codes = codes->get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(list_codes.begin(), list_codes.end()));
    EXPECT_EQ(std::set<std::string>(list_codes.begin(), list_codes.end()).size(),
              list_codes.size());
  }
  EXPECT_EQ(anthropic["codes"].size(), 185u);
  EXPECT_EQ(openai["codes"].size(), 208u);
  std::set<std::string> both;
  for (const json& code : anthropic["codes"]) {
    for (const json& other : openai["codes"]) {
      if (code == other) {
        both.insert(code.get<std::string>());
      }
    }
  }
  EXPECT_EQ(both, list.allowed);
  ASSERT_TRUE(list.exclusions.contains("UA"));
  EXPECT_EQ(list.exclusions.at("UA"),
            (std::vector<std::string>{"crimea", "donetsk", "kherson", "luhansk", "zaporizhzhia"}));
}

// A minimal valid document with one member replaced (or removed when `value` is discarded).
std::string document_with(std::string_view key, const json& value) {
  json doc = {{"schema", "orrery.brain-region-allowlist.v1"},
              {"listVersion", "v"},
              {"allowed", {"US", "DE"}}};
  if (value.is_discarded()) {
    doc.erase(std::string(key));
  } else {
    doc[std::string(key)] = value;
  }
  return doc.dump();
}

TEST(AllowlistParse, RefusesAtTheFirstFailingRule) {
  const json removed(json::value_t::discarded);
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<AllowlistErrorCode> error;
  };
  const Case cases[] = {
      {"valid", document_with("allowed", {"US"}), std::nullopt},
      {"truncated", R"({"schema": "orrery.brain-region-allowlist.v1", "allowed": [)",
       AllowlistErrorCode::Unreadable},
      {"not json", "allowlist", AllowlistErrorCode::Unreadable},
      {"v2 schema", document_with("schema", "orrery.brain-region-allowlist.v2"),
       AllowlistErrorCode::Schema},
      {"no schema", document_with("schema", removed), AllowlistErrorCode::Schema},
      {"empty version", document_with("listVersion", ""), AllowlistErrorCode::Schema},
      {"numeric version", document_with("listVersion", 1), AllowlistErrorCode::Schema},
      {"array document", "[]", AllowlistErrorCode::Schema},
      {"bad schema before bad codes",
       json{{"schema", "x"}, {"listVersion", "v"}, {"allowed", json::array()}}.dump(),
       AllowlistErrorCode::Schema},
      {"empty allowed", document_with("allowed", json::array()), AllowlistErrorCode::Codes},
      {"no allowed", document_with("allowed", removed), AllowlistErrorCode::Codes},
      {"lower case", document_with("allowed", {"us"}), AllowlistErrorCode::Codes},
      {"three letters", document_with("allowed", {"USA"}), AllowlistErrorCode::Codes},
      {"pseudo code", document_with("allowed", {"US", "XX"}), AllowlistErrorCode::Codes},
      {"number", document_with("allowed", {12}), AllowlistErrorCode::Codes},
      {"object allowed", document_with("allowed", json::object()), AllowlistErrorCode::Codes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Allowlist::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().code, *c.error);
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

TEST(AllowlistParse, ReadsCodesAndExclusionsAsJavaScriptTexts) {
  // A one-element array reads as its element's text; names of any kind are lower-cased texts.
  const json doc = {
      {"schema", "orrery.brain-region-allowlist.v1"},
      {"listVersion", "v"},
      {"retrievedAt", ""},
      {"allowed", {"US", {"DE"}, "US"}},
      {"subdivisionExclusions",
       {{"UA", {{"names", {"Crimea", nullptr, 7, {"A", "B"}}}}},
        {"de", {{"names", "Bavaria"}}},
        {"FR", 1}}},
  };
  auto parsed = Allowlist::parse(doc.dump());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(parsed->allowed, (std::set<std::string>{"DE", "US"}));
  EXPECT_FALSE(parsed->retrieved_at.has_value());
  EXPECT_EQ(parsed->exclusions.at("UA"), (std::vector<std::string>{"crimea", "null", "7", "a,b"}));
  EXPECT_TRUE(parsed->exclusions.at("de").empty());
  EXPECT_TRUE(parsed->exclusions.at("FR").empty());
}

TEST(RegionAllowed, LooksUpCountryAndSubdivision) {
  const Allowlist& list = Allowlist::bundled();
  struct Case {
    std::string_view name;
    std::optional<std::string_view> country;
    std::optional<std::string_view> region;
    AllowlistDecision want;
  };
  const Case cases[] = {
      {"allowed country", "US", std::nullopt, {true, false, std::nullopt}},
      {"region ignored without exclusions", "DE", "Bavaria", {true, false, std::nullopt}},
      {"no country", std::nullopt, std::nullopt, {false, false, "not_on_allowlist"}},
      {"lower case", "us", std::nullopt, {false, false, "not_on_allowlist"}},
      {"not listed", "CN", std::nullopt, {false, false, "not_on_allowlist"}},
      {"one vendor only", "AF", std::nullopt, {false, false, "not_on_allowlist"}},
      {"subdivision unknown", "UA", std::nullopt, {false, true, "subdivision_unknown"}},
      {"empty region", "UA", "", {false, true, "subdivision_unknown"}},
      {"excluded region", "UA", "Kherson Oblast", {false, false, "excluded_region"}},
      {"excluded in a longer name",
       "UA",
       "Autonomous Republic of Crimea",
       {false, false, "excluded_region"}},
      {"upper-case region", "UA", "DONETSK", {false, false, "excluded_region"}},
      {"allowed region", "UA", "Lviv", {true, false, std::nullopt}},
      {"Kyiv", "UA", "Kyiv", {true, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AllowlistDecision got = region_allowed(c.country, c.region, list);
    EXPECT_EQ(got.allowed, c.want.allowed);
    EXPECT_EQ(got.unresolved, c.want.unresolved);
    EXPECT_EQ(got.reason, c.want.reason);
  }
}

TEST(RegionAllowed, EmptyExcludedNameMatchesEveryRegion) {
  auto list = Allowlist::parse(
      R"({"schema":"orrery.brain-region-allowlist.v1","listVersion":"v","allowed":["UA"],)"
      R"("subdivisionExclusions":{"UA":{"names":[""]}}})");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(region_allowed("UA", "Lviv", *list).reason, "excluded_region");
}

TEST(IsNotACountry, KnowsExactlyTheEightPseudoCodes) {
  for (std::string_view code : {"XX", "T1", "ZZ", "EU", "AP", "A1", "A2", "O1"}) {
    EXPECT_TRUE(is_not_a_country(code)) << code;
  }
  for (std::string_view code : {"US", "USA", "A", "", "xx", "t1"}) {
    EXPECT_FALSE(is_not_a_country(code)) << code;
  }
}

}  // namespace
}  // namespace region_gate::allowlist
