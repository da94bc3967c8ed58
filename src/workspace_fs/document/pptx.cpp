#include "workspace_fs/document/pptx.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workspace_fs/document/relationships.hpp"
#include "workspace_fs/document/text.hpp"
#include "workspace_fs/document/xml.hpp"

namespace workspace_fs::document {

namespace {

using nlohmann::json;

constexpr std::string_view kCellSeparator = " | ";

// Reading state of one pass over a slide or notes part.
class DrawingReader {
public:
  explicit DrawingReader(bool skip_fields) : skip_fields_(skip_fields) {}

  std::expected<void, DocumentError> on_event(const Event& e) {
    switch (e.kind) {
      case EventKind::Open:
        open(e.name);
        break;
      case EventKind::Close:
        close(e.name);
        break;
      case EventKind::Text:
        if (in_text_) {
          current() += e.text;
        }
        break;
    }
    return {};
  }

  std::string result() const {
    std::string out;
    for (const std::string& line : lines_) {
      if (!out.empty()) {
        out += '\n';
      }
      out += line;
    }
    return out;
  }

private:
  std::string& current() { return in_cell_ ? cell_ : paragraph_; }

  void open(std::string_view n) {
    if (n == "t") {
      in_text_ = field_depth_ == 0;
    } else if (n == "p" && !in_cell_) {
      paragraph_.clear();
    } else if (n == "tr") {
      cells_.clear();
    } else if (n == "tc") {
      in_cell_ = true;
      cell_.clear();
    } else if (n == "br") {
      current() += '\n';
    } else if (n == "fld" && skip_fields_) {
      ++field_depth_;
    }
  }

  void close(std::string_view n) {
    if (n == "t") {
      in_text_ = false;
    } else if (n == "p" && in_cell_) {
      if (!cell_.empty() && cell_.back() != '\n') {
        cell_ += '\n';
      }
    } else if (n == "p") {
      const std::string_view line = base::js::trim_unicode(paragraph_);
      if (!line.empty()) {
        lines_.emplace_back(line);
      }
    } else if (n == "tc") {
      in_cell_ = false;
      std::string text(base::js::trim_unicode(cell_));
      std::replace(text.begin(), text.end(), '\n', ' ');
      cells_.push_back(std::move(text));
    } else if (n == "tr") {
      close_row();
    } else if (n == "fld" && skip_fields_ && field_depth_ > 0) {
      --field_depth_;
    }
  }

  void close_row() {
    bool any = false;
    std::string line;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      any = any || !cells_[i].empty();
      if (i > 0) {
        line += kCellSeparator;
      }
      line += cells_[i];
    }
    if (any) {
      lines_.push_back(std::move(line));
    }
  }

  bool skip_fields_;
  bool in_cell_ = false;
  bool in_text_ = false;
  std::uint64_t field_depth_ = 0;
  std::string paragraph_;
  std::string cell_;
  std::vector<std::string> cells_;
  std::vector<std::string> lines_;
};

}  // namespace

std::expected<std::string, DocumentError> drawing_text(std::string_view part, bool skip_fields) {
  DrawingReader reader(skip_fields);
  auto r = walk(part, [&](const Event& e) { return reader.on_event(e); });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return reader.result();
}

std::expected<std::vector<std::string>, DocumentError> slide_parts(const Zip& zip) {
  auto rels = relationships(zip, kPresentationRels, "ppt");
  if (!rels) {
    return std::unexpected(std::move(rels.error()));
  }
  auto part = zip.part(kPresentationPart);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  std::vector<std::string> out;
  auto r = walk(*part, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind != EventKind::Open || e.name != "sldId") {
      return {};
    }
    const auto id = attr(*e.attributes, "id", true);
    if (!id) {
      return {};
    }
    for (const Relationship& rel : *rels) {
      if (rel.id == *id) {
        out.push_back(rel.target);
        break;
      }
    }
    return {};
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<Slide, DocumentError> slide(const Zip& zip, std::string_view part) {
  const std::size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  auto rels = relationships(zip, fmt::format("{}/_rels/{}.rels", folder, file), folder);
  if (!rels) {
    return std::unexpected(std::move(rels.error()));
  }
  Slide s;
  for (const Relationship& rel : *rels) {
    if (rel.kind != "notesSlide") {
      continue;
    }
    if (const Entry* notes = zip.find(rel.target)) {
      auto bytes = zip.read(*notes, kPartLimit);
      if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
      }
      auto text = drawing_text(*bytes, true);
      if (!text) {
        return std::unexpected(std::move(text.error()));
      }
      s.notes = std::move(*text);
    }
    break;
  }
  auto bytes = zip.part(part);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto text = drawing_text(*bytes, false);
  if (!text) {
    return std::unexpected(std::move(text.error()));
  }
  s.text = std::move(*text);
  for (const Relationship& rel : *rels) {
    if (rel.kind == "image") {
      s.images.push_back(rel.target);
    }
  }
  return s;
}

void place_slide(Window& window, const Slide& s) {
  window.push(char_count(s.text) + char_count(s.notes),
              [&](std::uint64_t at, std::uint64_t max_chars) {
                const auto [text, text_cut] = clip(s.text, max_chars);
                const std::uint64_t used = char_count(text);
                const auto [notes, notes_cut] = clip(s.notes, max_chars - used);
                json unit = {{"text", text}, {"notes", notes}, {"images", s.images}, {"at", at}};
                if (text_cut || notes_cut) {
                  unit["clipped"] = true;
                }
                return unit;
              });
}

}  // namespace workspace_fs::document
