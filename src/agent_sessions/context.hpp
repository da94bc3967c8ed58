#pragma once
// The context store's topic files: their notes, the headline of a note and the row that stands
// for one topic in an area's index. Reads files only; safe from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace agent_sessions::context {

// Characters a headline keeps before it is cut.
inline constexpr std::size_t kHeadlineLimit = 160;

// One topic file found by the index scan.
struct TopicFile {
  std::string topic;                               // file name without ".jsonl"
  std::filesystem::path path;                      // the file
  std::chrono::system_clock::time_point modified;  // its modification time
  std::uint64_t bytes = 0;                         // its size
};

// The notes of a topic file: its lines in order, each read as JSON, keeping values whose "text"
// member is a string. Reading stops at the first line that is not UTF-8 text or cannot be read;
// a file that cannot be opened has no notes. Never fails.
[[nodiscard]] std::vector<nlohmann::json> notes(const std::filesystem::path& path);

// The first line of `text` that is not blank (lines end at line feeds; a carriage return before
// one is dropped), cleaned with a limit of 160 characters; "" when there is none.
[[nodiscard]] std::string headline(std::string_view text);

// The index row of one topic: an object with "bytes", "entries", "headline", "lastBy" (with
// "account" and "brainId"), "topic" and "updatedAt", keys in sorted order. Never fails.
[[nodiscard]] nlohmann::json topic_row(const TopicFile& file);

}  // namespace agent_sessions::context
