#pragma once
// State of one workspace search and the operations of its tree walk: listing folders in a fixed
// order, filtering entries, reading and matching files, and the skip and stop records.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "workspace_fs/ops.hpp"
#include "workspace_fs/search/ignore.hpp"
#include "workspace_fs/search/literal_finder.hpp"
#include "workspace_fs/search/options.hpp"

namespace workspace_fs::search {

// Access asked of the caller's authority check: List for a folder, Read for anything else.
enum class AccessKind : std::uint8_t { Read, List };

// The caller's per-entry check: allowed (true), not allowed (false) or an error. Called on the
// search's thread with a path relative to the workspace root.
using AuthorityCheck =
    std::function<std::expected<bool, SearchError>(AccessKind, std::string_view)>;
// The caller's cancel hook: true once the search is to stop. An empty hook never cancels and
// costs nothing to poll.
using CancelHook = std::function<bool()>;

// Codes and texts of the walk's records.
namespace walk_texts {
inline constexpr std::string_view kFilesystemError = "filesystem_error";
inline constexpr std::string_view kDirectoryIncomplete = "directory_incomplete";
inline constexpr std::string_view kFilenameEncoding = "filename_encoding";
inline constexpr std::string_view kFilenameEncodingMessage = "non-UTF-8 file name omitted";
inline constexpr std::string_view kDepthLimit = "depth_limit";
inline constexpr std::string_view kDepthLimitMessage = "directory depth limit reached";
inline constexpr std::string_view kIgnoreInvalid = "ignore_invalid";
inline constexpr std::string_view kStopPrefix = "search stopped: ";
inline constexpr std::string_view kMatchLimit = "match_limit";
inline constexpr std::string_view kFileLimit = "file_limit";
inline constexpr std::string_view kOutputLimit = "output_limit";
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kIgnored = "ignored";
inline constexpr std::string_view kUnauthorizedIgnore = "unauthorized_ignore";
}  // namespace walk_texts

// Codes and texts of reading one file.
namespace read_texts {
inline constexpr std::string_view kOutside = "PATH_OUTSIDE_WORKSPACE";
inline constexpr std::string_view kNotFound = "path_not_found";
inline constexpr std::string_view kNotFoundPrefix = "search_files target does not exist: ";
inline constexpr std::string_view kNotFile = "path_not_file";
inline constexpr std::string_view kTooLarge = "read_too_large";
inline constexpr std::string_view kGrew = "file grew past the search read limit";
inline constexpr std::string_view kCanceledMessage = "search canceled while reading";
inline constexpr std::string_view kBinary = "binary_file";
inline constexpr std::string_view kBinaryMessage = "NUL bytes; not searched as text";
inline constexpr std::string_view kInvalidUtf8 = "invalid_utf8";
inline constexpr std::string_view kInvalidUtf8Message =
    "file is not valid UTF-8; no transcoding performed";
}  // namespace read_texts

// Skip records kept in full; later ones are only counted.
inline constexpr std::size_t kMaxSkipRecords = 20;
// Bytes per further read of a file that turned out longer than its status said.
inline constexpr std::size_t kReadChunk = 65536;

// One search run's state. Single-threaded: owned by the run; the workspace, options and
// callbacks must outlive it. Records are JSON objects written with sorted keys.
class Search {
public:
  Search(const WorkspaceFs& fs,
         const SearchOptions& options,
         const AuthorityCheck& check,
         const CancelHook& cancel);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Walks `folder` (relative to the workspace root, "." for the root) at `depth`. Fails only
  // with an authority-check error that `allowed` does not absorb. `parent_fd` and `name`, when
  // given, locate the folder as a real folder entry of its listed parent.
  [[nodiscard]] std::expected<void, SearchError> walk(const std::string& folder,
                                                      std::uint64_t depth,
                                                      IgnoreStack& stack,
                                                      int parent_fd = -1,
                                                      const std::string* name = nullptr);
  // Records one thing not searched (complete becomes false; at most 20 records kept).
  void skip(std::string_view path, std::string_view code, std::string_view message);
  // Records why the search ended early and sets `stopped`.
  void stop(std::string_view path, std::string_view reason);
  // The authority check; scope, escape and permission errors count as not allowed.
  [[nodiscard]] std::expected<bool, SearchError> allowed(AccessKind kind, std::string_view path);
  // The whole text of a file (valid UTF-8, at most max_file_bytes), polling the cancel hook
  // before every chunk.
  [[nodiscard]] std::expected<std::string, SearchError> read(std::string_view path);
  // Pushes the rule sets of `folder`'s ignore files; problems become skips and tallies.
  void load_ignore(std::string_view folder, IgnoreStack& stack);

  // Whether the cancel hook asks to stop.
  [[nodiscard]] bool canceled() const { return cancel_ && cancel_(); }

  // Match, path or count records in the order produced.
  std::vector<nlohmann::json> matches;
  // File context records (extended report only).
  std::vector<nlohmann::json> files;
  // The first 20 skip records.
  std::vector<nlohmann::json> skipped;
  // Every skip, kept or not, counted by code.
  std::map<std::string, std::uint64_t> skipped_by_code;
  // Files whose reading was attempted in a content scan.
  std::uint64_t scanned_files = 0;
  // Version-control folders left out.
  std::uint64_t excluded_directories = 0;
  // Serialized bytes of the accepted records.
  std::uint64_t output_bytes = 0;
  // Entries dropped without a record, by reason.
  std::map<std::string, std::uint64_t> filtered_by_reason;
  // Sum of the counts of accepted files and count records.
  std::uint64_t total_matches = 0;
  // False once anything was skipped or stopped.
  bool complete = true;
  // Set by a stop; nothing further is processed.
  bool stopped = false;

private:
  // One listed entry: its raw name and the listing's type code (DT_*; DT_UNKNOWN = 0).
  struct Entry {
    std::string name;
    unsigned char type = 0;
  };
  enum class Next : std::uint8_t { Continue, Leave };

  [[nodiscard]] std::expected<Next, SearchError> entry(const std::string& folder,
                                                       int dir_fd,
                                                       const Entry& e,
                                                       std::uint64_t depth,
                                                       IgnoreStack& stack);
  // Scans one file; `dir_fd` and `name` locate a regular entry of the listed folder, which is
  // opened through that folder's descriptor (no link followed) instead of by path.
  [[nodiscard]] Next scan(const std::string& folder,
                          const std::string& path,
                          int dir_fd,
                          const Entry& e);
  // Steps after the open and status of a regular file of `size` bytes: limit, read into `out`
  // (replacing its content, keeping its capacity), NUL and UTF-8 tests.
  [[nodiscard]] std::expected<void, SearchError> read_open(int fd,
                                                           std::uint64_t size,
                                                           std::string_view path,
                                                           std::string& out);
  // As `read`, into `out`.
  [[nodiscard]] std::expected<void, SearchError> read_into(std::string_view path, std::string& out);
  void context_groups(const std::string& path,
                      std::string_view text,
                      const std::vector<std::pair<std::size_t, std::size_t>>& lines,
                      const std::vector<std::size_t>& matched);
  // Charges the budget for `record`; false when it does not fit.
  [[nodiscard]] bool charge(const nlohmann::json& record);
  [[nodiscard]] std::string absolute(std::string_view rel) const;

  const WorkspaceFs& fs_;
  const SearchOptions& options_;
  const AuthorityCheck& check_;
  const CancelHook& cancel_;
  std::string root_text_;
  std::u16string units_;  // reused UTF-16 buffer of the current line or text
  std::string content_;   // reused buffer of the file being scanned
  std::vector<std::pair<std::size_t, std::size_t>> lines_;  // reused line bounds of content_
  std::unique_ptr<search_regex::LineFilter> filter_;  // single-line scans only
  LiteralFinder literal_;  // the pattern's required literal (empty when none)
};

}  // namespace workspace_fs::search
