#include "workspace_fs/document/error.hpp"

#include <array>
#include <utility>

namespace workspace_fs::document {

namespace {

constexpr std::array<std::string_view, 14> kCodeTexts = {
    "path_escape",     "not_found",         "not_a_directory",
    "not_a_file",      "invalid_path",      "io",
    "too_large",       "invalid_image",     "args_invalid",
    "content_changed", "invalid_document",  "unsupported_format",
    "document_locked", "part_out_of_range",
};

}  // namespace

std::string_view document_error_code_text(DocumentErrorCode code) {
  return kCodeTexts.at(static_cast<std::size_t>(code));
}

DocumentError make_document_error(DocumentErrorCode code, std::string message) {
  return DocumentError{code, std::move(message), {}, false};
}

DocumentError invalid(std::string message) {
  return make_document_error(DocumentErrorCode::InvalidDocument, std::move(message));
}

DocumentError from_fs_error(const FsError& error) {
  // The file-error codes lead the document codes in the same order.
  DocumentError out =
      make_document_error(static_cast<DocumentErrorCode>(error.code), error.display());
  out.changed = error.changed;
  return out;
}

}  // namespace workspace_fs::document
