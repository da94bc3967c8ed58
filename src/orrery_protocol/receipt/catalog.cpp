#include "orrery_protocol/receipt/catalog.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/js/utf8.hpp"
#include "base/sha256.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_protocol/receipt/js.hpp"

namespace orrery_protocol::receipt::catalog {
namespace {

namespace mirror = base::js;
using mirror::JsArray;
using mirror::JsObject;
using nlohmann::json;
using ordered_json::OrderedJson;

bool digit(char c) {
  return c >= '0' && c <= '9';
}

const std::string* string_of(const base::js::JsValue* v) {
  return v == nullptr ? nullptr : v->get_if<std::string>();
}

// A string member that is not empty after trimming.
bool filled_string(const base::js::JsValue* v) {
  const auto* s = string_of(v);
  return s != nullptr && !js::js_trim(*s).empty();
}

bool holds_filled_string(const base::js::JsValue* v) {
  const auto* items = v == nullptr ? nullptr : v->get_if<JsArray>();
  if (items == nullptr) {
    return false;
  }
  for (const auto& item : *items) {
    if (filled_string(&item)) {
      return true;
    }
  }
  return false;
}

bool usable_rate(const base::js::JsValue* v) {
  const double* d = v == nullptr ? nullptr : v->get_if<double>();
  return d != nullptr && std::isfinite(*d) && !(*d < 0);
}

bool holds_reserved(const json& v) {
  if (v.is_string()) {
    return base::js::reserved_for_lone_surrogate(v.get_ref<const std::string&>());
  }
  if (v.is_array()) {
    for (const auto& item : v) {
      if (holds_reserved(item)) {
        return true;
      }
    }
  }
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      if (base::js::reserved_for_lone_surrogate(key) || holds_reserved(member)) {
        return true;
      }
    }
  }
  return false;
}

// Whether a truthy expected pricing revision matches the snapshot's value.
bool pricing_matches(const json& expected, const base::js::JsValue* snapshot) {
  if (snapshot == nullptr) {
    return false;
  }
  if (expected.is_string()) {
    const auto* s = snapshot->get_if<std::string>();
    return s != nullptr && *s == expected.get_ref<const std::string&>();
  }
  if (expected.is_number()) {
    const auto* d = snapshot->get_if<double>();
    return d != nullptr && *d == expected.get<double>();
  }
  if (expected.is_boolean()) {
    const auto* b = snapshot->get_if<bool>();
    return b != nullptr && *b && expected.get<bool>();
  }
  return false;
}

Refusal transport_mismatch(std::string_view pinned, const providers::DerivedTransport& derived) {
  return Refusal::make(kExecutorTransportMismatch,
                       fmt::format("pinned transport \"{}\" is not the transport this executor "
                                   "speaks: adapter \"{}\" speaks \"{}\"; refusing to execute",
                                   pinned, derived.adapter_id, derived.catalog_transport_key))
      .with("pinnedCatalogTransportKey", pinned)
      .with("actualCatalogTransportKey", derived.catalog_transport_key)
      .with("adapterId", derived.adapter_id)
      .with("executorProviderId", derived.provider_id);
}

// The provider check of a resolved model against the executor's derived transport.
std::optional<Refusal> provider_problem(std::string_view requested,
                                        const base::js::JsValue& model,
                                        const providers::DerivedTransport& derived) {
  const base::js::JsValue* provider = model.prop("providerId");
  const bool has_provider = provider != nullptr && provider->truthy();
  const std::optional<std::string> provider_text =
      has_provider ? std::optional<std::string>(provider->to_js_string()) : std::nullopt;
  const providers::Plugin* executor_plugin =
      providers::orrery_ai_provider_plugin(derived.provider_id);
  bool ok = false;
  if (executor_plugin != nullptr) {
    const providers::Plugin* model_plugin =
        provider_text ? providers::orrery_ai_provider_plugin(*provider_text) : nullptr;
    ok = model_plugin != nullptr && model_plugin->id == executor_plugin->id;
    const auto vendor = providers::orrery_provider_vendor(derived.provider_id);
    if (!ok && vendor && provider != nullptr) {
      const auto* s = provider->get_if<std::string>();
      ok = (s != nullptr && *s == *vendor) ||
           providers::orrery_provider_vendor(provider->to_js_string()) == vendor;
    }
  }
  if (ok) {
    return std::nullopt;
  }
  return Refusal::make(kExecutorProviderMismatch,
                       fmt::format("canonical model \"{}\" belongs to provider \"{}\", but this "
                                   "executor is provider \"{}\" (adapter \"{}\"); refusing to "
                                   "execute",
                                   requested, provider_text.value_or("(none)"), derived.provider_id,
                                   derived.adapter_id))
      .with("catalogProviderId", has_provider ? OrderedJson::to_value(*provider) : json(nullptr))
      .with("executorProviderId", derived.provider_id)
      .with("adapterId", derived.adapter_id);
}

}  // namespace

json CatalogResolution::to_value() const {
  return json{{"requestedCanonicalModelId", requested_canonical_model_id},
              {"requestedTransportId", requested_transport_id},
              {"providerId", provider_id.get()},
              {"transport", transport},
              {"catalogTransportKey", catalog_transport_key},
              {"catalogRevision", catalog_revision},
              {"catalogRevisionDigest", catalog_revision_digest},
              {"pricingRevision", pricing_revision.get()},
              {"pricingRule", pricing_rule.get()},
              {"estimatedCost", estimated_cost.get()},
              {"acceptedReportedModelIds", accepted_reported_model_ids}};
}

bool CatalogResolution::holds_lone_surrogate() const {
  return holds_reserved(to_value());
}

bool iso_instant(const base::js::JsValue* value) {
  const auto* s = string_of(value);
  if (s == nullptr) {
    return false;
  }
  const std::string_view t = *s;
  static constexpr std::string_view kPattern = "DDDD-DD-DDTDD:DD:DD";
  if (t.size() < 20 || t.size() > 24 || t.size() == 21) {
    return false;
  }
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    if (kPattern[i] == 'D' ? !digit(t[i]) : t[i] != kPattern[i]) {
      return false;
    }
  }
  if (t.size() == 20) {
    return t[19] == 'Z';
  }
  if (t[19] != '.' || t.back() != 'Z') {
    return false;
  }
  for (std::size_t i = 20; i + 1 < t.size(); ++i) {
    if (!digit(t[i])) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> table_keys(const base::js::JsValue& table) {
  std::vector<std::string> keys;
  if (const auto* items = table.get_if<JsArray>()) {
    for (std::size_t i = 0; i < items->size(); ++i) {
      keys.push_back(std::to_string(i));
    }
  } else if (const auto* object = table.get_if<JsObject>()) {
    for (const auto& entry : object->entries) {
      keys.push_back(entry.key);
    }
  }
  return keys;
}

std::optional<const base::js::JsValue*> table_get(const base::js::JsValue& table,
                                                  std::string_view key) {
  if (const auto* object = table.get_if<JsObject>()) {
    if (const base::js::JsValue* v = object->get(key)) {
      return v;
    }
    return std::nullopt;
  }
  if (const auto* items = table.get_if<JsArray>()) {
    if (key == "length") {
      return static_cast<const base::js::JsValue*>(nullptr);
    }
    const auto index = mirror::array_index(key);
    if (index && *index < items->size()) {
      return &(*items)[*index];
    }
  }
  return std::nullopt;
}

json estimate_from_pricing(const base::js::JsValue* pricing) {
  if (pricing == nullptr || !pricing->is<JsObject>()) {
    return nullptr;
  }
  const auto* status = string_of(pricing->prop("status"));
  if (status == nullptr || *status != "published_rate") {
    return nullptr;
  }
  const base::js::JsValue* input = pricing->prop("inputRate");
  const base::js::JsValue* output = pricing->prop("outputRate");
  if (!usable_rate(input) || !usable_rate(output)) {
    return nullptr;
  }
  const auto* currency = string_of(pricing->prop("currency"));
  if (currency == nullptr || currency->size() != 3 ||
      !std::all_of(currency->begin(), currency->end(),
                   [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return nullptr;
  }
  const base::js::JsValue* source = pricing->prop("officialSource");
  if (source == nullptr || !source->truthy()) {
    return nullptr;
  }
  const base::js::JsValue* unit = pricing->prop("unit");
  return json{
      {"currency", *currency},
      {"unit", unit != nullptr && unit->truthy() ? OrderedJson::to_value(*unit) : json(nullptr)},
      {"inputRate", OrderedJson::to_value(*input)},
      {"outputRate", OrderedJson::to_value(*output)}};
}

std::string compute_catalog_digest(const base::js::JsValue& document) {
  base::js::JsValue copy = document;
  if (auto* object = copy.get_if<JsObject>()) {
    if (base::js::JsValue* revision = object->get("catalogRevision")) {
      if (auto* record = revision->get_if<JsObject>()) {
        record->remove("digest");
      }
    }
  }
  std::string text;
  OrderedJson::write_json(copy, text, true);
  return "sha256:" + base::sha256_hex(text);
}

std::expected<VerifiedRevision, std::string> verify_catalog_envelope(
    const base::js::JsValue& document) {
  if (!document.is<JsObject>()) {
    return std::unexpected(std::string("catalog is not an object"));
  }
  const base::js::JsValue* schema = document.prop("schemaVersion");
  if (const auto* s = string_of(schema); s == nullptr || *s != kCatalogSchemaVersion) {
    std::string shown = "undefined";
    if (schema != nullptr) {
      shown.clear();
      OrderedJson::write_json(*schema, shown, false);
    }
    return std::unexpected("unsupported catalog schemaVersion " + shown);
  }
  const base::js::JsValue* revision = document.prop("catalogRevision");
  if (revision == nullptr || !revision->is<JsObject>()) {
    return std::unexpected(std::string("catalogRevision is missing"));
  }
  for (std::string_view key : {"revisionId", "status", "digest", "approvalMode"}) {
    if (!filled_string(revision->prop(key))) {
      return std::unexpected(fmt::format("catalogRevision.{} is required", key));
    }
  }
  for (std::string_view key : {"createdAt", "verifiedAt"}) {
    if (!iso_instant(revision->prop(key))) {
      return std::unexpected(fmt::format("catalogRevision.{} must be an ISO instant", key));
    }
  }
  if (revision->prop("previousRevisionId") == nullptr) {
    return std::unexpected(
        std::string("catalogRevision.previousRevisionId is required (null for the first)"));
  }
  const std::string& id = *string_of(revision->prop("revisionId"));
  const std::string& status = *string_of(revision->prop("status"));
  const std::string& digest = *string_of(revision->prop("digest"));
  if (status != "published") {
    return std::unexpected(fmt::format("catalogRevision {} is \"{}\", not published", id, status));
  }
  if (!iso_instant(revision->prop("publishedAt"))) {
    return std::unexpected(
        std::string("a published catalogRevision must carry an ISO publishedAt"));
  }
  if (!holds_filled_string(revision->prop("sourceDigests"))) {
    return std::unexpected(std::string(
        "a published catalogRevision must carry at least one non-empty sourceDigests entry"));
  }
  if (!holds_filled_string(revision->prop("collectorVersions"))) {
    return std::unexpected(std::string(
        "a published catalogRevision must carry at least one non-empty collectorVersions entry"));
  }
  const std::string computed = compute_catalog_digest(document);
  if (computed != digest) {
    return std::unexpected(
        fmt::format("catalogRevision digest mismatch (expected {}, found {})", computed, digest));
  }
  const base::js::JsValue* models = document.prop("catalogModels");
  if (models == nullptr || !models->is<JsArray>()) {
    return std::unexpected(std::string("catalogModels must be an array"));
  }
  return VerifiedRevision{id, digest};
}

Refusal catalog_unreadable(std::string_view path, std::string_view reason) {
  return Refusal::make(kCatalogUnreadable,
                       fmt::format("Orrery model catalog unavailable at {}: {}", path, reason));
}

std::expected<base::js::JsValue, Refusal> parse_catalog_document(std::string_view path,
                                                                 std::string_view bytes) {
  auto doc = OrderedJson::parse_js(base::utf8_lossy::decode(bytes));
  if (!doc) {
    return std::unexpected(catalog_unreadable(path, doc.error().display()));
  }
  return std::move(*doc);
}

std::expected<CatalogResolution, Refusal> resolve_catalog_model(
    std::string_view requested_text,
    const std::optional<std::string>& pinned_transport_key,
    const providers::ExecutorIdentity& executor,
    const CatalogLoader& loader,
    const json* expected_revision,
    const json* expected_pricing_revision,
    const json* expected_digest) {
  const std::string requested(js::js_trim(requested_text));
  if (requested.empty()) {
    return std::unexpected(Refusal::make(kCanonicalIdRequired, "a canonical model id is required"));
  }
  const std::string pinned(pinned_transport_key ? js::js_trim(*pinned_transport_key) : "");
  const bool has_adapter = executor.adapter_id && !js::js_trim(*executor.adapter_id).empty();
  const bool has_provider = executor.provider_id && !js::js_trim(*executor.provider_id).empty();
  std::optional<providers::DerivedTransport> derived;
  if (has_adapter || has_provider || pinned.empty()) {
    auto d = providers::catalog_transport_key_for(executor);
    if (!d) {
      return std::unexpected(std::move(d.error()));
    }
    if (!pinned.empty() && pinned != d->catalog_transport_key) {
      return std::unexpected(transport_mismatch(pinned, *d));
    }
    derived = std::move(*d);
  }
  const std::string key = pinned.empty() ? derived->catalog_transport_key : pinned;

  auto loaded = loader();
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  const base::js::JsValue& document = *loaded;
  auto verified = verify_catalog_envelope(document);
  if (!verified) {
    const bool digest = verified.error().find("digest mismatch") != std::string::npos;
    return std::unexpected(
        Refusal::make(digest ? kCatalogDigestMismatch : kCatalogRevisionUnpublished,
                      "model catalog envelope is unusable: " + verified.error()));
  }
  if (js::truthy(expected_digest) &&
      !(expected_digest->is_string() && expected_digest->get<std::string>() == verified->digest)) {
    return std::unexpected(
        Refusal::make(kCatalogDigestMismatch,
                      fmt::format("catalog digest mismatch: caller requires {}, snapshot is {}",
                                  js::js_string(expected_digest), verified->digest))
            .with("expected", *expected_digest)
            .with("actual", verified->digest));
  }
  if (js::truthy(expected_revision) &&
      !(expected_revision->is_string() &&
        expected_revision->get<std::string>() == verified->revision_id)) {
    return std::unexpected(
        Refusal::make(kCatalogRevisionMismatch,
                      fmt::format("catalog revision mismatch: caller expected {}, snapshot is {}",
                                  js::js_string(expected_revision), verified->revision_id))
            .with("expected", *expected_revision)
            .with("actual", verified->revision_id));
  }
  const base::js::JsValue* pricing_revision = nullptr;
  if (const base::js::JsValue* record = document.prop("pricingRevision");
      record != nullptr && record->is<JsObject>()) {
    const base::js::JsValue* id = record->prop("pricingRevisionId");
    if (id != nullptr && id->truthy()) {
      pricing_revision = id;
    }
  }
  if (js::truthy(expected_pricing_revision) &&
      !pricing_matches(*expected_pricing_revision, pricing_revision)) {
    return std::unexpected(
        Refusal::make(kPricingRevisionMismatch,
                      fmt::format("pricing revision mismatch: caller expected {}, snapshot is {}",
                                  js::js_string(expected_pricing_revision),
                                  pricing_revision ? pricing_revision->to_js_string() : "null"))
            .with("expected", *expected_pricing_revision)
            .with("actual",
                  pricing_revision ? OrderedJson::to_value(*pricing_revision) : json(nullptr)));
  }
  const base::js::JsValue* model = nullptr;
  for (const auto& entry : *document.prop("catalogModels")->get_if<JsArray>()) {
    const auto* id = string_of(entry.prop("canonicalModelId"));
    if (entry.is<JsObject>() && id != nullptr && *id == requested) {
      model = &entry;
      break;
    }
  }
  if (model == nullptr) {
    return std::unexpected(Refusal::make(
        kCanonicalModelUnknown, fmt::format("canonical model \"{}\" has no entry in catalog "
                                            "revision {}",
                                            requested, verified->revision_id)));
  }
  if (derived) {
    if (auto refusal = provider_problem(requested, *model, *derived)) {
      return std::unexpected(std::move(*refusal));
    }
  }
  const base::js::JsValue* ids = model->prop("transportIds");
  const base::js::JsValue empty_table{JsObject()};
  const base::js::JsValue& table =
      ids != nullptr && (ids->is<JsArray>() || ids->is<JsObject>()) ? *ids : empty_table;
  const auto entry = table_get(table, key);
  if (!entry) {
    const auto keys = table_keys(table);
    return std::unexpected(Refusal::make(
        kTransportNotDeclared,
        fmt::format(
            "canonical model \"{}\" declares no \"{}\" transport; declared: {}", requested, key,
            keys.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(keys, ", ")))));
  }
  std::string transport_id;
  if (*entry == nullptr) {
    transport_id = std::to_string(table.get_if<JsArray>()->size());
  } else if (!(*entry)->is<std::nullptr_t>()) {
    transport_id = (*entry)->to_js_string();
  }
  if (js::js_trim(transport_id).empty()) {
    return std::unexpected(Refusal::make(
        kTransportIdNull,
        fmt::format("canonical model \"{}\" has no verified id for transport \"{}\"; it is "
                    "declared unschedulable there",
                    requested, key)));
  }
  CatalogResolution out;
  out.requested_canonical_model_id = requested;
  out.requested_transport_id = std::move(transport_id);
  const base::js::JsValue* provider = model->prop("providerId");
  if (provider != nullptr && provider->truthy()) {
    out.provider_id = OrderedJson::to_value(*provider);
  } else if (derived) {
    out.provider_id = json(derived->provider_id);
  }
  out.transport = derived ? derived->transport : key;
  out.catalog_transport_key = key;
  out.catalog_revision = verified->revision_id;
  out.catalog_revision_digest = verified->digest;
  if (pricing_revision != nullptr) {
    out.pricing_revision = OrderedJson::to_value(*pricing_revision);
  }
  const base::js::JsValue* pricing = model->prop("pricing");
  if (pricing != nullptr && (pricing->is<JsArray>() || pricing->is<JsObject>())) {
    out.pricing_rule = OrderedJson::to_value(*pricing);
    out.estimated_cost = estimate_from_pricing(pricing);
  }
  return out;
}

}  // namespace orrery_protocol::receipt::catalog
