#pragma once
// The PDF engine port: what the PDF reader needs of a platform PDF library (open from bytes,
// lock state, pages, attributes, page text, media box, rotation and drawing).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace workspace_fs::pdf {

// One page of an open document; lives no longer than its document.
class PdfPage {
public:
  virtual ~PdfPage() = default;
  // The page's text as UTF-8, or nothing when the engine has none.
  [[nodiscard]] virtual std::optional<std::string> text() const = 0;
  // Whether the page has a drawable form.
  [[nodiscard]] virtual bool drawable() const = 0;
  // Media box width and height in points.
  [[nodiscard]] virtual double media_width() const = 0;
  [[nodiscard]] virtual double media_height() const = 0;
  // Rotation in degrees as the engine reports it (a multiple of 90).
  [[nodiscard]] virtual std::int64_t rotation() const = 0;
  // Draws the page, rotation applied, fitted into a `width` x `height` bitmap over opaque white,
  // keeping the aspect ratio. Gives RGBA bytes (premultiplied alpha last, 4 x width per row) or
  // a description of why no bitmap could be made.
  [[nodiscard]] virtual std::expected<std::string, std::string> draw(
      std::uint32_t width, std::uint32_t height) const = 0;
};

// One open document. Borrows the bytes it was opened from.
class PdfDocument {
public:
  virtual ~PdfDocument() = default;
  // True for an encrypted document that is not unlocked (no password is tried).
  [[nodiscard]] virtual bool locked() const = 0;
  [[nodiscard]] virtual std::uint64_t page_count() const = 0;
  // The document attribute "Title", "Author", "Subject" or "Creator", when it is set.
  [[nodiscard]] virtual std::optional<std::string> attribute(std::string_view key) const = 0;
  // The page at 0-based `index`, or nullptr when the engine gives none.
  [[nodiscard]] virtual std::unique_ptr<PdfPage> page(std::uint64_t index) const = 0;
};

// Opens documents. Implementations are immutable and may be shared across threads; each
// document is used by one thread.
class PdfEngine {
public:
  virtual ~PdfEngine() = default;
  // Parses `bytes`, which must outlive the document; nullptr when they cannot be parsed.
  [[nodiscard]] virtual std::unique_ptr<PdfDocument> open(std::string_view bytes) const = 0;
};

}  // namespace workspace_fs::pdf
