// The paths a file tool call writes, path resolution and file stamps: the parts of write
// reporting that do not touch the hub.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "local_runtime/hand_writes/hub.hpp"

namespace local_runtime::hand_writes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

void patch_paths(std::string_view patch, std::vector<std::string>& out) {
  const auto add = [&out](std::string name) {
    for (const auto& known : out) {
      if (known == name) {
        return;
      }
    }
    out.push_back(std::move(name));
  };
  std::size_t start = 0;
  while (start < patch.size()) {
    std::size_t end = patch.find('\n', start);
    std::string_view line =
        patch.substr(start, end == std::string_view::npos ? patch.size() - start : end - start);
    start = end == std::string_view::npos ? patch.size() : end + 1;
    if (line.ends_with('\r') && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    if (line.size() > 11 && line.starts_with("rename from ")) {
      if (line.size() > 12) {
        add(std::string(line.substr(12)));
      }
    } else if (line.size() >= 10 && line.starts_with("rename to ")) {
      if (line.size() > 10) {
        add(std::string(line.substr(10)));
      }
    } else if (line.size() >= 4 && (line.starts_with("--- ") || line.starts_with("+++ "))) {
      std::string_view name = line.substr(4);
      name = name.substr(0, name.find('\t'));
      const auto first = name.find_first_not_of(" \t\r\n\f\v");
      if (first == std::string_view::npos) {
        continue;
      }
      name = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
      if (name == "/dev/null") {
        continue;
      }
      if (name.size() >= 2 && (name.starts_with("a/") || name.starts_with("b/"))) {
        name.remove_prefix(2);
      }
      if (!name.empty()) {
        add(std::string(name));
      }
    }
  }
}

}  // namespace

std::vector<std::string> written_paths(std::string_view tool, const Json& args) {
  std::vector<std::string> out;
  const auto take = [&](std::string_view key) {
    if (!args.is_object()) {
      return;
    }
    const auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) {
      out.push_back(it->get<std::string>());
    }
  };
  if (tool == "copy") {
    take("to");
  } else if (tool == "move_path") {
    take("from");
    take("to");
  } else if (tool == "remove" || tool == "write_file" || tool == "write_bytes" ||
             tool == "replace_text" || tool == "insert_notebook_cell" ||
             tool == "delete_notebook_cell" || tool == "replace_notebook_cell") {
    take("path");
  } else if (tool == "apply_patch" && args.is_object()) {
    const auto it = args.find("patch");
    if (it != args.end() && it->is_string()) {
      patch_paths(it->get_ref<const std::string&>(), out);
    }
  }
  return out;
}

fs::path resolved(const fs::path& path) {
  fs::path normal = path.root_path();
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (normal.has_relative_path()) {
        normal = normal.parent_path();
      }
      continue;
    }
    normal /= part;
  }
  std::vector<fs::path> tail;
  fs::path current = normal;
  while (true) {
    std::error_code ec;
    fs::path real = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        real /= *it;
      }
      return real;
    }
    if (!current.has_filename() || !current.has_parent_path() || current.parent_path() == current) {
      return normal;
    }
    tail.push_back(current.filename());
    current = current.parent_path();
  }
}

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  std::uint64_t ms = 0;
  if (st.st_mtim.tv_sec >= 0) {
    ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  }
  return Stamp{static_cast<std::uint64_t>(st.st_size), ms};
}

}  // namespace local_runtime::hand_writes
