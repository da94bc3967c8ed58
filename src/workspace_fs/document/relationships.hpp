#pragma once
// Package relationships of an Office package, with targets resolved to part names.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_fs/document/error.hpp"
#include "workspace_fs/document/zip.hpp"

namespace workspace_fs::document {

// One internal relationship of a part.
struct Relationship {
  std::string id;
  // Resolved part name of the target, without a leading slash.
  std::string target;
  // Last path segment of the relationship type ("image", "notesSlide"); empty without a type.
  std::string kind;
};

// Relationships listed in the part `rels_part` (leading slashes ignored), targets resolved
// against `base` (a folder, "" for the package root), in document order. A missing part gives
// an empty list; external targets and records without Id or Target are skipped. Errors: those
// of Zip::read and walk.
[[nodiscard]] std::expected<std::vector<Relationship>, DocumentError> relationships(
    const Zip& zip, std::string_view rels_part, std::string_view base);

// `target` resolved against `base`: absolute targets are taken from the package root; empty
// and "." segments dropped; ".." removes the previous kept segment.
[[nodiscard]] std::string resolve_target(std::string_view base, std::string_view target);

}  // namespace workspace_fs::document
