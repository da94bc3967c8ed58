#include "workspace_fs/document/xlsx.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "base/utf8_lossy.hpp"
#include "workspace_fs/document/relationships.hpp"
#include "workspace_fs/document/text.hpp"
#include "workspace_fs/document/xml.hpp"

namespace workspace_fs::document {

namespace {

using nlohmann::json;

constexpr std::uint64_t kDimensionPeek = 65'536;
constexpr double kSerialEnd = 2'958'466;

// Unsigned decimal with an optional leading '+', digits only, no overflow.
template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  T value{};
  if (s.empty()) {
    return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

bool builtin_date(std::string_view id) {
  const auto n = parse_unsigned<std::uint32_t>(id);
  if (!n) {
    return false;
  }
  return (*n >= 14 && *n <= 22) || (*n >= 27 && *n <= 36) || (*n >= 45 && *n <= 47) ||
         (*n >= 50 && *n <= 58);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

std::uint64_t column_number(std::string_view letters) {
  std::uint64_t n = 0;
  for (const char c : letters) {
    const char up = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (up >= 'A' && up <= 'Z') {
      n = saturating_add(saturating_mul(n, 26), static_cast<std::uint64_t>(up - 'A' + 1));
    }
  }
  return n == 0 ? 1 : n;
}

// Letters of the column after column number `n` (0 before the first), bijective base 26.
std::string next_column_letters(std::uint64_t n) {
  std::string out;
  while (true) {
    out += static_cast<char>('A' + n % 26);
    if (n < 26) {
      break;
    }
    n = n / 26 - 1;
  }
  return {out.rbegin(), out.rend()};
}

// Proleptic Gregorian date of a day count from 1970-01-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
}

struct Cell {
  std::string column;
  std::string cell_type = "n";
  std::string value;
  std::string formula;
  std::uint64_t style_index = 0;
};

enum class Collect { None, Value, Formula, InlineText };

// Reading state of one pass over one sheet part.
class RowReader {
public:
  RowReader(const Workbook& wb, Window& window) : wb_(wb), window_(window) {}

  std::expected<void, DocumentError> on_event(const Event& e) {
    if (e.kind == EventKind::Open) {
      open(e);
    } else if (e.kind == EventKind::Close) {
      close(e.name);
    } else if (cell_) {
      if (mode_ == Collect::Value || mode_ == Collect::InlineText) {
        cell_->value += e.text;
      } else if (mode_ == Collect::Formula) {
        cell_->formula += e.text;
      }
    }
    return {};
  }

private:
  void open(const Event& e) {
    const auto& attrs = *e.attributes;
    if (e.name == "row") {
      const auto r = parse_unsigned<std::uint64_t>(attr(attrs, "r", false).value_or(""));
      row_ = r ? *r : saturating_add(row_, 1);
      column_ = 0;
      kept_.clear();
    } else if (e.name == "c") {
      start_cell(attrs);
    } else if (e.name == "v") {
      mode_ = Collect::Value;
    } else if (e.name == "f") {
      mode_ = Collect::Formula;
    } else if (e.name == "t" && cell_) {
      mode_ = Collect::InlineText;
    }
  }

  void start_cell(const std::vector<Attribute>& attrs) {
    Cell c;
    if (const auto ref = attr(attrs, "r", false)) {
      const std::size_t end = ref->find_last_not_of("0123456789");
      c.column = end == std::string_view::npos ? "" : std::string(ref->substr(0, end + 1));
    } else {
      c.column = next_column_letters(column_);
    }
    column_ = column_number(c.column);
    c.cell_type = std::string(attr(attrs, "t", false).value_or("n"));
    c.style_index = parse_unsigned<std::uint64_t>(attr(attrs, "s", false).value_or("")).value_or(0);
    cell_ = std::move(c);
  }

  void close(std::string_view name) {
    if (name == "v" || name == "f" || name == "t") {
      mode_ = Collect::None;
    } else if (name == "c") {
      close_cell();
    } else if (name == "row" && !kept_.empty()) {
      offer_row();
    }
  }

  void close_cell() {
    if (!cell_) {
      return;
    }
    Cell c = std::move(*cell_);
    cell_.reset();
    if (c.cell_type == "s") {
      const auto i = parse_unsigned<std::size_t>(base::js::trim_unicode(c.value));
      c.value = i && *i < wb_.shared_strings.size() ? wb_.shared_strings[*i] : "";
    } else if (c.cell_type == "b") {
      c.value = base::js::trim_unicode(c.value) == "1" ? "TRUE" : "FALSE";
    } else if (c.cell_type == "n" && c.style_index < wb_.date_styles.size() &&
               wb_.date_styles[c.style_index]) {
      if (auto date = serial_date(c.value, wb_.date1904)) {
        c.value = std::move(*date);
      }
    }
    if (!c.value.empty() || !c.formula.empty()) {
      kept_.push_back(std::move(c));
    }
  }

  void offer_row() {
    std::uint64_t chars = 0;
    for (const Cell& c : kept_) {
      chars += char_count(c.value) + char_count(c.formula);
    }
    window_.count();
    window_.offer(row_, chars, [&](std::uint64_t at, std::uint64_t max_chars) {
      std::uint64_t budget = max_chars;
      bool any_cut = false;
      json values = json::object();
      json formulas = json::object();
      for (const Cell& c : kept_) {
        const auto [value, value_cut] = clip(c.value, budget);
        budget -= char_count(value);
        any_cut = any_cut || value_cut;
        if (!value.empty()) {
          values[c.column] = value;
        }
        if (!c.formula.empty()) {
          const auto [formula, formula_cut] = clip(c.formula, budget);
          budget -= char_count(formula);
          any_cut = any_cut || formula_cut;
          formulas[c.column] = formula;
        }
      }
      json unit = {{"values", std::move(values)}, {"at", at}};
      if (!formulas.empty()) {
        unit["formulas"] = std::move(formulas);
      }
      if (any_cut) {
        unit["clipped"] = true;
      }
      return unit;
    });
  }

  const Workbook& wb_;
  Window& window_;
  std::uint64_t row_ = 0;
  std::uint64_t column_ = 0;
  std::vector<Cell> kept_;
  std::optional<Cell> cell_;
  Collect mode_ = Collect::None;
};

std::expected<std::vector<std::string>, DocumentError> read_shared_strings(const Zip& zip) {
  std::vector<std::string> out;
  const Entry* entry = zip.find(kSharedStringsPart);
  if (entry == nullptr) {
    return out;
  }
  auto bytes = zip.read(*entry, kPartLimit);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  std::string current;
  std::uint64_t phonetic = 0;
  bool in_text = false;
  auto r = walk(*bytes, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind == EventKind::Text) {
      if (in_text) {
        current += e.text;
      }
    } else if (e.name == "si") {
      if (e.kind == EventKind::Open) {
        current.clear();
      } else {
        out.push_back(current);
      }
    } else if (e.name == "t") {
      in_text = e.kind == EventKind::Open && phonetic == 0;
    } else if (e.name == "rPh") {
      if (e.kind == EventKind::Open) {
        ++phonetic;
      } else if (phonetic > 0) {
        --phonetic;
      }
    }
    return {};
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<std::vector<bool>, DocumentError> read_date_styles(const Zip& zip) {
  std::vector<bool> out;
  const Entry* entry = zip.find(kStylesPart);
  if (entry == nullptr) {
    return out;
  }
  auto bytes = zip.read(*entry, kPartLimit);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  std::unordered_map<std::string, bool> custom;
  bool in_cell_xfs = false;
  auto r = walk(*bytes, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind == EventKind::Close && e.name == "cellXfs") {
      in_cell_xfs = false;
    }
    if (e.kind != EventKind::Open) {
      return {};
    }
    const auto& attrs = *e.attributes;
    if (e.name == "numFmt") {
      const auto id = attr(attrs, "numFmtId", false);
      const auto code = attr(attrs, "formatCode", false);
      if (id && code) {
        custom[std::string(*id)] = date_code(*code);
      }
    } else if (e.name == "cellXfs") {
      in_cell_xfs = true;
    } else if (e.name == "xf" && in_cell_xfs) {
      const std::string id(attr(attrs, "numFmtId", false).value_or("0"));
      const auto it = custom.find(id);
      out.push_back(it != custom.end() ? it->second : builtin_date(id));
    }
    return {};
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

}  // namespace

std::expected<Workbook, DocumentError> Workbook::open(const Zip& zip) {
  auto rels = relationships(zip, kWorkbookRels, "xl");
  if (!rels) {
    return std::unexpected(std::move(rels.error()));
  }
  auto part = zip.part(kWorkbookPart);
  if (!part) {
    return std::unexpected(std::move(part.error()));
  }
  Workbook wb;
  auto r = walk(*part, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind != EventKind::Open) {
      return {};
    }
    if (e.name == "sheet") {
      std::string name(attr(*e.attributes, "name", false).value_or(""));
      std::string path;
      if (const auto id = attr(*e.attributes, "id", true)) {
        for (const Relationship& rel : *rels) {
          if (rel.id == *id) {
            path = rel.target;
            break;
          }
        }
      }
      wb.sheets.emplace_back(std::move(name), std::move(path));
    } else if (e.name == "workbookPr") {
      const auto flag = attr(*e.attributes, "date1904", false);
      wb.date1904 = flag == "true" || flag == "1";
    }
    return {};
  });
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  auto strings = read_shared_strings(zip);
  if (!strings) {
    return std::unexpected(std::move(strings.error()));
  }
  wb.shared_strings = std::move(*strings);
  auto styles = read_date_styles(zip);
  if (!styles) {
    return std::unexpected(std::move(styles.error()));
  }
  wb.date_styles = std::move(*styles);
  return wb;
}

std::expected<void, DocumentError> Workbook::rows(const Zip& zip,
                                                  std::string_view part,
                                                  Window& window) const {
  auto bytes = zip.part(drop_leading_slashes(part));
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  RowReader reader(*this, window);
  return walk(*bytes, [&](const Event& e) { return reader.on_event(e); });
}

std::optional<std::string> sheet_dimension(const Zip& zip, std::string_view part) {
  const Entry* entry = zip.find(drop_leading_slashes(part));
  if (entry == nullptr) {
    return std::nullopt;
  }
  auto head = zip.inflate(*entry, kDimensionPeek);
  if (!head) {
    return std::nullopt;
  }
  const std::string text = base::utf8_lossy::decode(*head);
  const std::size_t element = text.find("<dimension");
  if (element == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t ref = text.find("ref=\"", element);
  if (ref == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t begin = ref + 5;
  const std::size_t end = text.find('"', begin);
  if (end == std::string::npos) {
    return std::nullopt;
  }
  return text.substr(begin, end - begin);
}

json sheet_listing(const Zip& zip, const Workbook& workbook) {
  json out = json::array();
  std::uint64_t position = 0;
  for (const auto& [name, part] : workbook.sheets) {
    const auto dimension = sheet_dimension(zip, part);
    out.push_back({{"dimension", dimension ? json(*dimension) : json(nullptr)},
                   {"name", name},
                   {"part", ++position}});
  }
  return out;
}

std::optional<std::string> serial_date(std::string_view text, bool date1904) {
  std::string_view s = base::js::trim_unicode(text);
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) {
      return std::nullopt;
    }
  }
  double x = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(x) || x < 0 || x >= kSerialEnd) {
    return std::nullopt;
  }
  auto day = static_cast<std::int64_t>(std::floor(x));
  auto seconds = static_cast<std::int64_t>(std::round((x - std::floor(x)) * 86'400.0));
  if (seconds > 86'399) {
    seconds = 0;
    ++day;
  }
  const std::string time =
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  if (day == 0 && !date1904) {
    return time;
  }
  const std::int64_t days = date1904 ? day - 24'107 : day - 25'569 + (day < 60 ? 1 : 0);
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  const std::string date = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  return seconds == 0 ? date : fmt::format("{} {}", date, time);
}

bool date_code(std::string_view format_code) {
  bool skip_next = false;
  bool in_quotes = false;
  bool in_brackets = false;
  for (std::size_t i = 0; i < format_code.size(); ++i) {
    if ((static_cast<unsigned char>(format_code[i]) & 0xC0) == 0x80) {
      continue;  // rest of a character already judged
    }
    const char c = format_code[i];
    if (skip_next) {
      skip_next = false;
    } else if (in_quotes) {
      in_quotes = c != '"';
    } else if (in_brackets) {
      in_brackets = c != ']';
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == '\\' || c == '*' || c == '_') {
      skip_next = true;
    } else if (c == '[') {
      in_brackets = true;
    } else if (std::string_view("DHMSYdhmsy").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace workspace_fs::document
