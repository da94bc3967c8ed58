#pragma once
// Issued workspace scopes: read, write and deny glob patterns with per-call limits that narrow
// what a caller may touch inside a workspace root. Decides only; never touches the file system.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace workspace_fs {

inline constexpr std::string_view kWorkspaceScopeSchema = "orrery.workspace-scope.v1";
inline constexpr std::string_view kWorkspaceScopeArgument = "orreryWorkspaceScope";
inline constexpr std::uint64_t kScopeMaxBytes = 2097152;
inline constexpr std::uint64_t kScopeMaxListEntries = 500;
inline constexpr std::size_t kScopeMaxPatterns = 64;

// Stable codes of scope refusals.
enum class ScopeErrorCode {
  Invalid,
  SchemaInvalid,
  PatternInvalid,
  PathInvalid,
  CapabilityMismatch,
  ExpansionInvalid,
  LimitInvalid,
  Denied,
  Outside,
  LeaseCapabilitiesInvalid,
};

// Code text of a scope error code ("workspace_scope_invalid", ...).
[[nodiscard]] std::string_view scope_error_code_text(ScopeErrorCode code);

// A scope refusal: stable code and one sentence. Displays as "<code>: <message>".
struct ScopeError {
  ScopeErrorCode code = ScopeErrorCode::Invalid;
  std::string message;

  // The stable code text.
  [[nodiscard]] std::string_view code_text() const { return scope_error_code_text(code); }
  // "<code>: <message>".
  [[nodiscard]] std::string display() const;
};

// Builds a scope error.
[[nodiscard]] ScopeError make_scope_error(ScopeErrorCode code, std::string message);

// The kind of access asked of a scope.
enum class ScopeAccess { List, Read, Write };

// A granted access: the normalised workspace-relative path ("." for the root) and whether a
// List was granted only because the folder leads to something readable.
struct ScopedPath {
  std::string path;
  bool ancestor_only = false;
};

// Read and write capabilities of a lease; a parsed value has at least one set.
struct LeaseCapabilities {
  bool read = false;
  bool write = false;

  // A JSON array of "read"/"write" strings (`value` may be null for an absent value).
  [[nodiscard]] static std::expected<LeaseCapabilities, ScopeError> parse(
      const nlohmann::json* value);
  // A comma-separated text ("read , write").
  [[nodiscard]] static std::expected<LeaseCapabilities, ScopeError> parse_list(
      std::string_view text);
  // "read,write", "write" or "read".
  [[nodiscard]] std::string as_list() const;
};

// An issued, normalised workspace scope. Immutable; safe to share between threads.
struct WorkspaceScope {
  std::vector<std::string> read;
  std::vector<std::string> write;
  std::vector<std::string> deny;
  std::uint64_t max_read_bytes = kScopeMaxBytes;
  std::uint64_t max_write_bytes = kScopeMaxBytes;
  std::uint64_t max_list_entries = kScopeMaxListEntries;

  // Checks and normalises an issued document against the lease's capabilities.
  [[nodiscard]] static std::expected<WorkspaceScope, ScopeError> normalize(
      const nlohmann::json& document, LeaseCapabilities capabilities);
  // The scope of the whole root: read "**", write "**" when `writable`, defaults.
  [[nodiscard]] static WorkspaceScope workspace_root(bool writable);

  // True when read and write are exactly ["**"] and deny is empty.
  [[nodiscard]] bool whole_root_writable() const;
  // Decides one access to `path`.
  [[nodiscard]] std::expected<ScopedPath, ScopeError> access(ScopeAccess kind,
                                                             std::string_view path) const;
  // Whether entry `name` of the listed folder `dir` may be shown.
  [[nodiscard]] bool visible_entry(std::string_view dir, std::string_view name, bool is_dir) const;
  // The written form (keys in ascending order; expansion always present).
  [[nodiscard]] nlohmann::json to_value() const;

  friend bool operator==(const WorkspaceScope&, const WorkspaceScope&) = default;
};

// Normalises a workspace-relative path or pattern; "." only when `allow_root`.
[[nodiscard]] std::expected<std::string, ScopeError> normalize_relative_path(std::string_view text,
                                                                             bool allow_root);

// Normalises, checks and sorts one pattern list (`value` null when absent).
[[nodiscard]] std::expected<std::vector<std::string>, ScopeError> normalize_patterns(
    const nlohmann::json* value, std::string_view field, bool required);

// True when `pattern` matches the whole normalised `path`.
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view path);

}  // namespace workspace_fs
