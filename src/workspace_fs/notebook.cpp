#include "workspace_fs/notebook.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace workspace_fs::notebook {

namespace {

using nlohmann::json;

FsError refusal(std::string message) {
  return make_fs_error(FsErrorCode::InvalidPath, message);
}

// The library's message without its "[json.exception...] " tag.
std::string library_message(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with('[')) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) {
      text.erase(0, end + 2);
    }
  }
  return text;
}

// Deepest nesting of arrays and objects accepted. Copying and writing a JSON value recurse once
// per level, so a hostile file nested a few hundred thousand levels deep would end the process
// on a stack overflow; real notebooks stay far below this.
constexpr std::size_t kMaxNesting = 512;

// Where the nesting of `bytes` first goes deeper than kMaxNesting, as "line L, column C";
// none when it never does. Brackets inside strings do not count.
std::optional<std::string> too_deep_at(std::string_view bytes) {
  std::size_t depth = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : bytes) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        return fmt::format("nesting deeper than {} levels at line {}, column {}", kMaxNesting, line,
                           column);
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::expected<json, FsError> load_notebook(std::string_view bytes) {
  if (auto where = too_deep_at(bytes)) {
    return std::unexpected(refusal(fmt::format(kJsonInvalid, *where)));
  }
  try {
    return json::parse(bytes);
  } catch (const json::exception& e) {
    return std::unexpected(refusal(fmt::format(kJsonInvalid, library_message(e))));
  }
}

std::optional<std::uint64_t> version(const json& doc, std::string_view key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    return it->get<std::uint64_t>();
  }
  const auto v = it->get<std::int64_t>();
  return v < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
}

std::expected<void, FsError> check_cells(const json& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].is_object()) {
      return std::unexpected(refusal(fmt::format(kCellNotObject, i)));
    }
  }
  return {};
}

std::expected<json*, FsError> notebook_cells_mut(json& doc) {
  if (!doc.is_object()) {
    return std::unexpected(refusal(std::string(kNotObject)));
  }
  const auto it = doc.find("cells");
  if (it == doc.end() || !it->is_array()) {
    return std::unexpected(refusal(std::string(kCellsMissing)));
  }
  return &*it;
}

std::expected<void, FsError> check_cell_type(std::string_view type) {
  if (type == kCode || type == kMarkdown || type == kRaw) {
    return {};
  }
  return std::unexpected(refusal(fmt::format(kBadCellType, type)));
}

std::unique_ptr<json> copy_of(const json& cell, std::string_view key) {
  const auto it = cell.find(key);
  return it == cell.end() ? nullptr : std::make_unique<json>(*it);
}

std::expected<NotebookCell, FsError> cell_view(std::uint64_t index, const json& cell) {
  NotebookCell view;
  view.index = index;
  if (const auto id = cell.find("id"); id != cell.end() && id->is_string()) {
    view.id = id->get<std::string>();
  }
  if (const auto type = cell.find("cell_type"); type != cell.end() && type->is_string()) {
    view.cell_type = type->get<std::string>();
  }
  if (const auto source = cell.find("source"); source != cell.end()) {
    if (source->is_string()) {
      view.source = source->get<std::string>();
    } else if (source->is_array()) {
      for (const json& part : *source) {
        if (!part.is_string()) {
          return std::unexpected(refusal(std::string(kBadSource)));
        }
        view.source += part.get<std::string>();
      }
    } else {
      return std::unexpected(refusal(std::string(kBadSource)));
    }
  }
  auto metadata = copy_of(cell, "metadata");
  view.metadata = metadata ? std::move(metadata) : std::make_unique<json>(nullptr);
  view.outputs = copy_of(cell, "outputs");
  view.execution_count = copy_of(cell, "execution_count");
  view.attachments = copy_of(cell, "attachments");
  return view;
}

json source_value(const json* previous, std::string_view text) {
  if (previous == nullptr || !previous->is_array()) {
    return text;
  }
  json lines = json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void set_cell_type(json& cell, std::string_view type) {
  const auto it = cell.find("cell_type");
  const std::string previous = it != cell.end() && it->is_string() ? it->get<std::string>() : "";
  cell["cell_type"] = type;
  if (previous == type) {
    return;
  }
  if (type == kCode) {
    cell.erase("attachments");
    cell["outputs"] = json::array();
    cell["execution_count"] = nullptr;
  } else {
    cell.erase("outputs");
    cell.erase("execution_count");
  }
}

std::string alloc_cell_id(const json& cells) {
  for (std::uint64_t n = 0;; ++n) {
    const std::string candidate = fmt::format("c{}", n);
    bool taken = false;
    for (const json& cell : cells) {
      const auto id = cell.find("id");
      if (id != cell.end() && id->is_string() && id->get<std::string>() == candidate) {
        taken = true;
        break;
      }
    }
    if (!taken && !candidate.empty() && candidate.size() <= 64) {
      return candidate;
    }
  }
}

json new_cell(std::string_view type,
              std::string_view source,
              const std::optional<std::string>& id) {
  json cell = {{"cell_type", type}, {"metadata", json::object()}, {"source", source}};
  if (id) {
    cell["id"] = *id;
  }
  if (type == kCode) {
    cell["outputs"] = json::array();
    cell["execution_count"] = nullptr;
  }
  return cell;
}

FsError cell_index_error(std::uint64_t index) {
  return refusal(fmt::format(kIndexOutOfRange, index));
}

json or_null(const std::unique_ptr<json>& value) {
  return value ? *value : json(nullptr);
}

}  // namespace

NotebookCell::NotebookCell() : metadata(std::make_unique<json>(nullptr)) {}
NotebookCell::~NotebookCell() = default;
NotebookCell::NotebookCell(NotebookCell&&) noexcept = default;
NotebookCell& NotebookCell::operator=(NotebookCell&&) noexcept = default;
NotebookRead::NotebookRead() : metadata(std::make_unique<json>(nullptr)) {}
NotebookRead::~NotebookRead() = default;
NotebookRead::NotebookRead(NotebookRead&&) noexcept = default;
NotebookRead& NotebookRead::operator=(NotebookRead&&) noexcept = default;

std::expected<NotebookRead, FsError> read_notebook(const WorkspaceFs& fs, std::string_view path) {
  auto bytes = fs.read_file(path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto doc = load_notebook(*bytes);
  if (!doc) {
    return std::unexpected(std::move(doc.error()));
  }
  const auto cells = doc->is_object() ? doc->find("cells") : doc->end();
  if (!doc->is_object() || cells == doc->end() || !cells->is_array()) {
    return std::unexpected(refusal(std::string(kCellsMissing)));
  }
  if (auto ok = check_cells(*cells); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  NotebookRead out;
  for (std::size_t i = 0; i < cells->size(); ++i) {
    auto view = cell_view(i, (*cells)[i]);
    if (!view) {
      return std::unexpected(std::move(view.error()));
    }
    out.cells.push_back(std::move(*view));
  }
  out.nbformat = version(*doc, "nbformat");
  out.nbformat_minor = version(*doc, "nbformat_minor");
  if (const auto meta = doc->find("metadata"); meta != doc->end()) {
    *out.metadata = *meta;
  }
  return out;
}

json to_json(const NotebookRead& read) {
  json cells = json::array();
  for (const NotebookCell& c : read.cells) {
    cells.push_back({{"attachments", or_null(c.attachments)},
                     {"cell_type", c.cell_type},
                     {"execution_count", or_null(c.execution_count)},
                     {"id", c.id ? json(*c.id) : json(nullptr)},
                     {"index", c.index},
                     {"metadata", or_null(c.metadata)},
                     {"outputs", or_null(c.outputs)},
                     {"source", c.source}});
  }
  return json{{"cells", std::move(cells)},
              {"metadata", or_null(read.metadata)},
              {"nbformat", read.nbformat ? json(*read.nbformat) : json(nullptr)},
              {"nbformat_minor", read.nbformat_minor ? json(*read.nbformat_minor) : json(nullptr)}};
}

std::expected<void, FsError> edit_notebook(const WorkspaceFs& fs,
                                           std::string_view path,
                                           const CellEdit& change) {
  auto bytes = fs.read_file(path);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  auto doc = load_notebook(*bytes);
  if (!doc) {
    return std::unexpected(std::move(doc.error()));
  }
  bool ids_required = false;
  if (doc->is_object()) {
    const auto major = version(*doc, "nbformat");
    const auto minor = version(*doc, "nbformat_minor");
    ids_required = major && (*major > 4 || (*major == 4 && minor && *minor >= 5));
  }
  auto cells = notebook_cells_mut(*doc);
  if (!cells) {
    return std::unexpected(std::move(cells.error()));
  }
  if (auto ok = check_cells(**cells); !ok) {
    return ok;
  }
  if (auto ok = change(**cells, ids_required); !ok) {
    return ok;
  }
  std::string text;
  try {
    text = doc->dump();
  } catch (const json::exception& e) {
    return std::unexpected(refusal(fmt::format(kCannotEncode, library_message(e))));
  }
  text += '\n';
  auto written = fs.write_file(path, text);
  if (!written) {
    return std::unexpected(std::move(written.error()));
  }
  return {};
}

std::expected<void, FsError> insert_notebook_cell(const WorkspaceFs& fs,
                                                  std::string_view path,
                                                  std::uint64_t index,
                                                  std::string_view cell_type,
                                                  std::string_view source) {
  if (auto ok = check_cell_type(cell_type); !ok) {
    return ok;
  }
  return edit_notebook(fs, path,
                       [&](json& cells, bool ids_required) -> std::expected<void, FsError> {
                         if (index > cells.size()) {
                           return std::unexpected(cell_index_error(index));
                         }
                         std::optional<std::string> id;
                         if (ids_required) {
                           id = alloc_cell_id(cells);
                         }
                         cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(index),
                                      new_cell(cell_type, source, id));
                         return {};
                       });
}

std::expected<void, FsError> replace_notebook_cell(const WorkspaceFs& fs,
                                                   std::string_view path,
                                                   std::uint64_t index,
                                                   const std::optional<std::string>& cell_type,
                                                   std::string_view source) {
  if (cell_type) {
    if (auto ok = check_cell_type(*cell_type); !ok) {
      return ok;
    }
  }
  return edit_notebook(fs, path, [&](json& cells, bool) -> std::expected<void, FsError> {
    if (index >= cells.size()) {
      return std::unexpected(cell_index_error(index));
    }
    json& cell = cells[static_cast<std::size_t>(index)];
    if (cell_type) {
      set_cell_type(cell, *cell_type);
    }
    const auto previous = cell.find("source");
    cell["source"] = source_value(previous == cell.end() ? nullptr : &*previous, source);
    return {};
  });
}

std::expected<void, FsError> delete_notebook_cell(const WorkspaceFs& fs,
                                                  std::string_view path,
                                                  std::uint64_t index) {
  return edit_notebook(fs, path, [&](json& cells, bool) -> std::expected<void, FsError> {
    if (index >= cells.size()) {
      return std::unexpected(cell_index_error(index));
    }
    cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
  });
}

}  // namespace workspace_fs::notebook
