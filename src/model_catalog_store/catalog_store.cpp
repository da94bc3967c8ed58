#include "model_catalog_store/catalog_store.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "orrery_protocol/receipt/catalog.hpp"
#include "orrery_protocol/receipt/js.hpp"
#include "orrery_protocol/receipt/ordered_json.hpp"

namespace model_catalog_store {
namespace {

using base::js::JsObject;
using base::js::JsValue;
using orrery_protocol::receipt::ordered_json::OrderedJson;
namespace rjs = orrery_protocol::receipt::js;

// The file's bytes decoded with U+FFFD for invalid sequences; none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    return std::nullopt;
  }
  return base::utf8_lossy::decode(bytes);
}

std::optional<JsValue> read_object(const std::filesystem::path& path) {
  auto value = read_json_file(path);
  if (!value || !value->is<JsObject>()) {
    return std::nullopt;
  }
  return value;
}

// The document's `catalogRevision.revisionId` when it is a string.
const std::string* document_revision_id(const JsValue& document) {
  const JsValue* revision = OrderedJson::get(document, "catalogRevision");
  const JsValue* id = revision == nullptr ? nullptr : OrderedJson::get(*revision, "revisionId");
  return id == nullptr ? nullptr : id->get_if<std::string>();
}

// True when the document's digest and revision id are the record's.
bool document_matches(const JsValue& document,
                      const RevisionRecord& record,
                      const std::string& computed_digest) {
  const std::string* id = document_revision_id(document);
  return computed_digest == record.digest && id != nullptr && *id == record.revision_id;
}

CatalogSource source_of(const std::filesystem::path& path,
                        CatalogSourceKind kind,
                        const RevisionRecord& record,
                        std::optional<std::string> warning) {
  return CatalogSource{.path = path,
                       .kind = kind,
                       .revision_id = record.revision_id,
                       .digest = record.digest,
                       .trust_source = record.trust_source,
                       .warning = std::move(warning)};
}

}  // namespace

std::optional<std::filesystem::path> CatalogStorePaths::from_env() {
  const char* dir = std::getenv(std::string(kStoreDirVariable).c_str());
  if (dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir);
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / kStoreHomeFolder;
  }
  return std::nullopt;
}

std::array<std::filesystem::path, 4> CatalogStorePaths::files(const std::filesystem::path& dir) {
  return {dir / kActiveRecordFile, dir / kActiveDocumentFile, dir / kLastKnownGoodRecordFile,
          dir / kLastKnownGoodDocumentFile};
}

std::optional<JsValue> read_json_file(const std::filesystem::path& path) {
  const auto text = read_text(path);
  if (!text) {
    return std::nullopt;
  }
  auto value = OrderedJson::parse_js(*text);
  if (!value) {
    return std::nullopt;
  }
  return std::move(*value);
}

std::optional<std::string> capped(const JsValue* value) {
  const std::string* text = value == nullptr ? nullptr : value->get_if<std::string>();
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string_view trimmed = rjs::js_trim(*text);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return base::js::js_prefix(trimmed, kCappedUnits);
}

std::optional<RevisionRecord> read_revision_record(const std::filesystem::path& path) {
  const auto value = read_object(path);
  if (!value) {
    return std::nullopt;
  }
  const JsValue* schema = OrderedJson::get(*value, "schema");
  const std::string* schema_text = schema == nullptr ? nullptr : schema->get_if<std::string>();
  if (schema_text == nullptr || *schema_text != kRevisionStoreSchema) {
    return std::nullopt;
  }
  auto revision_id = capped(OrderedJson::get(*value, "revisionId"));
  auto digest = capped(OrderedJson::get(*value, "digest"));
  if (!revision_id || !digest) {
    return std::nullopt;
  }
  RevisionRecord record{.revision_id = std::move(*revision_id), .digest = std::move(*digest)};
  const JsValue* trust = OrderedJson::get(*value, "trustSource");
  const std::string* trust_text = trust == nullptr ? nullptr : trust->get_if<std::string>();
  if (trust_text != nullptr &&
      (*trust_text == kTrustBootstrapRelease || *trust_text == kTrustDetachedSignature)) {
    record.trust_source = *trust_text;
  }
  return record;
}

CatalogSource active_catalog_source(const CatalogStore& store) {
  const auto files = CatalogStorePaths::files(store.dir);
  const CatalogSource shipped{.path = store.shipped_document};
  const auto active = read_revision_record(files[0]);
  if (!active) {
    return shipped;
  }
  std::string warning;
  if (const auto document = read_object(files[1]); !document) {
    warning = fmt::format("active revision {} has no persisted document", active->revision_id);
  } else {
    const std::string computed = orrery_protocol::receipt::catalog::compute_catalog_digest(*document);
    if (document_matches(*document, *active, computed)) {
      return source_of(files[1], CatalogSourceKind::Active, *active, std::nullopt);
    }
    warning = fmt::format("the persisted catalog document does not match active revision {} ({})",
                          active->revision_id, computed);
  }
  const auto good = read_revision_record(files[2]);
  const auto good_document = read_object(files[3]);
  if (good && good_document &&
      document_matches(*good_document, *good,
                       orrery_protocol::receipt::catalog::compute_catalog_digest(*good_document))) {
    return source_of(files[3], CatalogSourceKind::LastKnownGood, *good, std::move(warning));
  }
  CatalogSource fallback = shipped;
  fallback.warning = std::move(warning);
  return fallback;
}

std::optional<RevisionRecord> adopted_catalog_revision(const CatalogStore& store) {
  auto record = read_revision_record(CatalogStorePaths::files(store.dir)[0]);
  if (!record) {
    return std::nullopt;
  }
  // The 200-unit cut can leave white space at the end.
  record->revision_id = std::string(rjs::js_trim(record->revision_id));
  record->digest = std::string(rjs::js_trim(record->digest));
  if (record->revision_id.empty() || record->digest.empty()) {
    return std::nullopt;
  }
  return record;
}

std::optional<std::filesystem::path> store_file_read_differently(
    const std::filesystem::path& dir) {
  for (const auto& file : CatalogStorePaths::files(dir)) {
    const auto text = read_text(file);
    if (text && OrderedJson::holds_reserved_character(*text)) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace model_catalog_store
