#include "orrery_client/worker/tree.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace orrery_client::worker::tree {

namespace {

struct StatRow {
  std::uint32_t parent = 0;
  std::uint64_t start = 0;
};

// Parent id and start time from /proc/<pid>/stat; the command name may hold spaces and ")".
bool read_stat(const std::filesystem::path& file, StatRow& row) {
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return false;
  }
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // After the name: state(3) ppid(4) ... starttime(22).
  for (int index = 3; index <= 22 && (fields >> field); ++index) {
    if (index == 4) {
      row.parent = static_cast<std::uint32_t>(std::stoul(field));
    } else if (index == 22) {
      row.start = std::stoull(field);
      return true;
    }
  }
  return false;
}

}  // namespace

void ProcessTree::observe() {
  std::map<std::uint32_t, StatRow> rows;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    std::uint32_t pid = 0;
    const auto [end, problem] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (problem != std::errc() || end != name.data() + name.size()) {
      continue;
    }
    StatRow row;
    try {
      if (read_stat(entry.path() / "stat", row)) {
        rows.emplace(pid, row);
      }
    } catch (const std::exception&) {
      continue;  // a process that ended while it was read
    }
  }
  std::vector<std::uint32_t> members;
  if (rows.contains(root_)) {
    members.push_back(root_);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& [pid, row] : rows) {
      if (row.parent == members[i] && std::ranges::find(members, pid) == members.end()) {
        members.push_back(pid);
      }
    }
  }
  for (const auto pid : members) {
    const Instance instance{pid, rows.at(pid).start};
    if (std::ranges::find(instances_, instance) == instances_.end()) {
      instances_.push_back(instance);
    }
  }
}

}  // namespace orrery_client::worker::tree
