#pragma once
// Jupyter notebooks in the workspace: reading the cells and editing one cell at a time
// (insert, replace, delete). Every edit reads and rewrites the whole file.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/error.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs::notebook {

inline constexpr std::string_view kJsonInvalid = "notebook JSON is invalid: {}";
inline constexpr std::string_view kCellsMissing = "notebook cells field is missing or not an array";
inline constexpr std::string_view kNotObject = "notebook JSON must be an object";
inline constexpr std::string_view kCellNotObject = "notebook cell {} is not an object";
inline constexpr std::string_view kBadSource =
    "notebook cell source must be a string or an array of strings";
inline constexpr std::string_view kBadCellType = "invalid notebook cell type: {}";
inline constexpr std::string_view kIndexOutOfRange = "cell index {} is out of range";
inline constexpr std::string_view kCannotEncode = "notebook JSON could not be encoded: {}";

inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kMarkdown = "markdown";
inline constexpr std::string_view kRaw = "raw";

// The view of one cell; JSON values are copied whole. A null pointer means the key is absent.
struct NotebookCell {
  NotebookCell();
  ~NotebookCell();
  NotebookCell(NotebookCell&&) noexcept;
  NotebookCell& operator=(NotebookCell&&) noexcept;

  std::uint64_t index = 0;
  // Present only when the cell's id is a string.
  std::optional<std::string> id;
  // The cell's type when it is a string, else empty.
  std::string cell_type;
  // The source as one text (a list source joined).
  std::string source;
  // The cell's metadata, JSON null when absent (never a null pointer).
  std::unique_ptr<nlohmann::json> metadata;
  std::unique_ptr<nlohmann::json> outputs;
  std::unique_ptr<nlohmann::json> execution_count;
  std::unique_ptr<nlohmann::json> attachments;
};

// What a read gives.
struct NotebookRead {
  NotebookRead();
  ~NotebookRead();
  NotebookRead(NotebookRead&&) noexcept;
  NotebookRead& operator=(NotebookRead&&) noexcept;

  std::optional<std::uint64_t> nbformat;
  std::optional<std::uint64_t> nbformat_minor;
  std::vector<NotebookCell> cells;
  // The document's metadata, JSON null when absent (never a null pointer).
  std::unique_ptr<nlohmann::json> metadata;
};

// Reads the notebook at `path`. Errors: those of WorkspaceFs::read_file, and invalid_path
// (no path) for malformed content (kJsonInvalid, kCellsMissing, kCellNotObject, kBadSource).
[[nodiscard]] std::expected<NotebookRead, FsError> read_notebook(const WorkspaceFs& fs,
                                                                 std::string_view path);

// The read as the notebook tool shows it: {cells, metadata, nbformat, nbformat_minor}, each
// cell with exactly attachments, cell_type, execution_count, id, index, metadata, outputs and
// source (absent values as null).
[[nodiscard]] nlohmann::json to_json(const NotebookRead& read);

// Inserts a new cell of `cell_type` with `source` at `index` (equal to the count appends).
// Errors: invalid_path (kBadCellType before the file is read, shape errors, kIndexOutOfRange,
// kCannotEncode) and those of read_file and write_file.
[[nodiscard]] std::expected<void, FsError> insert_notebook_cell(const WorkspaceFs& fs,
                                                                std::string_view path,
                                                                std::uint64_t index,
                                                                std::string_view cell_type,
                                                                std::string_view source);

// Replaces the source of the cell at `index`, and its type when `cell_type` is given.
[[nodiscard]] std::expected<void, FsError> replace_notebook_cell(
    const WorkspaceFs& fs,
    std::string_view path,
    std::uint64_t index,
    const std::optional<std::string>& cell_type,
    std::string_view source);

// Deletes the cell at `index`.
[[nodiscard]] std::expected<void, FsError> delete_notebook_cell(const WorkspaceFs& fs,
                                                                std::string_view path,
                                                                std::uint64_t index);

// A change to a parsed notebook's cell list; `ids_required` says whether new cells need ids.
using CellEdit =
    std::function<std::expected<void, FsError>(nlohmann::json& cells, bool ids_required)>;

// Reads and checks the notebook, applies `change` and writes the whole document back as
// compact JSON with sorted keys and a final line feed. A failing change writes nothing.
[[nodiscard]] std::expected<void, FsError> edit_notebook(const WorkspaceFs& fs,
                                                         std::string_view path,
                                                         const CellEdit& change);

}  // namespace workspace_fs::notebook
