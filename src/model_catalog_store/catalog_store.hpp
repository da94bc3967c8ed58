#pragma once
// The reading side of the model catalog store: where the store lies, its revision records, the
// catalog document chosen for use (active, else last-known-good, else shipped) verified against
// its record, the adopted revision, and the files the upstream reader would read differently.
// Stateless: every call reads the files afresh, without a lock against the sync that writes them.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace model_catalog_store {

// The store files, shared with the catalog sync that writes them.
inline constexpr std::string_view kActiveRecordFile = "catalog-active.json";
inline constexpr std::string_view kActiveDocumentFile = "catalog-active-document.json";
inline constexpr std::string_view kLastKnownGoodRecordFile = "catalog-last-known-good.json";
inline constexpr std::string_view kLastKnownGoodDocumentFile =
    "catalog-last-known-good-document.json";
// The schema tag of a revision record and the trust sources it may name.
inline constexpr std::string_view kRevisionStoreSchema = "orrery.catalog-revision-store.v1";
inline constexpr std::string_view kTrustBootstrapRelease = "bootstrap_trusted_release";
inline constexpr std::string_view kTrustDetachedSignature = "detached_signature";
// Where the store lies: this variable, else this folder in HOME.
inline constexpr std::string_view kStoreDirVariable = "ORRERY_LOCAL_SHARE_STATE_DIR";
inline constexpr std::string_view kStoreHomeFolder = ".orrery";
// The longest revision id or digest held, in UTF-16 units.
inline constexpr std::size_t kCappedUnits = 200;

struct CatalogStorePaths {
  // The store directory from the environment; none without the variable or HOME.
  [[nodiscard]] static std::optional<std::filesystem::path> from_env();
  // The active record, active document, last-known-good record and document, in that order.
  [[nodiscard]] static std::array<std::filesystem::path, 4> files(
      const std::filesystem::path& dir);
};

// A revision record's fields.
struct RevisionRecord {
  std::string revision_id;
  std::string digest;
  std::optional<std::string> trust_source;
  friend bool operator==(const RevisionRecord&, const RevisionRecord&) = default;
};

// What the choosing operations read: the store directory and the shipped catalog document of
// the installed bundle (may be empty).
struct CatalogStore {
  std::filesystem::path dir;
  std::filesystem::path shipped_document;
};

enum class CatalogSourceKind : std::uint8_t { Shipped, Active, LastKnownGood };

// The catalog document chosen for use and the record it was verified against.
struct CatalogSource {
  std::filesystem::path path;
  CatalogSourceKind kind = CatalogSourceKind::Shipped;
  std::optional<std::string> revision_id;
  std::optional<std::string> digest;
  std::optional<std::string> trust_source;
  // Why the active revision was not used.
  std::optional<std::string> warning;
};

// The file's bytes (invalid UTF-8 replaced) read in JavaScript mode, keys in order; none when
// the file cannot be read or does not parse.
[[nodiscard]] std::optional<base::js::JsValue> read_json_file(const std::filesystem::path& path);

// A string value trimmed as JavaScript trims and cut to its first 200 UTF-16 units; none for an
// absent or non-string value or an empty trimmed text.
[[nodiscard]] std::optional<std::string> capped(const base::js::JsValue* value);

// The revision record at `path`, or none for a file that is absent, not a JSON object, of
// another schema, or without a revision id or digest.
[[nodiscard]] std::optional<RevisionRecord> read_revision_record(
    const std::filesystem::path& path);

// The active document when it matches the active record; else the last-known-good document
// when it matches its record; else the shipped document. Never fails.
[[nodiscard]] CatalogSource active_catalog_source(const CatalogStore& store);

// The active record with its revision id and digest trimmed again; none when either is empty.
// The document is not consulted.
[[nodiscard]] std::optional<RevisionRecord> adopted_catalog_revision(const CatalogStore& store);

// The first store file whose JSON text holds a character the upstream reader reads as a lone
// surrogate; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> store_file_read_differently(
    const std::filesystem::path& dir);

}  // namespace model_catalog_store
