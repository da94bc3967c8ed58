#include "workspace_fs/document/docx.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workspace_fs/document/text.hpp"
#include "workspace_fs/document/xml.hpp"

namespace workspace_fs::document {

namespace {

using nlohmann::json;

// Reading state of one pass over word/document.xml.
class DocxReader {
public:
  explicit DocxReader(Window& window) : window_(window) {}

  std::expected<void, DocumentError> on_event(const Event& e) {
    if (skip_ > 0) {
      if (e.kind == EventKind::Open) {
        ++skip_;
      } else if (e.kind == EventKind::Close) {
        --skip_;
      }
      return {};
    }
    switch (e.kind) {
      case EventKind::Open:
        open(e);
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

private:
  std::string& current() { return table_depth_ > 0 ? cell_ : paragraph_; }

  void open(const Event& e) {
    const std::string_view n = e.name;
    if (n == "Fallback") {
      skip_ = 1;
    } else if (n == "t") {
      in_text_ = true;
    } else if (n == "p" && table_depth_ == 0) {
      paragraph_.clear();
      style_.clear();
    } else if (n == "tr" && table_depth_ == 1) {
      cells_.clear();
    } else if (n == "tc" && table_depth_ == 1) {
      cell_.clear();
    } else if (n == "br" || n == "cr") {
      current() += '\n';
    } else if (n == "tab") {
      current() += '\t';
    } else if (n == "tbl") {
      if (table_depth_++ == 0) {
        ++table_number_;
      }
    } else if (n == "pStyle" && table_depth_ == 0) {
      style_ = attr(*e.attributes, "val", true).value_or("");
    }
  }

  void close(std::string_view n) {
    if (n == "t") {
      in_text_ = false;
    } else if (n == "p" && table_depth_ == 0) {
      offer_paragraph();
    } else if (n == "p") {
      if (!cell_.empty() && cell_.back() != '\n') {
        cell_ += '\n';
      }
    } else if (n == "tc" && table_depth_ == 1) {
      cells_.emplace_back(base::js::trim_unicode(cell_));
    } else if (n == "tr" && table_depth_ == 1) {
      offer_row();
    } else if (n == "tbl" && table_depth_ > 0) {
      --table_depth_;
    }
  }

  void offer_paragraph() {
    const std::string_view text = base::js::trim_unicode(paragraph_);
    if (text.empty()) {
      return;
    }
    const std::uint64_t number = window_.count();
    window_.offer(number, char_count(text), [&](std::uint64_t at, std::uint64_t max_chars) {
      const auto [kept, cut] = clip(text, max_chars);
      json unit = {{"kind", "paragraph"}, {"text", kept}, {"at", at}};
      if (!style_.empty()) {
        unit["style"] = style_;
      }
      if (cut) {
        unit["clipped"] = true;
      }
      return unit;
    });
  }

  void offer_row() {
    std::uint64_t chars = 0;
    for (const std::string& c : cells_) {
      chars += char_count(c);
    }
    if (chars == 0) {
      return;
    }
    const std::uint64_t number = window_.count();
    window_.offer(number, chars, [&](std::uint64_t at, std::uint64_t max_chars) {
      std::uint64_t budget = max_chars;
      bool any_cut = false;
      json cells = json::array();
      for (const std::string& c : cells_) {
        const auto [kept, cut] = clip(c, budget);
        budget -= char_count(kept);
        any_cut = any_cut || cut;
        cells.push_back(kept);
      }
      json unit = {
          {"kind", "table_row"}, {"table", table_number_}, {"cells", std::move(cells)}, {"at", at}};
      if (any_cut) {
        unit["clipped"] = true;
      }
      return unit;
    });
  }

  Window& window_;
  std::uint64_t skip_ = 0;
  std::uint64_t table_depth_ = 0;
  std::uint64_t table_number_ = 0;
  bool in_text_ = false;
  std::string paragraph_;
  std::string style_;
  std::string cell_;
  std::vector<std::string> cells_;
};

}  // namespace

std::expected<void, DocumentError> docx_units(const Zip& zip, Window& window) {
  auto part = zip.part(kDocumentPart);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  DocxReader reader(window);
  return walk(*part, [&](const Event& e) { return reader.on_event(e); });
}

}  // namespace workspace_fs::document
