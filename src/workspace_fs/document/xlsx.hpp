#pragma once
// Spreadsheet reading: the sheets of a workbook with their used range, and the rows of one
// sheet as text cells (cached values, shared strings resolved, dates as ISO texts).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/document/error.hpp"
#include "workspace_fs/document/window.hpp"
#include "workspace_fs/document/zip.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";
inline constexpr std::string_view kSharedStringsPart = "xl/sharedStrings.xml";
inline constexpr std::string_view kStylesPart = "xl/styles.xml";

// What one call needs of a workbook; read-only once opened.
struct Workbook {
  // (sheet name, part path) in workbook order; the path is empty when the sheet names no
  // known relationship.
  std::vector<std::pair<std::string, std::string>> sheets;
  std::vector<std::string> shared_strings;
  // One entry per cell format: whether it shows a date or time.
  std::vector<bool> date_styles;
  // The 1904 date system instead of the 1900 one.
  bool date1904 = false;

  // Reads the workbook's relationships, sheet list, shared strings and cell formats. Errors:
  // a missing xl/workbook.xml ("part <name> is missing") and those of Zip::read and walk.
  [[nodiscard]] static std::expected<Workbook, DocumentError> open(const Zip& zip);

  // Streams the sheet part `part` to its end and offers each row with kept cells to `window`,
  // numbered by its row number. Errors: a missing part and those of Zip::part and walk.
  [[nodiscard]] std::expected<void, DocumentError> rows(const Zip& zip,
                                                        std::string_view part,
                                                        Window& window) const;
};

// The used range written in the sheet part's dimension element within its first 65,536
// inflated bytes, or nothing; never fails.
[[nodiscard]] std::optional<std::string> sheet_dimension(const Zip& zip, std::string_view part);

// The sheet listing of a workbook: one {dimension, name, part} object per sheet, part counted
// from 1, dimension a text or null.
[[nodiscard]] nlohmann::json sheet_listing(const Zip& zip, const Workbook& workbook);

// The date ("YYYY-MM-DD"), time ("hh:mm:ss") or both that serial number `text` stands for in
// the 1900 or 1904 date system; nothing when it is not a number in range.
[[nodiscard]] std::optional<std::string> serial_date(std::string_view text, bool date1904);

// Whether a number format code shows a date or a time.
[[nodiscard]] bool date_code(std::string_view format_code);

}  // namespace workspace_fs::document
