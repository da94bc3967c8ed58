#pragma once
// Slides of a presentation in presentation order, with each slide's text, speaker notes and
// images.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/document/error.hpp"
#include "workspace_fs/document/window.hpp"
#include "workspace_fs/document/zip.hpp"

namespace workspace_fs::document {

inline constexpr std::string_view kPresentationPart = "ppt/presentation.xml";
inline constexpr std::string_view kPresentationRels = "ppt/_rels/presentation.xml.rels";

// What one slide says.
struct Slide {
  std::string text;
  // Speaker notes without field text; empty when the slide has none.
  std::string notes;
  // Part names of the slide's image relationships, in relationship order.
  std::vector<std::string> images;
};

// Slide part names in the order of the presentation's slide list (duplicates kept; entries
// whose id names no relationship skipped). Errors: those of relationships, Zip::part, walk.
[[nodiscard]] std::expected<std::vector<std::string>, DocumentError> slide_parts(const Zip& zip);

// Reads one slide part with its notes and image relationships. A notes relationship whose
// target is missing gives empty notes; a missing slide part is "part <name> is missing".
[[nodiscard]] std::expected<Slide, DocumentError> slide(const Zip& zip, std::string_view part);

// Text of one slide or notes part: paragraphs and table rows (cells joined by " | ") as lines
// joined by line feeds; with `skip_fields` the text of field elements is left out.
[[nodiscard]] std::expected<std::string, DocumentError> drawing_text(std::string_view part,
                                                                     bool skip_fields);

// Counts `s` in `window` and places it as a slide unit; its characters are those of its full
// text plus notes.
void place_slide(Window& window, const Slide& s);

}  // namespace workspace_fs::document
