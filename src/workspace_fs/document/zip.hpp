#pragma once
// A ZIP reader over an archive already held whole in memory: the central directory is parsed
// in place and single entries are inflated on demand under a byte limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/document/error.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kZipEndNotFound = "ZIP end record not found";
inline constexpr std::string_view kZipTruncated = "truncated ZIP structure";
inline constexpr std::string_view kZip64NotRead = "ZIP64 archives are not read";
inline constexpr std::string_view kZipEntryDamaged = "ZIP directory entry is damaged";
inline constexpr std::string_view kZipEncrypted = "the archive is encrypted";
inline constexpr std::string_view kZipDirectoryDamaged = "ZIP directory is damaged";
inline constexpr std::string_view kZipLocalDamaged = "ZIP local entry is damaged";
inline constexpr std::string_view kZipDataTruncated = "ZIP entry data is truncated";
// "ZIP compression method <method> is not read"
inline constexpr std::string_view kZipMethodNotRead = "ZIP compression method {} is not read";
// "ZIP entry does not inflate: <decoder message>"
inline constexpr std::string_view kZipNoInflate = "ZIP entry does not inflate: {}";
// "part <name> is missing"
inline constexpr std::string_view kPartMissing = "part {} is missing";
// "part <name> exceeds <limit> bytes inflated"
inline constexpr std::string_view kPartTooLarge = "part {} exceeds {} bytes inflated";

// The most bytes one package part may inflate to.
inline constexpr std::uint64_t kPartLimit = 134'217'728;

// One central-directory record.
struct Entry {
  // Stored name read as UTF-8 (invalid sequences replaced by U+FFFD), backslashes made '/'.
  std::string name;
  std::uint32_t compressed_bytes = 0;
  // Uncompressed size as recorded; informative only, never trusted when inflating.
  std::uint32_t bytes = 0;
  // Offset of the entry's local header in the archive.
  std::uint32_t offset = 0;
  std::uint16_t method = 0;
};

// An opened archive. Borrows the archive bytes, which must outlive it; immutable once opened,
// so it may be read from several threads.
class Zip {
public:
  // Parses the central directory of `archive`. Errors: invalid_document (no end record,
  // truncated or damaged directory), unsupported_format (ZIP64), document_locked (any entry
  // encrypted). Nothing partial is returned.
  [[nodiscard]] static std::expected<Zip, DocumentError> open(std::string_view archive);
  // The archive is borrowed, so a temporary string cannot be opened.
  static std::expected<Zip, DocumentError> open(std::string&& archive) = delete;

  // Entries in central-directory order; duplicate names are kept.
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // First entry named `name` once the leading slashes of `name` are dropped, or nullptr.
  [[nodiscard]] const Entry* find(std::string_view name) const;

  // Inflated bytes of the named part (leading slashes ignored), at most kPartLimit bytes.
  // Errors: invalid_document "part <name> is missing" and those of read().
  [[nodiscard]] std::expected<std::string, DocumentError> part(std::string_view name) const;

  // Inflated bytes of `entry`, at most `limit`; more gives too_large. Errors of inflate().
  [[nodiscard]] std::expected<std::string, DocumentError> read(const Entry& entry,
                                                               std::uint64_t limit) const;

  // At most `cap` inflated bytes of `entry`, without judging the size. Errors:
  // invalid_document (damaged local header, truncated data, bad DEFLATE stream),
  // unsupported_format (a method other than stored or DEFLATE).
  [[nodiscard]] std::expected<std::string, DocumentError> inflate(const Entry& entry,
                                                                  std::uint64_t cap) const;

private:
  Zip(std::string_view archive, std::vector<Entry> entries)
      : archive_(archive), entries_(std::move(entries)) {}

  std::string_view archive_;
  std::vector<Entry> entries_;
};

// `name` without its leading '/' characters.
[[nodiscard]] std::string_view drop_leading_slashes(std::string_view name);

}  // namespace workspace_fs::document
