#include "orrery_protocol/receipt/catalog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::receipt::catalog {
namespace {

using base::js::JsObject;
using nlohmann::json;
using ordered_json::OrderedJson;

json revision(std::string status = "published") {
  return {{"revisionId", "rev-1"},
          {"status", status},
          {"digest", "sha256:placeholder"},
          {"approvalMode", "manual"},
          {"createdAt", "2024-01-02T03:04:05Z"},
          {"verifiedAt", "2024-01-02T03:04:05.123Z"},
          {"previousRevisionId", nullptr},
          {"publishedAt", "2024-01-02T03:04:05Z"},
          {"sourceDigests", {"", "sha256:a"}},
          {"collectorVersions", {"c1"}}};
}

json model_entry() {
  return {{"canonicalModelId", "gpt-x"},
          {"providerId", "openai"},
          {"transportIds", {{"openai_cli", "gpt-x-cli"}, {"openai_api", "gpt-x"}}},
          {"pricing",
           {{"status", "published_rate"},
            {"inputRate", 3.0},
            {"outputRate", 15},
            {"currency", "USD"},
            {"officialSource", "https://example"},
            {"unit", "1M tokens"}}}};
}

json document(json models, std::string status = "published") {
  return {{"schemaVersion", "skerry.model-catalog.v1"},
          {"catalogRevision", revision(std::move(status))},
          {"pricingRevision", {{"pricingRevisionId", "price-7"}}},
          {"catalogModels", std::move(models)}};
}

// Reads the document and stores its true digest in the revision.
base::js::JsValue sealed(const json& doc) {
  auto value = OrderedJson::parse_js(doc.dump());
  EXPECT_TRUE(value.has_value());
  const std::string digest = compute_catalog_digest(*value);
  value->get_if<JsObject>()->get("catalogRevision")->get_if<JsObject>()->set("digest", digest);
  return std::move(*value);
}

CatalogLoader loader_of(base::js::JsValue doc) {
  return [doc = std::move(doc)]() -> std::expected<base::js::JsValue, Refusal> { return doc; };
}

using providers::ExecutorIdentity;

TEST(ResolveCatalogModel, ResolvesForCodexCli) {
  const auto r = resolve_catalog_model(
      " gpt-x ", std::nullopt, ExecutorIdentity::codex_cli_native(),
      loader_of(sealed(document({model_entry()}))), nullptr, nullptr, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const json v = r->to_value();
  EXPECT_EQ(v["requestedCanonicalModelId"], "gpt-x");
  EXPECT_EQ(v["requestedTransportId"], "gpt-x-cli");
  EXPECT_EQ(v["providerId"], "openai");
  EXPECT_EQ(v["transport"], "cli");
  EXPECT_EQ(v["catalogTransportKey"], "openai_cli");
  EXPECT_EQ(v["catalogRevision"], "rev-1");
  EXPECT_EQ(v["pricingRevision"], "price-7");
  EXPECT_EQ(v["estimatedCost"].dump(),
            R"({"currency":"USD","inputRate":3,"outputRate":15,"unit":"1M tokens"})");
  EXPECT_TRUE(v["acceptedReportedModelIds"].empty());
  EXPECT_FALSE(r->holds_lone_surrogate());
}

TEST(ResolveCatalogModel, PinnedWithoutExecutor) {
  json entry = model_entry();
  entry.erase("providerId");
  const auto r =
      resolve_catalog_model("gpt-x", " openai_api ", ExecutorIdentity{},
                            loader_of(sealed(document({entry}))), nullptr, nullptr, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->transport, "openai_api");
  EXPECT_TRUE(r->provider_id->is_null());
}

TEST(ResolveCatalogModel, Refusals) {
  bool loaded = false;
  const CatalogLoader counting = [&]() -> std::expected<base::js::JsValue, Refusal> {
    loaded = true;
    return sealed(document({model_entry()}));
  };
  const auto blank =
      resolve_catalog_model("   ", std::nullopt, ExecutorIdentity::codex_cli_native(), counting,
                            nullptr, nullptr, nullptr);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().code, "CANONICAL_ID_REQUIRED");
  EXPECT_FALSE(loaded);

  json staged_doc = document({model_entry()}, "staged");
  json tampered = document({model_entry()});
  base::js::JsValue tampered_value = sealed(tampered);
  tampered_value.get_if<JsObject>()
      ->get("catalogRevision")
      ->get_if<JsObject>()
      ->set("digest", std::string("sha256:00"));
  json spaced_catalog_id = model_entry();
  spaced_catalog_id["canonicalModelId"] = " gpt-x ";
  json gemini_model = model_entry();
  gemini_model["providerId"] = "google";
  json null_id = model_entry();
  null_id["transportIds"]["openai_cli"] = nullptr;
  json blank_id = model_entry();
  blank_id["transportIds"]["openai_cli"] = "  ";
  json no_ids = model_entry();
  no_ids.erase("transportIds");

  const json five = 5;
  const json zero = 0;
  const json empty = "";
  const json price = "price-8";
  struct Case {
    std::string name;
    std::string requested;
    std::optional<std::string> pinned;
    base::js::JsValue doc;
    const json* expected_revision;
    const json* expected_pricing;
    const json* expected_digest;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"pin differs in case", "gpt-x", "OPENAI_CLI", sealed(document({model_entry()})), nullptr,
       nullptr, nullptr, "EXECUTOR_TRANSPORT_MISMATCH",
       "pinned transport \"OPENAI_CLI\" is not the transport this executor speaks: adapter "
       "\"codex-cli\" speaks \"openai_cli\"; refusing to execute"},
      {"staged", "gpt-x", std::nullopt, sealed(staged_doc), nullptr, nullptr, nullptr,
       "CATALOG_REVISION_UNPUBLISHED",
       "model catalog envelope is unusable: catalogRevision rev-1 is \"staged\", not published"},
      {"not an object", "gpt-x", std::nullopt, base::js::JsValue(3.0), nullptr, nullptr, nullptr,
       "CATALOG_REVISION_UNPUBLISHED",
       "model catalog envelope is unusable: catalog is not an object"},
      {"tampered digest", "gpt-x", std::nullopt, tampered_value, nullptr, nullptr, nullptr,
       "CATALOG_DIGEST_MISMATCH", ""},
      {"expected revision number", "gpt-x", std::nullopt, sealed(document({model_entry()})), &five,
       nullptr, nullptr, "CATALOG_REVISION_MISMATCH",
       "catalog revision mismatch: caller expected 5, snapshot is rev-1"},
      {"expected digest", "gpt-x", std::nullopt, sealed(document({model_entry()})), nullptr,
       nullptr, &five, "CATALOG_DIGEST_MISMATCH", ""},
      {"pricing differs", "gpt-x", std::nullopt, sealed(document({model_entry()})), &zero, &price,
       &empty, "PRICING_REVISION_MISMATCH",
       "pricing revision mismatch: caller expected price-8, snapshot is price-7"},
      {"unknown model", "gpt-y", std::nullopt, sealed(document({1, model_entry()})), nullptr,
       nullptr, nullptr, "CANONICAL_MODEL_UNKNOWN",
       "canonical model \"gpt-y\" has no entry in catalog revision rev-1"},
      {"catalog id with spaces", "gpt-x", std::nullopt, sealed(document({spaced_catalog_id})),
       nullptr, nullptr, nullptr, "CANONICAL_MODEL_UNKNOWN", ""},
      {"provider mismatch", "gpt-x", std::nullopt, sealed(document({gemini_model})), nullptr,
       nullptr, nullptr, "EXECUTOR_PROVIDER_MISMATCH",
       "canonical model \"gpt-x\" belongs to provider \"google\", but this executor is provider "
       "\"gpt\" (adapter \"codex-cli\"); refusing to execute"},
      {"null id", "gpt-x", std::nullopt, sealed(document({null_id})), nullptr, nullptr, nullptr,
       "TRANSPORT_ID_NULL",
       "canonical model \"gpt-x\" has no verified id for transport \"openai_cli\"; it is declared "
       "unschedulable there"},
      {"blank id", "gpt-x", std::nullopt, sealed(document({blank_id})), nullptr, nullptr, nullptr,
       "TRANSPORT_ID_NULL", ""},
      {"no transport ids", "gpt-x", std::nullopt, sealed(document({no_ids})), nullptr, nullptr,
       nullptr, "TRANSPORT_NOT_DECLARED",
       "canonical model \"gpt-x\" declares no \"openai_cli\" transport; declared: (none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = resolve_catalog_model(
        c.requested, c.pinned, ExecutorIdentity::codex_cli_native(), loader_of(c.doc),
        c.expected_revision, c.expected_pricing, c.expected_digest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(ResolveCatalogModel, PricingWithoutSnapshotAndLoaderRefusal) {
  json doc = document({model_entry()});
  doc.erase("pricingRevision");
  const json price = "p";
  const auto r = resolve_catalog_model("gpt-x", std::nullopt, ExecutorIdentity::codex_cli_native(),
                                       loader_of(sealed(doc)), nullptr, &price, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "pricing revision mismatch: caller expected p, snapshot is null");
  EXPECT_EQ(r.error().details->dump(), R"({"actual":null,"expected":"p"})");

  const CatalogLoader failing = []() -> std::expected<base::js::JsValue, Refusal> {
    return std::unexpected(catalog_unreadable("/c.json", "No such file"));
  };
  const auto unreadable =
      resolve_catalog_model("gpt-x", std::nullopt, ExecutorIdentity::codex_cli_native(), failing,
                            nullptr, nullptr, nullptr);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, "CATALOG_UNREADABLE");
  EXPECT_EQ(unreadable.error().message,
            "Orrery model catalog unavailable at /c.json: No such file");
}

TEST(TransportTable, ArrayAndObjectForms) {
  const auto table = *OrderedJson::parse(R"(["a","b"])");
  EXPECT_EQ(*(*table_get(table, "1"))->get_if<std::string>(), "b");
  EXPECT_FALSE(table_get(table, "01").has_value());
  EXPECT_EQ(*table_get(table, "length"), nullptr);
  EXPECT_EQ(table_keys(table), (std::vector<std::string>{"0", "1"}));
  const auto obj = *OrderedJson::parse(R"({"b":1,"1":false})");
  EXPECT_EQ(table_keys(obj), (std::vector<std::string>{"1", "b"}));
  EXPECT_FALSE(table_get(obj, "c").has_value());

  json entry = model_entry();
  entry["transportIds"] = json::array({"x", "y"});
  const auto length =
      resolve_catalog_model("gpt-x", "length", ExecutorIdentity{},
                            loader_of(sealed(document({entry}))), nullptr, nullptr, nullptr);
  ASSERT_TRUE(length.has_value()) << length.error().message;
  EXPECT_EQ(length->requested_transport_id, "2");
  entry["transportIds"] = {{"k", false}, {"o", json::object()}};
  const auto falsy =
      resolve_catalog_model("gpt-x", "k", ExecutorIdentity{}, loader_of(sealed(document({entry}))),
                            nullptr, nullptr, nullptr);
  EXPECT_EQ(falsy->requested_transport_id, "false");
  const auto object =
      resolve_catalog_model("gpt-x", "o", ExecutorIdentity{}, loader_of(sealed(document({entry}))),
                            nullptr, nullptr, nullptr);
  EXPECT_EQ(object->requested_transport_id, "[object Object]");
}

TEST(VerifyCatalogEnvelope, Reasons) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"schema", [](json& d) { d["schemaVersion"] = "v0"; },
       "unsupported catalog schemaVersion \"v0\""},
      {"schema missing", [](json& d) { d.erase("schemaVersion"); },
       "unsupported catalog schemaVersion undefined"},
      {"revision missing", [](json& d) { d["catalogRevision"] = 1; }, "catalogRevision is missing"},
      {"approval", [](json& d) { d["catalogRevision"]["approvalMode"] = " "; },
       "catalogRevision.approvalMode is required"},
      {"created", [](json& d) { d["catalogRevision"]["createdAt"] = "2024-01-02 03:04:05Z"; },
       "catalogRevision.createdAt must be an ISO instant"},
      {"previous", [](json& d) { d["catalogRevision"].erase("previousRevisionId"); },
       "catalogRevision.previousRevisionId is required (null for the first)"},
      {"published at", [](json& d) { d["catalogRevision"]["publishedAt"] = nullptr; },
       "a published catalogRevision must carry an ISO publishedAt"},
      {"sources", [](json& d) { d["catalogRevision"]["sourceDigests"] = {" "}; },
       "a published catalogRevision must carry at least one non-empty sourceDigests entry"},
      {"collectors", [](json& d) { d["catalogRevision"]["collectorVersions"] = "c"; },
       "a published catalogRevision must carry at least one non-empty collectorVersions entry"},
      {"models", [](json& d) { d["catalogModels"] = json::object(); },
       "catalogModels must be an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = document({model_entry()});
    c.edit(doc);
    const base::js::JsValue value =
        doc["catalogRevision"].is_object() ? sealed(doc) : *OrderedJson::parse(doc.dump());
    const auto r = verify_catalog_envelope(value);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.reason);
  }
  const auto ok = verify_catalog_envelope(sealed(document(json::array())));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->revision_id, "rev-1");
}

TEST(ComputeCatalogDigest, StableUnderReorderAndDigestChange) {
  const auto a =
      *OrderedJson::parse(R"({"x":3.0,"catalogRevision":{"digest":"d1","r":1},"l":[1,2]})");
  const auto b =
      *OrderedJson::parse(R"({"l":[1,2],"catalogRevision":{"r":1,"digest":"d2"},"x":3})");
  const auto c = *OrderedJson::parse(R"({"l":[2,1],"catalogRevision":{"r":1},"x":3})");
  EXPECT_EQ(compute_catalog_digest(a), compute_catalog_digest(b));
  EXPECT_NE(compute_catalog_digest(a), compute_catalog_digest(c));
  EXPECT_EQ(compute_catalog_digest(a).size(), 7U + 64U);
  EXPECT_TRUE(compute_catalog_digest(a).starts_with("sha256:"));
}

TEST(EstimateFromPricing, Table) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string estimate;
  };
  const std::vector<Case> cases = {
      {"published rate", [](json&) {},
       R"({"currency":"USD","inputRate":3,"outputRate":15,"unit":"1M tokens"})"},
      {"status published", [](json& p) { p["status"] = "published"; }, "null"},
      {"negative", [](json& p) { p["inputRate"] = -1; }, "null"},
      {"string rate", [](json& p) { p["inputRate"] = "3"; }, "null"},
      {"lower currency", [](json& p) { p["currency"] = "usd"; }, "null"},
      {"four letters", [](json& p) { p["currency"] = "USDT"; }, "null"},
      {"empty source", [](json& p) { p["officialSource"] = ""; }, "null"},
      {"no unit", [](json& p) { p.erase("unit"); },
       R"({"currency":"USD","inputRate":3,"outputRate":15,"unit":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json pricing = model_entry()["pricing"];
    c.edit(pricing);
    const auto value = *OrderedJson::parse(pricing.dump());
    EXPECT_EQ(estimate_from_pricing(&value).dump(), c.estimate);
  }
  const auto neg_zero = *OrderedJson::parse(
      R"({"status":"published_rate","inputRate":-0,"outputRate":1,"currency":"EUR","officialSource":true})");
  EXPECT_EQ(estimate_from_pricing(&neg_zero)["inputRate"].dump(), "0");
}

TEST(IsoInstant, Table) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", true},       {"2024-01-02T03:04:05.123Z", true},
      {"2024-13-45T99:99:99Z", true},       {"2024-01-02T03:04:05.1Z", true},
      {"2024-01-02T03:04:05.1234Z", false}, {"2024-01-02 03:04:05Z", false},
      {"2024-01-02T03:04:05z", false},      {"2024-01-02T03:04:05+00:00", false},
      {"2024-01-02T03:04:05.Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::js::JsValue v(c.text);
    EXPECT_EQ(iso_instant(&v), c.ok);
  }
  const base::js::JsValue number(3.0);
  EXPECT_FALSE(iso_instant(&number));
}

TEST(ParseCatalogDocument, ReportsSyntaxErrors) {
  const auto bad = parse_catalog_document("/etc/c.json", "{\"a\":}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "Orrery model catalog unavailable at /etc/c.json: unexpected token at byte 5");
  const auto lossy = parse_catalog_document("/c", "\"\xFF\"");
  ASSERT_TRUE(lossy.has_value());
  EXPECT_EQ(*lossy->get_if<std::string>(), "\xEF\xBF\xBD");
  const auto reserved = parse_catalog_document("/c", "\"\xF4\x8F\xA0\x80\"");
  EXPECT_FALSE(reserved.has_value());
}

TEST(CatalogResolution, LoneSurrogateCheck) {
  CatalogResolution r;
  r.requested_transport_id = "m\xF4\x8F\xA0\x80";
  EXPECT_TRUE(r.holds_lone_surrogate());
  r.requested_transport_id = "m";
  r.pricing_rule = json{{"k\xF4\x8F\xA0\x80", 1}};
  EXPECT_TRUE(r.holds_lone_surrogate());
}

}  // namespace
}  // namespace orrery_protocol::receipt::catalog
