#include "workspace_fs/pdf/pdf.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/text.hpp"
#include "workspace_fs/pdf/native.hpp"
#include "workspace_fs/platform/poppler_pdf_engine.hpp"
#include "workspace_fs/source_read.hpp"

namespace workspace_fs::pdf {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 14> kCodeTexts = {
    "path_escape", "not_found",  "not_a_directory",   "not_a_file",   "invalid_path",
    "io",          "too_large",  "invalid_image",     "args_invalid", "content_changed",
    "invalid_pdf", "pdf_locked", "page_out_of_range", "output_limit",
};

bool in_range(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
  return v >= lo && v <= hi;
}

bool valid_options(const PdfOptions& o) {
  const bool action =
      o.action == kActionMetadata || o.action == kActionText || o.action == kActionRender;
  return action && o.page >= 1 && o.start_page >= 1 && in_range(o.max_pages, 1, 100) &&
         in_range(o.max_chars, 1, 1'000'000) && in_range(o.render_width, 1, 4'096) &&
         in_range(o.max_pixels, 1, 16'000'000) && in_range(o.max_output_bytes, 1, 16'777'216) &&
         (!o.end_page || *o.end_page >= 1) && in_range(o.max_bytes, 1, 67'108'864);
}

}  // namespace

std::string_view pdf_error_code_text(PdfErrorCode code) {
  return kCodeTexts.at(static_cast<std::size_t>(code));
}

PdfError make_pdf_error(PdfErrorCode code, std::string message) {
  return PdfError{code, std::move(message), {}, false};
}

PdfError from_fs_error(const FsError& error) {
  // The file-error codes lead the PDF codes in the same order.
  return make_pdf_error(static_cast<PdfErrorCode>(error.code), error.display());
}

PdfRead::PdfRead() : report_(std::make_unique<json>(json::object())) {}
PdfRead::~PdfRead() = default;
PdfRead::PdfRead(PdfRead&&) noexcept = default;
PdfRead& PdfRead::operator=(PdfRead&&) noexcept = default;

std::expected<Loaded, PdfError> load(const WorkspaceFs& fs,
                                     std::string_view path,
                                     const PdfOptions& options) {
  if (!valid_options(options)) {
    return std::unexpected(make_pdf_error(PdfErrorCode::ArgsInvalid, std::string(kArgsInvalid)));
  }
  auto file = read_capped(fs, path, options.max_bytes);
  if (!file) {
    return std::unexpected(from_fs_error(file.error()));
  }
  if (file->over) {
    return std::unexpected(
        make_pdf_error(PdfErrorCode::TooLarge, fmt::format(kInputTooLarge, options.max_bytes)));
  }
  if (!file->bytes.starts_with("%PDF-")) {
    return std::unexpected(make_pdf_error(PdfErrorCode::InvalidPdf, std::string(kNotPdf)));
  }
  Loaded out{std::move(file->bytes), {}};
  out.source_content_id = source_content_id(out.bytes);
  if (options.expected_source && *options.expected_source != out.source_content_id) {
    return std::unexpected(
        make_pdf_error(PdfErrorCode::ContentChanged, std::string(kSourceChanged)));
  }
  return out;
}

std::expected<TextRange, PdfError> text_range(const PdfOptions& options, std::uint64_t page_count) {
  TextRange r;
  r.start = options.start_page;
  r.end = options.end_page.value_or(page_count);
  if (r.end < r.start || r.end > page_count) {
    return std::unexpected(
        make_pdf_error(PdfErrorCode::PageOutOfRange, std::string(kRangeOutside)));
  }
  const std::uint64_t span = options.max_pages - 1;
  r.last = r.start > std::numeric_limits<std::uint64_t>::max() - span
               ? std::numeric_limits<std::uint64_t>::max()
               : r.start + span;
  r.last = std::min(r.last, r.end);
  r.cut = r.last < r.end;
  return r;
}

bool push_page_text(json& pages,
                    std::uint64_t number,
                    std::string_view text,
                    std::uint64_t& remaining) {
  const std::size_t chars = document::char_count(text);
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(chars, remaining));
  const std::string_view kept = text.substr(0, document::prefix_bytes(text, keep));
  remaining -= keep;
  const bool cut = keep < chars;
  pages.push_back({{"has_text", chars > 0}, {"page", number}, {"text", kept}, {"truncated", cut}});
  return cut;
}

std::expected<std::uint64_t, PdfError> render_height(const PdfOptions& options,
                                                     double width,
                                                     double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return std::unexpected(make_pdf_error(PdfErrorCode::InvalidPdf, std::string(kBadDimensions)));
  }
  const double h = std::ceil(height / width * static_cast<double>(options.render_width));
  const bool fits = std::isfinite(h) && h >= 1 && h <= static_cast<double>(options.max_pixels);
  if (!fits || options.render_width * static_cast<std::uint64_t>(h) > options.max_pixels) {
    const std::string shown = std::isinf(h) ? "inf" : fmt::format("{:.0f}", h);
    return std::unexpected(make_pdf_error(
        PdfErrorCode::TooLarge,
        fmt::format(kRenderTooLarge, options.render_width, shown, options.max_pixels)));
  }
  return static_cast<std::uint64_t>(h);
}

void render_report(json& report,
                   std::string_view path,
                   const PdfOptions& options,
                   std::uint64_t width,
                   std::uint64_t height,
                   std::int64_t rotation,
                   std::uint64_t png_bytes) {
  report["page"] = options.page;
  report["width"] = width;
  report["height"] = height;
  report["rotation"] = rotation;
  report["mimeType"] = kMimePng;
  report["bytes"] = png_bytes;
  report["render_args"] = {{"action", kActionRender},
                           {"path", path},
                           {"page", options.page},
                           {"render_width", options.render_width},
                           {"max_pixels", options.max_pixels},
                           {"max_output_bytes", options.max_output_bytes},
                           {"max_bytes", options.max_bytes},
                           {"expected_source", report["source_content_id"]}};
}

std::expected<PdfRead, PdfError> read_pdf(const WorkspaceFs& fs,
                                          std::string_view path,
                                          const PdfOptions& options) {
  return native::read(fs, path, options, platform::poppler_pdf_engine());
}

}  // namespace workspace_fs::pdf
