#pragma once
// The narrowed workspace scope of a lease: the shape check of its read, write and deny pattern
// lists, the normalisation of the relative paths calls name, whole-path glob matching and the
// per-operation access decision the Dezi's file tools ask for. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::serve::wscope {

inline constexpr std::string_view kScopeDenied = "workspace_scope_denied";
inline constexpr std::string_view kScopeOutside = "workspace_scope_outside";
inline constexpr std::string_view kNotObject = "it is not an object";
inline constexpr std::string_view kPatternsNotList = "its {} patterns are not a list of strings";
inline constexpr std::string_view kLimitInvalid =
    "its maxListEntries limit is not a number of at least 1";

// None when `scope` has the shape the Dezi enforces exactly, else the reason.
[[nodiscard]] std::optional<std::string> narrowed_scope_gate(const base::js::JsValue& scope);
// The normalised relative path ("/" separators, no "./", "//", trailing "/", "..", NUL, absolute
// or "~" start); "." only when `allow_dot`. None: invalid.
[[nodiscard]] std::optional<std::string> normalize_relative(std::string_view path, bool allow_dot);
// Whether `pattern` matches the whole normalised `path`.
[[nodiscard]] bool glob_matches(std::string_view path, std::string_view pattern);

// An access decision: the normalised path and, when refused, the refusal code.
struct Access {
  std::string path;
  std::optional<std::string_view> refusal;  // kScopeDenied or kScopeOutside
  [[nodiscard]] bool allowed() const { return !refusal.has_value(); }
};

// The decision for `operation` ("read", "write", "list" or another, which reads as "read") on
// `path`; none when the path is invalid.
[[nodiscard]] std::optional<Access> workspace_scope_access(const base::js::JsValue& scope,
                                                           std::string_view operation,
                                                           std::string_view path);
// 1 when the entry `name` of directory `dir` is visible, 0 when hidden, 2 when a path is invalid.
[[nodiscard]] int entry_visible(const base::js::JsValue& scope,
                                std::string_view dir,
                                std::string_view name,
                                bool is_dir);

}  // namespace local_gateway::satellite::brain_hand::serve::wscope
