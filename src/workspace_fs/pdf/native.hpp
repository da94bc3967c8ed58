#pragma once
// The whole PDF call on a PDF engine: load, open, then metadata, text or render.

#include <expected>
#include <string_view>

#include "workspace_fs/ops.hpp"
#include "workspace_fs/pdf/engine.hpp"
#include "workspace_fs/pdf/pdf.hpp"

namespace workspace_fs::pdf::native {

// Runs one PDF call with `engine` (see read_pdf). Everything the engine made is released
// before returning.
[[nodiscard]] std::expected<PdfRead, PdfError> read(const WorkspaceFs& fs,
                                                    std::string_view path,
                                                    const PdfOptions& options,
                                                    const PdfEngine& engine);

}  // namespace workspace_fs::pdf::native
