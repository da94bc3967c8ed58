#include "workspace_fs/pdf/native.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/pdf/png.hpp"

namespace workspace_fs::pdf::native {

namespace {

using nlohmann::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAttributes = {{
    {"Title", "title"},
    {"Author", "author"},
    {"Subject", "subject"},
    {"Creator", "creator"},
}};

std::expected<void, PdfError> text(const PdfDocument& doc,
                                   const PdfOptions& options,
                                   json& report) {
  const std::uint64_t count = doc.page_count();
  auto range = text_range(options, count);
  if (!range) {
    return std::unexpected(std::move(range.error()));
  }
  std::uint64_t budget = options.max_chars;
  bool truncated = range->cut;
  json pages = json::array();
  for (std::uint64_t n = range->start; n <= range->last; ++n) {
    if (n - 1 >= count) {
      return std::unexpected(
          make_pdf_error(PdfErrorCode::PageOutOfRange, fmt::format(kPageOutside, n, count)));
    }
    auto page = doc.page(n - 1);
    if (!page) {
      return std::unexpected(
          make_pdf_error(PdfErrorCode::InvalidPdf, fmt::format(kCannotReadPage, n)));
    }
    const std::string page_text = page->text().value_or("");
    truncated = push_page_text(pages, n, page_text, budget) || truncated;
    if (budget == 0) {
      truncated = truncated || n < range->end;
      break;
    }
    if (n == range->last) {
      break;  // also keeps n from wrapping at the largest page number
    }
  }
  report["requested_range"] = {{"start_page", range->start}, {"end_page", range->end}};
  report["pages"] = std::move(pages);
  report["truncated"] = truncated;
  return {};
}

std::expected<std::string, PdfError> render(const PdfDocument& doc,
                                            std::string_view path,
                                            const PdfOptions& options,
                                            json& report) {
  const std::uint64_t count = doc.page_count();
  if (options.page - 1 >= count) {
    return std::unexpected(make_pdf_error(PdfErrorCode::PageOutOfRange,
                                          fmt::format(kPageOutside, options.page, count)));
  }
  auto page = doc.page(options.page - 1);
  if (!page) {
    return std::unexpected(
        make_pdf_error(PdfErrorCode::InvalidPdf, fmt::format(kCannotReadPage, options.page)));
  }
  if (!page->drawable()) {
    return std::unexpected(make_pdf_error(PdfErrorCode::InvalidPdf, std::string(kNoRenderRef)));
  }
  double width = page->media_width();
  double height = page->media_height();
  const std::int64_t rotation = page->rotation();
  if (((rotation % 180) + 180) % 180 == 90) {
    std::swap(width, height);
  }
  auto pixels_high = render_height(options, width, height);
  if (!pixels_high) {
    return std::unexpected(std::move(pixels_high.error()));
  }
  const auto w = static_cast<std::uint32_t>(options.render_width);
  const auto h = static_cast<std::uint32_t>(*pixels_high);
  auto pixels = page->draw(w, h);
  if (!pixels) {
    return std::unexpected(
        make_pdf_error(PdfErrorCode::InvalidPdf, fmt::format(kCannotDraw, pixels.error())));
  }
  auto png = encode_png(*pixels, w, h, options.max_output_bytes);
  if (!png) {
    return std::unexpected(make_pdf_error(PdfErrorCode::OutputLimit, std::move(png.error())));
  }
  render_report(report, path, options, w, h, rotation, png->size());
  return std::move(*png);
}

}  // namespace

std::expected<PdfRead, PdfError> read(const WorkspaceFs& fs,
                                      std::string_view path,
                                      const PdfOptions& options,
                                      const PdfEngine& engine) {
  auto loaded = load(fs, path, options);
  if (!loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  const std::unique_ptr<PdfDocument> doc = engine.open(loaded->bytes);
  if (!doc) {
    return std::unexpected(make_pdf_error(PdfErrorCode::InvalidPdf, std::string(kCannotParse)));
  }
  if (doc->locked()) {
    return std::unexpected(make_pdf_error(PdfErrorCode::PdfLocked, std::string(kLocked)));
  }
  const std::uint64_t count = doc->page_count();
  if (count == 0) {
    return std::unexpected(make_pdf_error(PdfErrorCode::InvalidPdf, std::string(kNoPages)));
  }
  PdfRead out;
  json& report = out.report();
  json metadata = json::object();
  for (const auto& [key, name] : kAttributes) {
    if (auto value = doc->attribute(key)) {
      metadata[std::string(name)] = std::move(*value);
    }
  }
  report = {{"path", path},
            {"page_count", count},
            {"page_numbering", kOneBased},
            {"source_content_id", loaded->source_content_id},
            {"source_bytes", loaded->bytes.size()},
            {"metadata", std::move(metadata)}};
  if (options.action == kActionText) {
    if (auto r = text(*doc, options, report); !r) {
      return std::unexpected(std::move(r.error()));
    }
  } else if (options.action == kActionRender) {
    auto png = render(*doc, path, options, report);
    if (!png) {
      return std::unexpected(std::move(png.error()));
    }
    out.image = std::move(*png);
  }
  return out;
}

}  // namespace workspace_fs::pdf::native
