#pragma once
// The one error record of the document readers (Office packages, workbooks, ZIP archives),
// with its stable codes; workspace file errors convert into it keeping their own code.

#include <string>
#include <string_view>

#include "workspace_fs/error.hpp"

namespace workspace_fs::document {

// Failure classes of the document readers. The file-error codes come first, in the order of
// the workspace file layer, so a converted file error keeps its code.
enum class DocumentErrorCode {
  PathEscape,
  NotFound,
  NotADirectory,
  NotAFile,
  InvalidPath,
  Io,
  TooLarge,
  InvalidImage,
  ArgsInvalid,
  ContentChanged,
  InvalidDocument,
  UnsupportedFormat,
  DocumentLocked,
  PartOutOfRange,
};

// Stable snake-case code text of a document error code ("invalid_document", ...).
[[nodiscard]] std::string_view document_error_code_text(DocumentErrorCode code);

// A refusal of a document read. `message` is the one sentence for the caller; `detail` keeps
// a lower component's own text where one was mapped. Reads never change anything, so
// `changed` stays false.
struct DocumentError {
  DocumentErrorCode code;
  std::string message;
  std::string detail;
  bool changed = false;

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return document_error_code_text(code); }
};

// Builds a document error from its code and message.
[[nodiscard]] DocumentError make_document_error(DocumentErrorCode code, std::string message);

// An `invalid_document` error with the given message.
[[nodiscard]] DocumentError invalid(std::string message);

// A workspace file error as a document error: the same code, the file error's display text
// ("<message> (<path>)" when it names a path) as message.
[[nodiscard]] DocumentError from_fs_error(const FsError& error);

}  // namespace workspace_fs::document
