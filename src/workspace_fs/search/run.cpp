#include "workspace_fs/search/run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs::search {

std::expected<nlohmann::json, SearchError> search(const WorkspaceFs& fs,
                                                  const SearchOptions& options,
                                                  const AuthorityCheck& check,
                                                  const CancelHook& cancel) {
  auto root_ok = check(AccessKind::List, options.path);
  if (!root_ok) {
    return std::unexpected(std::move(root_ok.error()));
  }
  if (!*root_ok) {
    return std::unexpected(SearchError::make(search_codes::kPermissionDenied, kRootNotAllowed));
  }
  auto resolved = fs.resolve(options.path);
  if (!resolved) {
    return std::unexpected(
        SearchError::make(resolved.error().code_text(), resolved.error().display()));
  }
  // A root that does not exist resolves lexically and is no error here: the walk cannot list
  // it and reports it as a skipped entry, so the result says the search is incomplete.
  // The root relative to the workspace, "/"-separated; "." for the workspace itself.
  const std::string root = fs.root().string();
  std::string full = resolved->string();
  std::string rel;
  if (full.size() > root.size() && full.starts_with(root)) {
    rel = base::utf8_lossy::decode(std::string_view(full).substr(root.size()));
    rel.erase(0, rel.find_first_not_of('/'));
  }
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.empty()) {
    rel = ".";
  }

  Search state(fs, options, check, cancel);
  IgnoreStack stack;
  if (options.respect_ignore) {
    std::string current = ".";
    for (const auto piece : path_components(rel)) {
      state.load_ignore(current, stack);
      current = current == "." ? std::string(piece) : current + "/" + std::string(piece);
    }
  }
  auto walked = state.walk(rel, 1, stack);
  if (!walked) {
    return std::unexpected(std::move(walked.error()));
  }

  const std::uint64_t skipped_total =
      std::accumulate(state.skipped_by_code.begin(), state.skipped_by_code.end(), std::uint64_t{0},
                      [](std::uint64_t a, const auto& kv) { return a + kv.second; });
  nlohmann::json doc = nlohmann::json::object();
  doc["tool"] = kToolName;
  doc["path"] = rel;
  doc["matches"] = std::move(state.matches);
  doc["complete"] = state.complete;
  doc["scannedFiles"] = state.scanned_files;
  if (!state.skipped.empty()) {
    doc["skipped"] = std::move(state.skipped);
  }
  if (skipped_total > kMaxSkipRecords) {
    doc["skippedTotal"] = skipped_total;
    doc["skippedByCode"] = state.skipped_by_code;
  }
  if (state.excluded_directories != 0) {
    doc["excludedDirectories"] = state.excluded_directories;
  }
  if (options.output_mode == OutputMode::Count) {
    doc["totalMatches"] = state.total_matches;
  }
  if (options.extended_report) {
    doc["files"] = std::move(state.files);
    doc["filteredByReason"] = state.filtered_by_reason.empty()
                                  ? nlohmann::json::object()
                                  : nlohmann::json(state.filtered_by_reason);
    doc["limits"] = nlohmann::json{{"maxFileBytes", options.max_file_bytes},
                                   {"maxFiles", options.max_files},
                                   {"maxDirectoryEntries", options.max_directory_entries},
                                   {"maxOutputBytes", options.max_output_bytes}};
  }
  return doc;
}

}  // namespace workspace_fs::search
