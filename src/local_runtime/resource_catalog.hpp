#pragma once
// Reading device resources from disk: the front matter of a Markdown file, the publication of a
// Skill folder, and the sorted sub-folders of a folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace local_runtime::resource_catalog {

inline constexpr std::string_view kSkillFile = "SKILL.md";
// The largest SKILL.md that is read, in bytes.
inline constexpr std::uintmax_t kSkillMaxBytes = 262144;
inline constexpr std::string_view kSkillNotFoundCode = "SKILL_FILE_NOT_FOUND";
inline constexpr std::string_view kSkillNotFoundFormat = "no SKILL.md at {}";
inline constexpr std::string_view kSkillTooLargeCode = "SKILL_FILE_TOO_LARGE";
inline constexpr std::string_view kSkillTooLargeFormat = "{} is {} bytes; a Skill is at most {}";
inline constexpr std::string_view kSkillUnreadableCode = "SKILL_FILE_UNREADABLE";
inline constexpr std::string_view kSkillUnreadableFormat = "{} is not readable UTF-8 text";

// A refusal: a stable code and one sentence.
struct CatalogRefusal {
  std::string code;
  std::string message;
  friend bool operator==(const CatalogRefusal&, const CatalogRefusal&) = default;
};

// The "name" and "description" of a front matter block.
struct FrontMatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// The front matter of `text`: a first line "---", then "key: value" lines up to the next "---"
// line or the end; values trimmed and unquoted; empty and block-marker values ignored; first
// occurrence wins. Pure.
[[nodiscard]] FrontMatter front_matter(std::string_view text);

// The Skill object of a Skill folder (or of its SKILL.md): "name" (the folder's name), "content",
// "file", and "title"/"summary" from the front matter when present. Refusals: the three codes
// above. Blocks on the file system.
[[nodiscard]] std::expected<nlohmann::json, CatalogRefusal> skill_publication(
    const std::filesystem::path& path);

// The directory entries of `folder` (links followed), sorted by path; unreadable entries and
// folders give nothing. Blocks.
[[nodiscard]] std::vector<std::filesystem::path> sorted_dirs(const std::filesystem::path& folder);

}  // namespace local_runtime::resource_catalog
