#include "model_catalog_store/catalog_store.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/receipt/catalog.hpp"
#include "orrery_protocol/receipt/ordered_json.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace model_catalog_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orrery_protocol::receipt::ordered_json::OrderedJson;

void put(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string record_json(std::string_view id, std::string_view digest) {
  return json{{"schema", "orrery.catalog-revision-store.v1"}, {"revisionId", id}, {"digest", digest}}
      .dump();
}

// A document of revision `id` and its true digest.
std::pair<std::string, std::string> document_of(std::string_view id) {
  const json doc = {{"catalogRevision", {{"revisionId", id}, {"digest", "x"}}},
                    {"catalogModels", json::array()}};
  return {doc.dump(), orrery_protocol::receipt::catalog::compute_catalog_digest(
                          *OrderedJson::parse_js(doc.dump()))};
}

TEST(CatalogStore, FromEnv) {
  orrery_testing::ScopedEnv env;
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", "rel/dir");
  EXPECT_EQ(CatalogStorePaths::from_env(), fs::path("rel/dir"));
  env.set("ORRERY_LOCAL_SHARE_STATE_DIR", "");
  env.set("HOME", "/h");
  EXPECT_EQ(CatalogStorePaths::from_env(), fs::path("/h/.orrery"));
  env.set("HOME", "");
  EXPECT_EQ(CatalogStorePaths::from_env(), std::nullopt);
  env.unset("HOME");
  EXPECT_EQ(CatalogStorePaths::from_env(), std::nullopt);
}

TEST(CatalogStore, RevisionRecords) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<RevisionRecord> want;
  };
  const std::string schema = R"("schema":"orrery.catalog-revision-store.v1")";
  const std::vector<Case> cases = {
      {"plain", "{" + schema + R"(,"revisionId":" r1 ","digest":"d","trustSource":"detached_signature"})",
       RevisionRecord{"r1", "d", "detached_signature"}},
      {"other schema", R"({"schema":"orrery.catalog-revision-store.v2","revisionId":"r","digest":"d"})",
       std::nullopt},
      {"no schema", R"({"revisionId":"r","digest":"d"})", std::nullopt},
      {"blank id", "{" + schema + R"(,"revisionId":" \t ","digest":"d"})", std::nullopt},
      {"numeric id", "{" + schema + R"(,"revisionId":5,"digest":"d"})", std::nullopt},
      {"long id", "{" + schema + R"(,"revisionId":")" + std::string(250, 'a') + R"(","digest":"d"})",
       RevisionRecord{std::string(200, 'a'), "d", std::nullopt}},
      {"trust case differs", "{" + schema + R"(,"revisionId":"r","digest":"d","trustSource":"Detached_Signature"})",
       RevisionRecord{"r", "d", std::nullopt}},
      {"array", "[]", std::nullopt},
      {"not json", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    put(dir.path() / "r.json", c.text);
    EXPECT_EQ(read_revision_record(dir.path() / "r.json"), c.want);
  }
  EXPECT_EQ(read_revision_record("/nonexistent/r.json"), std::nullopt);
}

class CatalogSourceTest : public ::testing::Test {
protected:
  void active(std::string_view id, std::string_view digest) {
    put(dir_.path() / "catalog-active.json", record_json(id, digest));
  }
  void good(std::string_view id, std::string_view digest) {
    put(dir_.path() / "catalog-last-known-good.json", record_json(id, digest));
  }
  std::string active_document(std::string_view id) {
    auto [text, digest] = document_of(id);
    put(dir_.path() / "catalog-active-document.json", text);
    return digest;
  }
  std::string good_document(std::string_view id) {
    auto [text, digest] = document_of(id);
    put(dir_.path() / "catalog-last-known-good-document.json", text);
    return digest;
  }
  CatalogSource source() { return active_catalog_source({dir_.path(), "/shipped.json"}); }

  orrery_testing::TempDir dir_;
};

TEST_F(CatalogSourceTest, NoActiveRecordIsShippedWithoutWarningEvenWithAGoodPair) {
  good("g", good_document("g"));
  const auto s = source();
  EXPECT_EQ(s.kind, CatalogSourceKind::Shipped);
  EXPECT_EQ(s.path, "/shipped.json");
  EXPECT_FALSE(s.warning.has_value());
  EXPECT_FALSE(adopted_catalog_revision({dir_.path(), ""}).has_value());
}

TEST_F(CatalogSourceTest, MatchingActiveDocumentIsUsed) {
  active("r", active_document("r"));
  const auto s = source();
  EXPECT_EQ(s.kind, CatalogSourceKind::Active);
  EXPECT_EQ(s.path, dir_.path() / "catalog-active-document.json");
  EXPECT_EQ(s.revision_id, "r");
  EXPECT_FALSE(s.warning.has_value());
}

TEST_F(CatalogSourceTest, UnusableActiveFallsBackWithWarning) {
  // An array document: no persisted document; then a good pair.
  active("r", "sha256:x");
  put(dir_.path() / "catalog-active-document.json", "[]");
  good("g", good_document("g"));
  auto s = source();
  EXPECT_EQ(s.kind, CatalogSourceKind::LastKnownGood);
  EXPECT_EQ(s.revision_id, "g");
  EXPECT_EQ(s.warning, "active revision r has no persisted document");

  // Right digest, other revision named inside: mismatch with the computed digest.
  const std::string digest = active_document("other");
  active("r", digest);
  s = source();
  EXPECT_EQ(s.warning, "the persisted catalog document does not match active revision r (" +
                           digest + ")");

  // A good pair whose digest differs from its record: shipped, still warned.
  good("g", "sha256:wrong");
  s = source();
  EXPECT_EQ(s.kind, CatalogSourceKind::Shipped);
  EXPECT_EQ(s.path, "/shipped.json");
  EXPECT_TRUE(s.warning->starts_with("the persisted catalog document does not match"));
  EXPECT_FALSE(s.revision_id.has_value());
}

TEST_F(CatalogSourceTest, AdoptedRevisionNeedsOnlyTheRecord) {
  put(dir_.path() / "catalog-active.json",
      json{{"schema", "orrery.catalog-revision-store.v1"},
           {"revisionId", std::string(199, 'a') + "  b"},
           {"digest", "d"},
           {"trustSource", "bootstrap_trusted_release"}}
          .dump());
  const auto adopted = adopted_catalog_revision({dir_.path(), ""});
  ASSERT_TRUE(adopted.has_value());
  EXPECT_EQ(adopted->revision_id, std::string(199, 'a'));
  EXPECT_EQ(adopted->trust_source, "bootstrap_trusted_release");
}

TEST_F(CatalogSourceTest, FilesReadDifferently) {
  EXPECT_FALSE(store_file_read_differently(dir_.path()).has_value());
  put(dir_.path() / "catalog-active-document.json", "{\"a\":\"\\ud800\"}");
  put(dir_.path() / "catalog-last-known-good.json", "\xf4\x8f\xbf\xbf not json");
  EXPECT_FALSE(store_file_read_differently(dir_.path()).has_value());
  put(dir_.path() / "catalog-last-known-good-document.json", "{\"a\":\"\xf4\x8f\xbf\xbf\"}");
  EXPECT_EQ(store_file_read_differently(dir_.path()),
            dir_.path() / "catalog-last-known-good-document.json");
}

}  // namespace
}  // namespace model_catalog_store
