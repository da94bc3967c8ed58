#include "model_catalog_store/resolution.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orrery_protocol/receipt/ordered_json.hpp"
#include "testing/temp_dir.hpp"

namespace model_catalog_store::resolution {
namespace {

using orrery_protocol::receipt::Refusal;
using orrery_protocol::receipt::catalog::CatalogResolution;

namespace fs = std::filesystem;
using nlohmann::json;
using orrery_protocol::receipt::providers::ExecutorIdentity;
using orrery_protocol::receipt::ordered_json::OrderedJson;

void put(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A store whose active record names `active` and whose last-known-good pair holds `good`; the
// active document is missing, so the store serves last-known-good with a warning.
class Resolution : public ::testing::Test {
protected:
  std::string pair(std::string_view record_file, std::string_view document_file, std::string_view id) {
    const json doc = {{"catalogRevision", {{"revisionId", id}}}, {"catalogModels", json::array()}};
    const std::string digest = orrery_protocol::receipt::catalog::compute_catalog_digest(
        *OrderedJson::parse_js(doc.dump()));
    put(dir_.path() / record_file, json{{"schema", "orrery.catalog-revision-store.v1"},
                                        {"revisionId", id}, {"digest", digest}}.dump());
    if (!document_file.empty()) {
      put(dir_.path() / document_file, doc.dump());
    }
    return digest;
  }
  std::expected<std::optional<CatalogResolution>, Refusal> resolve(const json& packet) {
    return packet_catalog_resolution(packet, ExecutorIdentity::codex_cli_native(), store_);
  }

  orrery_testing::TempDir dir_;
  CatalogStore store_{dir_.path(), dir_.path() / "no-shipped.json"};
};

TEST_F(Resolution, Refusals) {
  const json claimed = {{"executionClaim", {{"id", 1}}},
                        {"executionOptions", {{"strictCatalogExecution", true},
                                              {"canonicalModelId", "gpt-x"}}}};
  // Nothing adopted yet.
  auto r = resolve(claimed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "CATALOG_REVISION_NOT_ADOPTED");
  EXPECT_EQ(r.error().details->dump(), R"({"beforeSubmit":true,"sideEffectsStarted":false})");

  pair("catalog-active.json", "", "R");
  struct Case {
    std::string_view name;
    json options;
    std::string_view code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other pinned revision", {{"expectedCatalogRevision", " S "}}, "CATALOG_REVISION_MISMATCH",
       "the Authority pinned catalog revision S; this device has adopted R"},
      {"other pinned digest", {{"expectedCatalogDigest", "sha256:no"}}, "CATALOG_DIGEST_MISMATCH",
       "the Authority pinned a catalog digest this device has not adopted for R"},
      {"no document anywhere", json::object(), "CATALOG_ACTIVE_DOCUMENT_UNUSABLE",
       "active revision R has no persisted document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json packet = claimed;
    packet["executionOptions"].update(c.options);
    r = resolve(packet);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }

  // A last-known-good pair of another revision, no pins: the active revision is the pin.
  pair("catalog-last-known-good.json", "catalog-last-known-good-document.json", "G");
  r = resolve(claimed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "CATALOG_REVISION_MISMATCH");
  EXPECT_EQ(r.error().message,
            "active catalog document is unusable (active revision R has no persisted document); "
            "last-known-good G differs from the Authority pin R");
}

TEST_F(Resolution, ModelPinAndUnclaimedPackets) {
  // No model, not strict: no resolution and no file read (the shipped path does not exist).
  auto r = resolve(json{{"executionOptions", {{"canonicalModelId", "  "}}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());

  r = resolve(json{{"strictCatalogExecution", true}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "CATALOG_MODEL_PIN_REQUIRED");
  EXPECT_EQ(r.error().message,
            "strict execution requires the Authority canonical model pin before invoking an "
            "executor");

  // Unclaimed strict packets with a model resolve against the shipped document, whose absence
  // shows as CATALOG_UNREADABLE naming it.
  for (const json& claim : {json(0), json(false), json("")}) {
    SCOPED_TRACE(claim.dump());
    r = resolve(json{{"executionClaim", claim},
                     {"canonicalModelId", "gpt-x"},
                     {"executionOptions", {{"strictCatalogExecution", true}}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "CATALOG_UNREADABLE");
    EXPECT_NE(r.error().message.find("no-shipped.json"), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace model_catalog_store::resolution
