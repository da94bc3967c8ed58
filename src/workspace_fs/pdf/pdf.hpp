#pragma once
// PDF reading for the file tools: document facts, the text of a window of pages within a
// character budget, or one page rendered as PNG, each tied to the file's content identity.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs::pdf {

class PdfEngine;

inline constexpr std::string_view kActionMetadata = "metadata";
inline constexpr std::string_view kActionText = "text";
inline constexpr std::string_view kActionRender = "render";
inline constexpr std::string_view kOneBased = "one_based";
inline constexpr std::string_view kMimePng = "image/png";

inline constexpr std::string_view kArgsInvalid = "invalid PDF action, page or explicit size limit";
inline constexpr std::string_view kInputTooLarge = "PDF exceeds input limit {}";
inline constexpr std::string_view kNotPdf = "input is not a PDF";
inline constexpr std::string_view kSourceChanged =
    "PDF source differs from the saved page reference";
inline constexpr std::string_view kCannotParse = "PDFKit could not parse document";
inline constexpr std::string_view kLocked = "PDF is encrypted and locked; no password/OCR attempt";
inline constexpr std::string_view kNoPages = "PDF has no readable pages";
inline constexpr std::string_view kRangeOutside = "text range outside document";
inline constexpr std::string_view kPageOutside = "page {} outside 1..{}";
inline constexpr std::string_view kCannotReadPage = "PDFKit cannot read page {}";
inline constexpr std::string_view kNoRenderRef = "PDF page has no native rendering reference";
inline constexpr std::string_view kBadDimensions = "invalid page dimensions";
inline constexpr std::string_view kRenderTooLarge = "page render {}x{} exceeds max_pixels {}";
inline constexpr std::string_view kCannotDraw = "PDF page could not be drawn: {}";

// What one call asks for; the defaults are those a tool call starts from. Accepted ranges:
// page and start_page at least 1, max_pages 1..100, max_chars 1..1,000,000, render_width
// 1..4096, max_pixels 1..16,000,000, max_output_bytes 1..16 MiB, end_page absent or at least
// 1, max_bytes 1..64 MiB.
struct PdfOptions {
  // "metadata", "text" or "render".
  std::string action{kActionMetadata};
  std::uint64_t page = 1;
  std::uint64_t start_page = 1;
  std::uint64_t max_pages = 10;
  std::uint64_t max_chars = 20'000;
  std::uint64_t render_width = 1'000;
  std::uint64_t max_pixels = 4'000'000;
  std::uint64_t max_output_bytes = 8'388'608;
  // Last page of the text window; absent: the last page.
  std::optional<std::uint64_t> end_page;
  std::uint64_t max_bytes = 20'971'520;
  std::optional<std::string> expected_source;
};

// Failure classes of the PDF reader; the file-error codes come first, in the order of the
// workspace file layer, so a converted file error keeps its code.
enum class PdfErrorCode {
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
  InvalidPdf,
  PdfLocked,
  PageOutOfRange,
  OutputLimit,
};

// Stable code text of a PDF error code.
[[nodiscard]] std::string_view pdf_error_code_text(PdfErrorCode code);

// A refused PDF call; nothing partial accompanies it.
struct PdfError {
  PdfErrorCode code;
  std::string message;
  std::string detail;
  bool changed = false;

  // The stable code text of `code`.
  [[nodiscard]] std::string_view code_text() const { return pdf_error_code_text(code); }
};

// Builds a PDF error from its code and message.
[[nodiscard]] PdfError make_pdf_error(PdfErrorCode code, std::string message);

// A workspace file error with its own code and its display text as message.
[[nodiscard]] PdfError from_fs_error(const FsError& error);

// A successful call: the report, and for render the PNG bytes.
class PdfRead {
public:
  PdfRead();
  ~PdfRead();
  PdfRead(PdfRead&&) noexcept;
  PdfRead& operator=(PdfRead&&) noexcept;

  // The report object (keys written in ascending order).
  [[nodiscard]] nlohmann::json& report() { return *report_; }
  [[nodiscard]] const nlohmann::json& report() const { return *report_; }
  // The PNG of a render; absent for metadata and text.
  std::optional<std::string> image;

private:
  std::unique_ptr<nlohmann::json> report_;
};

// The file bytes of a call with their content identity.
struct Loaded {
  std::string bytes;
  std::string source_content_id;
};

// Validates `options`, reads at most max_bytes + 1 bytes of `path` and checks the PDF marker
// and the expected source. Errors: args_invalid (before the file is touched), file errors,
// io, too_large, invalid_pdf, content_changed.
[[nodiscard]] std::expected<Loaded, PdfError> load(const WorkspaceFs& fs,
                                                   std::string_view path,
                                                   const PdfOptions& options);

// The text window of a document of `page_count` pages.
struct TextRange {
  std::uint64_t start = 1;
  std::uint64_t end = 1;
  std::uint64_t last = 1;
  // The window stops before `end` because of max_pages.
  bool cut = false;
};

// The pages a text call reads. Error: page_out_of_range "text range outside document".
[[nodiscard]] std::expected<TextRange, PdfError> text_range(const PdfOptions& options,
                                                            std::uint64_t page_count);

// Appends {page, text, has_text, truncated} for page `number` keeping at most `remaining`
// characters of `text`, lowers `remaining` by the characters kept, and says whether the text
// was cut.
bool push_page_text(nlohmann::json& pages,
                    std::uint64_t number,
                    std::string_view text,
                    std::uint64_t& remaining);

// Bitmap height for a page of `width` x `height` points at render_width pixels. Errors:
// invalid_pdf (dimensions not finite and positive), too_large (over max_pixels).
[[nodiscard]] std::expected<std::uint64_t, PdfError> render_height(const PdfOptions& options,
                                                                   double width,
                                                                   double height);

// Adds the render fields and render_args to `report`.
void render_report(nlohmann::json& report,
                   std::string_view path,
                   const PdfOptions& options,
                   std::uint64_t width,
                   std::uint64_t height,
                   std::int64_t rotation,
                   std::uint64_t png_bytes);

// Reads the PDF at workspace path `path` as `options` ask, with the platform PDF engine.
// Synchronous; blocks for the read, parse and render. Errors: see PdfErrorCode.
[[nodiscard]] std::expected<PdfRead, PdfError> read_pdf(const WorkspaceFs& fs,
                                                        std::string_view path,
                                                        const PdfOptions& options);

}  // namespace workspace_fs::pdf
