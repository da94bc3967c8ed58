#include "region_gate/verdict.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace region_gate::verdict {
namespace {

using json = nlohmann::json;

SourceOutcome answer(std::optional<std::string> country,
                     std::optional<std::string> region = std::nullopt,
                     bool anonymizer = false) {
  ParsedAnswer a;
  a.country = std::move(country);
  a.region = std::move(region);
  a.ip = "203.0.113.7";
  a.anonymizer = anonymizer;
  return SourceOutcome{SourceOutcome::Answer{a}};
}

TEST(ObservationFromOutcome, MapsEveryOutcome) {
  ParsedAnswer empty_region;
  empty_region.country = "de";
  empty_region.region = "";
  empty_region.ip = "";
  ParsedAnswer no_location;
  no_location.unavailable = true;
  no_location.country = "US";
  struct Case {
    std::string_view name;
    SourceOutcome outcome;
    bool ok;
    std::optional<std::string> country;
    std::optional<std::string> error;
    bool unavailable;
    ObservationKind kind;
  };
  const Case cases[] = {
      {"unavailable",
       {SourceOutcome::Unavailable{}},
       false,
       std::nullopt,
       std::nullopt,
       true,
       ObservationKind::Unavailable},
      {"status",
       {SourceOutcome::HttpStatus{503}},
       false,
       std::nullopt,
       "503",
       false,
       ObservationKind::Failed},
      {"timeout",
       {SourceOutcome::Timeout{}},
       false,
       std::nullopt,
       "timeout",
       false,
       ObservationKind::Failed},
      {"failed",
       {SourceOutcome::Failed{}},
       false,
       std::nullopt,
       "lookup_failed",
       false,
       ObservationKind::Failed},
      {"answer without location",
       {SourceOutcome::Answer{no_location}},
       false,
       std::nullopt,
       std::nullopt,
       true,
       ObservationKind::Unavailable},
      {"lower case country", answer("us"), true, "US", std::nullopt, false,
       ObservationKind::Answered},
      {"sharp s upper-cases to two letters", answer("\xC3\x9F"), true, "SS", std::nullopt, false,
       ObservationKind::Answered},
      {"tor", answer("T1", std::nullopt, true), false, std::nullopt, "unparseable", false,
       ObservationKind::Answered},
      {"three letters", answer("USA"), false, std::nullopt, "unparseable", false,
       ObservationKind::Answered},
      {"no country", answer(std::nullopt), false, std::nullopt, "unparseable", false,
       ObservationKind::Answered},
      {"empty region and address",
       {SourceOutcome::Answer{empty_region}},
       true,
       "DE",
       std::nullopt,
       false,
       ObservationKind::Answered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Observation o = Observation::from_outcome("src", c.outcome);
    EXPECT_EQ(o.id, "src");
    EXPECT_EQ(o.ok, c.ok);
    EXPECT_EQ(o.country, c.country);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.unavailable, c.unavailable);
    EXPECT_EQ(o.kind, c.kind);
  }
  const Observation tor = Observation::from_outcome("t", answer("T1", "x", true));
  EXPECT_TRUE(tor.anonymizer);
  EXPECT_EQ(tor.ip, "203.0.113.7");
  const Observation de = Observation::from_outcome("t", {SourceOutcome::Answer{empty_region}});
  EXPECT_FALSE(de.region.has_value());
  EXPECT_FALSE(de.ip.has_value());
}

TEST(DecideBrainRegion, DecidesOnTheTraceObservationAlone) {
  const auto& list = allowlist::Allowlist::bundled();
  auto trace = [](SourceOutcome outcome) {
    return Observation::from_outcome(kCloudflareTrace, outcome);
  };
  const Observation other_ok = Observation::from_outcome("ipinfo", answer("US"));
  struct Case {
    std::string_view name;
    std::vector<Observation> observations;
    VerdictKind kind;
    std::optional<std::string> reason;
    std::optional<std::string> country;
    std::optional<std::string> region;
  };
  const Case cases[] = {
      {"no observations", {}, VerdictKind::Unverified, "lookup_failed", std::nullopt, std::nullopt},
      {"only other sources",
       {other_ok},
       VerdictKind::Unverified,
       "lookup_failed",
       std::nullopt,
       std::nullopt},
      {"tor",
       {trace(answer("T1", std::nullopt, true))},
       VerdictKind::Unverified,
       "anonymizer",
       std::nullopt,
       std::nullopt},
      {"anonymizer with country",
       {trace(answer("US", "Ohio", true))},
       VerdictKind::Unverified,
       "anonymizer",
       "US",
       "Ohio"},
      {"lower-case us",
       {trace(answer("us"))},
       VerdictKind::Allowed,
       std::nullopt,
       "US",
       std::nullopt},
      {"UA without region",
       {trace(answer("UA"))},
       VerdictKind::Unverified,
       "subdivision_unknown",
       "UA",
       std::nullopt},
      {"UA Kherson",
       {trace(answer("UA", "Kherson Oblast"))},
       VerdictKind::Blocked,
       "excluded_region",
       "UA",
       "Kherson Oblast"},
      {"UA Lviv", {trace(answer("UA", "Lviv"))}, VerdictKind::Allowed, std::nullopt, "UA", "Lviv"},
      {"CN", {trace(answer("CN"))}, VerdictKind::Blocked, "not_on_allowlist", "CN", std::nullopt},
      {"AF", {trace(answer("AF"))}, VerdictKind::Blocked, "not_on_allowlist", "AF", std::nullopt},
      {"timeout",
       {trace({SourceOutcome::Timeout{}}), other_ok},
       VerdictKind::Unverified,
       "lookup_timeout",
       std::nullopt,
       std::nullopt},
      {"503",
       {trace({SourceOutcome::HttpStatus{503}})},
       VerdictKind::Unverified,
       "lookup_failed",
       std::nullopt,
       std::nullopt},
      {"unavailable",
       {trace({SourceOutcome::Unavailable{}})},
       VerdictKind::Unverified,
       "lookup_failed",
       std::nullopt,
       std::nullopt},
      {"first trace wins",
       {other_ok, trace(answer("CN")), trace(answer("US"))},
       VerdictKind::Blocked,
       "not_on_allowlist",
       "CN",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision d = decide_brain_region(c.observations, list);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.country, c.country);
    EXPECT_EQ(d.region, c.region);
  }
}

Verdict sample_verdict() {
  Verdict v;
  v.kind = VerdictKind::Blocked;
  v.code = "BRAIN_REGION_BLOCKED";
  v.reason = "";
  v.country = "CN";
  v.region = "Beijing";
  v.checked_at = "2026-06-20T00:44:05.123Z";
  v.expires_at = "2026-06-20T00:54:05.123Z";
  v.list_version = "2026-10-06.1";
  v.ip_hash = "sha256:0123456789abcdef";
  v.fingerprint = "";
  v.observations.push_back(Observation::from_outcome(kCloudflareTrace, answer("cn", "Beijing")));
  v.observations.push_back(Observation::from_outcome(kIpinfo, {SourceOutcome::Timeout{}}));
  v.observations.push_back(
      Observation::from_outcome(kOrreryControlPlane, {SourceOutcome::Unavailable{}}));
  return v;
}

TEST(VerdictPersisted, WritesFixedOrderWithoutAddressOrRegionOfSources) {
  EXPECT_EQ(
      sample_verdict().persisted_json(),
      R"({"schema":"orrery.brain-region.v1","verdict":"blocked","code":"BRAIN_REGION_BLOCKED",)"
      R"("reason":null,"country":"CN","region":"Beijing","sources":[)"
      R"({"id":"cloudflare-trace","ok":true,"country":"CN"},)"
      R"({"id":"ipinfo","ok":false,"country":null,"error":"timeout"},)"
      R"({"id":"orrery-control-plane","ok":false,"country":null,"unavailable":true}],)"
      R"("checkedAt":"2026-06-20T00:44:05.123Z","expiresAt":"2026-06-20T00:54:05.123Z",)"
      R"("listVersion":"2026-10-06.1","ipHash":"sha256:0123456789abcdef","fingerprint":""})");
  Verdict bare;
  EXPECT_EQ(bare.persisted_json(),
            R"({"schema":"orrery.brain-region.v1","verdict":"unverified","code":null,)"
            R"("reason":null,"country":null,"region":null,"sources":[],"checkedAt":null,)"
            R"("expiresAt":null,"listVersion":null,"ipHash":null,"fingerprint":null})");
}

TEST(VerdictPublic, EmbedsAsSortedObject) {
  const json doc = sample_verdict().public_form().to_json();
  EXPECT_EQ(
      doc.dump(),
      R"({"checkedAt":"2026-06-20T00:44:05.123Z","code":"BRAIN_REGION_BLOCKED","country":"CN",)"
      R"("expiresAt":"2026-06-20T00:54:05.123Z","ipHash":"sha256:0123456789abcdef",)"
      R"("listVersion":"2026-10-06.1","reason":null,"region":"Beijing",)"
      R"("schema":"orrery.brain-region.v1","sources":[)"
      R"({"country":"CN","id":"cloudflare-trace","ok":true},)"
      R"({"country":null,"error":"timeout","id":"ipinfo","ok":false},)"
      R"({"country":null,"id":"orrery-control-plane","ok":false,"unavailable":true}],)"
      R"("verdict":"blocked"})");
}

TEST(VerdictFromSaved, RestoresWhatThePersistedFormHolds) {
  const Verdict original = sample_verdict();
  auto restored = Verdict::from_saved(json::parse(original.persisted_json()));
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->persisted_json(),
            original.persisted_json().replace(original.persisted_json().find(R"("fingerprint":"")"),
                                              16, R"("fingerprint":null)"));
  EXPECT_EQ(restored->observations.size(), 3u);
  EXPECT_EQ(restored->observations[0].kind, ObservationKind::Restored);
  EXPECT_FALSE(restored->observations[0].region.has_value());
  EXPECT_FALSE(restored->observations[0].ip.has_value());
}

TEST(VerdictFromSaved, ReadsLooseEntriesAndRefusesUnknownKinds) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<VerdictKind> kind;
    std::size_t sources;
  };
  const Case cases[] = {
      {"no verdict", R"({"sources":[]})", std::nullopt, 0},
      {"maybe", R"({"verdict":"maybe"})", std::nullopt, 0},
      {"number", R"({"verdict":1})", std::nullopt, 0},
      {"tagged", R"({"verdict":{"allowed":null}})", VerdictKind::Allowed, 0},
      {"tagged with value", R"({"verdict":{"allowed":1}})", std::nullopt, 0},
      {"two tags", R"({"verdict":{"allowed":null,"blocked":null}})", std::nullopt, 0},
      {"not an object", R"(["allowed"])", std::nullopt, 0},
      {"sources kept and dropped",
       R"({"verdict":"blocked","sources":[{"id":7},{"id":""},"x",{"ok":true},{"id":"a"}]})",
       VerdictKind::Blocked, 2},
      {"sources not an array", R"({"verdict":"unverified","sources":{"id":"a"}})",
       VerdictKind::Unverified, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Verdict::from_saved(json::parse(c.text));
    ASSERT_EQ(v.has_value(), c.kind.has_value());
    if (v) {
      EXPECT_EQ(v->kind, *c.kind);
      EXPECT_EQ(v->observations.size(), c.sources);
    }
  }

  auto v = Verdict::from_saved(
      json::parse(R"({"verdict":"allowed","code":"","reason":5,"country":"US","fingerprint":"abc",)"
                  R"("sources":[{"id":"s","ok":1,"country":"","error":"e","unavailable":1},)"
                  R"({"id":"t","ok":true,"unavailable":false},{"id":"u","unavailable":null},)"
                  R"({"id":"w","unavailable":0}]})"));
  ASSERT_TRUE(v.has_value());
  EXPECT_FALSE(v->code.has_value());
  EXPECT_FALSE(v->reason.has_value());
  EXPECT_EQ(v->country, "US");
  EXPECT_EQ(v->fingerprint, "abc");
  ASSERT_EQ(v->observations.size(), 4u);
  EXPECT_FALSE(v->observations[0].ok);
  EXPECT_FALSE(v->observations[0].country.has_value());
  EXPECT_EQ(v->observations[0].error, "e");
  EXPECT_TRUE(v->observations[0].unavailable);
  EXPECT_TRUE(v->observations[1].ok);
  EXPECT_FALSE(v->observations[1].unavailable);
  EXPECT_FALSE(v->observations[2].unavailable);
  EXPECT_TRUE(v->observations[3].unavailable);
}

}  // namespace
}  // namespace region_gate::verdict
