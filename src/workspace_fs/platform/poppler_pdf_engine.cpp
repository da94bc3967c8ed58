#include "workspace_fs/platform/poppler_pdf_engine.hpp"

#include <algorithm>
#include <climits>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace workspace_fs::platform {

namespace {

// poppler reports parse problems on standard error unless told otherwise; the reader reports
// failures through its own errors instead.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

class PopplerPage final : public pdf::PdfPage {
public:
  explicit PopplerPage(std::unique_ptr<poppler::page> page) : page_(std::move(page)) {}

  // PdfPage
  std::optional<std::string> text() const override {
    std::string text =
        utf8(page_->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // poppler ends each page's text with a form feed, which is not part of the page.
    if (text.ends_with('\f')) {
      text.pop_back();
    }
    return text;
  }
  bool drawable() const override { return true; }
  double media_width() const override { return page_->page_rect(poppler::media_box).width(); }
  double media_height() const override { return page_->page_rect(poppler::media_box).height(); }
  std::int64_t rotation() const override {
    switch (page_->orientation()) {
      case poppler::page::landscape:
        return 90;
      case poppler::page::upside_down:
        return 180;
      case poppler::page::seascape:
        return 270;
      default:
        return 0;
    }
  }

  std::expected<std::string, std::string> draw(std::uint32_t width,
                                               std::uint32_t height) const override {
    if (width > INT_MAX || height > INT_MAX) {
      return std::unexpected(std::string("bitmap is too large"));
    }
    const bool turned = rotation() % 180 == 90;
    const double points_wide = turned ? page_->page_rect(poppler::crop_box).height()
                                      : page_->page_rect(poppler::crop_box).width();
    const double points_high = turned ? page_->page_rect(poppler::crop_box).width()
                                      : page_->page_rect(poppler::crop_box).height();
    // One scale for both axes keeps the aspect ratio; the smaller fit fills the bitmap.
    const double scale = std::min(width / points_wide, height / points_high);
    const double dpi = 72.0 * scale;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    renderer.set_paper_color(0xFFFFFFFF);
    const poppler::image img = renderer.render_page(
        page_.get(), dpi, dpi, 0, 0, static_cast<int>(width), static_cast<int>(height));
    if (!img.is_valid() || img.width() <= 0 || img.height() <= 0) {
      return std::unexpected(std::string("the renderer made no bitmap"));
    }
    std::string rgba(static_cast<std::size_t>(width) * height * 4, '\xFF');
    const int rows = std::min<int>(img.height(), static_cast<int>(height));
    const int cols = std::min<int>(img.width(), static_cast<int>(width));
    const char* data = img.const_data();
    for (int y = 0; y < rows; ++y) {
      const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) *
                                                                          img.bytes_per_row());
      char* dst = rgba.data() + static_cast<std::size_t>(y) * width * 4;
      for (int x = 0; x < cols; ++x) {
        const std::uint32_t argb = src[x];
        dst[4 * x] = static_cast<char>((argb >> 16) & 0xFF);
        dst[4 * x + 1] = static_cast<char>((argb >> 8) & 0xFF);
        dst[4 * x + 2] = static_cast<char>(argb & 0xFF);
        dst[4 * x + 3] = static_cast<char>((argb >> 24) & 0xFF);
      }
    }
    return rgba;
  }

private:
  std::unique_ptr<poppler::page> page_;
};

class PopplerDocument final : public pdf::PdfDocument {
public:
  explicit PopplerDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}

  // PdfDocument
  bool locked() const override { return doc_->is_locked(); }
  std::uint64_t page_count() const override {
    return static_cast<std::uint64_t>(std::max(0, doc_->pages()));
  }
  std::optional<std::string> attribute(std::string_view key) const override {
    const std::vector<std::string> keys = doc_->info_keys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return std::nullopt;
    }
    return utf8(doc_->info_key(std::string(key)));
  }
  std::unique_ptr<pdf::PdfPage> page(std::uint64_t index) const override {
    if (index > static_cast<std::uint64_t>(INT_MAX)) {
      return nullptr;
    }
    std::unique_ptr<poppler::page> p(doc_->create_page(static_cast<int>(index)));
    if (!p) {
      return nullptr;
    }
    return std::make_unique<PopplerPage>(std::move(p));
  }

private:
  std::unique_ptr<poppler::document> doc_;
};

}  // namespace

std::unique_ptr<pdf::PdfDocument> PopplerPdfEngine::open(std::string_view bytes) const {
  quiet_poppler();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return nullptr;
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    return nullptr;
  }
  return std::make_unique<PopplerDocument>(std::move(doc));
}

const pdf::PdfEngine& poppler_pdf_engine() {
  static const PopplerPdfEngine engine;
  return engine;
}

}  // namespace workspace_fs::platform
