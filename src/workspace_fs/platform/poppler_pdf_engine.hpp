#pragma once
// The PDF engine on Linux: poppler opens, reads and draws PDF documents.

#include "workspace_fs/pdf/engine.hpp"

namespace workspace_fs::platform {

// PdfEngine over poppler. Immutable; documents it opens are used by one thread each.
class PopplerPdfEngine final : public pdf::PdfEngine {
public:
  // PdfEngine
  [[nodiscard]] std::unique_ptr<pdf::PdfDocument> open(std::string_view bytes) const override;
};

// The shared engine of this platform.
[[nodiscard]] const pdf::PdfEngine& poppler_pdf_engine();

}  // namespace workspace_fs::platform
