#pragma once
// The document read operation: one DOCX, XLSX or PPTX file, or a plain ZIP archive, inside the
// workspace, described, paged through, listed or verified, answered as one JSON object.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/document/check.hpp"
#include "workspace_fs/document/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kActionMetadata = "metadata";
inline constexpr std::string_view kActionText = "text";
inline constexpr std::string_view kActionEntries = "entries";
inline constexpr std::string_view kActionVerify = "verify";

inline constexpr std::string_view kUnitDocx = "paragraph_or_table_row";
inline constexpr std::string_view kUnitRow = "row";
inline constexpr std::string_view kUnitSlide = "slide";

inline constexpr std::string_view kArgsInvalid =
    "invalid document action, part, start or explicit size limit";
// "document exceeds input limit <max_bytes>"
inline constexpr std::string_view kInputTooLarge = "document exceeds input limit {}";
inline constexpr std::string_view kLegacyOffice =
    "legacy binary Office file (.doc/.xls/.ppt) or a password-protected Office file; save it as "
    ".docx/.xlsx/.pptx without a password";
inline constexpr std::string_view kNotZip = "input is not a DOCX, XLSX, PPTX or ZIP file";
inline constexpr std::string_view kSourceChanged =
    "document source differs from the saved reference";
inline constexpr std::string_view kVerifyZip =
    "verify checks a DOCX, XLSX or PPTX file; a plain ZIP archive has nothing to open";
inline constexpr std::string_view kTextZip =
    "a plain ZIP archive has no document text; use action entries";
inline constexpr std::string_view kNoSuchSheet = "no such sheet in the workbook";

// The most media items a metadata answer lists.
inline constexpr std::size_t kMediaItems = 200;

// Options of one read; the defaults are those a tool call starts from.
struct DocumentOptions {
  std::string action{kActionMetadata};
  // 1-based sheet number of a workbook, used by text on XLSX when `sheet` is absent.
  std::uint64_t part = 1;
  std::optional<std::string> sheet;
  std::uint64_t start = 1;
  std::uint64_t max_units = 200;
  std::uint64_t max_chars = 20'000;
  std::uint64_t max_bytes = 20'971'520;
  // A source_content_id an earlier read returned; the file must still have it.
  std::optional<std::string> expected_source;
};

// Reads the document at workspace path `path` as `options` ask. The file is read once, at most
// max_bytes + 1 bytes, and never written. `render` configures the LibreOffice run of verify.
// Errors: args_invalid, the file errors of opening (converted), io, too_large,
// unsupported_format, invalid_document, content_changed, part_out_of_range and the errors of
// the container and format readers. Blocks the calling thread (verify: up to the render limit).
[[nodiscard]] std::expected<nlohmann::json, DocumentError> read_document(
    const WorkspaceFs& fs,
    std::string_view path,
    const DocumentOptions& options,
    const check::RenderSettings& render = {});

}  // namespace workspace_fs::document
