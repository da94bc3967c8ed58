#include "local_gateway/satellite/brain_hand/cli/brain.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::cli::brain {
namespace {

namespace verdict = region_gate::verdict;

TEST(BrainCli, Basename) {
  EXPECT_EQ(basename("/a/b/scope.json"), "scope.json");
  EXPECT_EQ(basename("/a/b//"), "b");
  EXPECT_EQ(basename("plain"), "plain");
  EXPECT_EQ(basename("///"), "");
  EXPECT_EQ(basename(""), "");
}

TEST(BrainCli, ScopeFileRefusalsNameOnlyTheBasename) {
  orrery_testing::TempDir dir;
  dir.write("null.json", "null");
  dir.write("bad.json", "{nope");
  const std::vector<std::string> caps{"read"};
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"   ", "workspace-scope-file path is required"},
      {(dir.path() / "missing.json").string(),
       "workspace-scope-file is missing or unreadable: missing.json"},
      {(dir.path() / "bad.json").string(), "workspace-scope-file is not valid JSON: bad.json"},
      {(dir.path() / "null.json").string(), "workspaceScope is required for this lease"},
  };
  for (const auto& c : cases) {
    auto loaded = load_workspace_scope_file(c.path, caps);
    ASSERT_FALSE(loaded) << c.path;
    EXPECT_EQ(loaded.error().text, c.want);
    EXPECT_FALSE(loaded.error().unsupported);
  }
}

TEST(BrainCli, SavedVerdictMustBeReproducibleWhenItWouldBeReused) {
  orrery_testing::TempDir dir;
  const std::string path = (dir.path() / "brain-region.json").string();
  const std::string good =
      R"({"schema":"orrery.brain-region.v1","verdict":"allowed","fingerprint":"fp",)"
      R"("expiresAt":"2026-01-01T00:00:00.000Z","listVersion":"v1")";
  const std::string p = "the saved Derod region verdict holds ";
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"not JSON", "{nope", std::nullopt},
      {"reusable and exact", good + R"(,"code":null,"sources":[{"id":"t","country":"DE"}]})",
       std::nullopt},
      {"a number where text is written", good + R"(,"country":5})",
       p + "a field of another type than the JS writes"},
      {"sources not a list", good + R"(,"sources":{}})", p + "sources that are not a list"},
      {"a source without an id", good + R"(,"sources":[{"country":"DE"}]})",
       p + "a source of another shape than the JS writes"},
      {"unavailable as text", good + R"(,"sources":[{"id":"t","unavailable":"yes"}]})",
       p + "a source of another shape than the JS writes"},
      {"another fingerprint is never reused",
       R"({"schema":"orrery.brain-region.v1","verdict":"allowed","fingerprint":"other",)"
       R"("expiresAt":"2026-01-01T00:00:00.000Z","listVersion":"v1","country":5})",
       std::nullopt},
      {"blocked with odd members", R"({"verdict":"blocked","country":5,"sources":7})",
       std::nullopt},
      {"an expiry only the legacy reader takes",
       R"({"verdict":"blocked","expiresAt":"2026-01-01"})",
       p + "an expiry only V8's legacy date parser reads"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path);
    if (c.text) {
      dir.write("brain-region.json", *c.text);
    }
    EXPECT_EQ(saved_verdict_is_exact(path, "fp", "v1", 0), c.want) << c.name;
  }
  // Expired: not reused, so not checked further.
  dir.write("brain-region.json", good + R"(,"country":5})");
  EXPECT_EQ(saved_verdict_is_exact(path, "fp", "v1", 4e12), std::nullopt);
}

TEST(BrainCli, ReportValueAndTextLines) {
  verdict::PublicVerdict report;
  report.verdict = verdict::VerdictKind::Blocked;
  report.code = "BRAIN_REGION_BLOCKED";
  report.reason = "country_not_allowed";
  report.country = "XX";
  report.sources.push_back({"trace", "XX", std::nullopt, true, false});
  report.sources.push_back({"geo", std::nullopt, "timeout", false, false});
  report.sources.push_back({"echo", std::nullopt, std::nullopt, false, true});
  report.sources.push_back({"none", std::nullopt, std::nullopt, false, false});
  report.checked_at = "2026-01-01T00:00:00.000Z";
  EXPECT_EQ(base::js::stringify(report_value(report)),
            R"({"schema":"orrery.brain-region.v1","verdict":"blocked","code":"BRAIN_REGION_BLOCKED",)"
            R"("reason":"country_not_allowed","country":"XX","region":null,"sources":[)"
            R"({"id":"trace","ok":true,"country":"XX"},{"id":"geo","ok":false,"country":null,"error":"timeout"},)"
            R"({"id":"echo","ok":false,"country":null,"unavailable":true},{"id":"none","ok":false,"country":null}],)"
            R"("checkedAt":"2026-01-01T00:00:00.000Z","expiresAt":null,"listVersion":null,"ipHash":null})");
  EXPECT_EQ(format_region(report),
            "verdict:      blocked (BRAIN_REGION_BLOCKED) reason=country_not_allowed\n"
            "country:      XX\n"
            "sources:      trace=XX, geo=timeout, echo=unavailable, none=failed\n"
            "checkedAt:    2026-01-01T00:00:00.000Z\n"
            "expiresAt:    -\n"
            "listVersion:  -");
  const verdict::PublicVerdict empty;
  EXPECT_EQ(format_region(empty),
            "verdict:      unverified\ncountry:      unknown\nsources:      none\n"
            "checkedAt:    never\nexpiresAt:    -\nlistVersion:  -");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::cli::brain
