#include "agent_sessions/context.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "agent_sessions/text.hpp"
#include "base/js/utf8.hpp"

namespace agent_sessions::context {
namespace {

// Keys of a note and of an index row.
constexpr std::string_view kText = "text";
constexpr std::string_view kAccount = "account";
constexpr std::string_view kBrainId = "brainId";
constexpr std::string_view kBytes = "bytes";
constexpr std::string_view kEntries = "entries";
constexpr std::string_view kHeadline = "headline";
constexpr std::string_view kLastBy = "lastBy";
constexpr std::string_view kTopic = "topic";
constexpr std::string_view kUpdatedAt = "updatedAt";

nlohmann::json member_or_null(const nlohmann::json& note, std::string_view key) {
  const auto it = note.find(key);
  return it == note.end() ? nlohmann::json(nullptr) : *it;
}

}  // namespace

std::vector<nlohmann::json> notes(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return out;
  }
  std::string line;
  while (std::getline(in, line)) {
    // A carriage return ends a line only before a line feed; the last line may have none.
    if (!line.empty() && line.back() == '\r' && !in.eof()) {
      line.pop_back();
    }
    if (!base::js::is_valid_utf8(line)) {
      break;
    }
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      continue;
    }
    const auto text = value.find(kText);
    if (text != value.end() && text->is_string()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

std::string headline(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    const bool ended = end != std::string_view::npos;
    if (!ended) {
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    if (ended && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!base::js::trim_unicode(line).empty()) {
      return clean(line, kHeadlineLimit);
    }
    if (!ended) {
      break;
    }
    at = end + 1;
  }
  return "";
}

nlohmann::json topic_row(const TopicFile& file) {
  const std::vector<nlohmann::json> found = notes(file.path);
  nlohmann::json row = nlohmann::json::object();
  row[kTopic] = file.topic;
  row[kEntries] = found.size();
  row[kUpdatedAt] = iso(file.modified);
  row[kBytes] = file.bytes;
  nlohmann::json last_by = {{kAccount, nullptr}, {kBrainId, nullptr}};
  nlohmann::json head = nullptr;
  if (!found.empty()) {
    const nlohmann::json& last = found.back();
    last_by[kAccount] = member_or_null(last, kAccount);
    last_by[kBrainId] = member_or_null(last, kBrainId);
    head = headline(last.at(kText).get_ref<const std::string&>());
  }
  row[kLastBy] = std::move(last_by);
  row[kHeadline] = std::move(head);
  return row;
}

}  // namespace agent_sessions::context
