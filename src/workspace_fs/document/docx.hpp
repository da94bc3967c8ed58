#pragma once
// Text units of a word-processing document: the paragraphs and top-level table rows of
// word/document.xml, in document order.

#include <expected>
#include <string_view>

#include "workspace_fs/document/error.hpp"
#include "workspace_fs/document/window.hpp"
#include "workspace_fs/document/zip.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kDocumentPart = "word/document.xml";

// Reads word/document.xml of `zip` and places every paragraph and table-row unit into
// `window` (counting each in its total first). Only the main part is read; the fallback copy
// of alternate content is skipped. Errors: those of Zip::part and walk.
[[nodiscard]] std::expected<void, DocumentError> docx_units(const Zip& zip, Window& window);

}  // namespace workspace_fs::document
