#include "local_gateway/satellite/inventory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/js/json.hpp"
#include "base/text.hpp"
#include "local_gateway/satellite/collate.hpp"
#include "local_gateway/satellite/flavour_path.hpp"
#include "local_gateway/satellite/local_workspaces.hpp"

namespace local_gateway::satellite::inventory {
namespace {

using inventory_env::InventoryEnv;
using inventory_env::Platform;
using inventory_env::Scan;

constexpr std::array<std::string_view, 4> kNoiseAnywhere = {"node_modules", ".trash",
                                                            "ntuser.dat", "__pycache__"};
constexpr std::array<std::string_view, 20> kNoiseInHome = {
    "appdata",        "application data",
    "applications",   "contacts",
    "cookies",        "favorites",
    "intelgraphicsprofiles", "library",
    "links",          "local settings",
    "microsoftedgebackups",  "nethood",
    "onedrivetemp",   "printhood",
    "recent",         "saved games",
    "searches",       "sendto",
    "start menu",     "templates"};
constexpr std::array<std::string_view, 6> kNoiseWindows = {
    "windows",     "program files", "program files (x86)", "programdata", "$recycle.bin",
    "system volume information"};
constexpr std::array<std::string_view, 9> kNoisePosix = {
    "/proc", "/sys", "/dev", "/run", "/var", "/etc", "/private/var", "/usr/lib", "/system"};
constexpr std::array<std::string_view, 3> kNoiseBelowHome = {"library", "appdata",
                                                             "application data"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kCommonFolders = {{
    {"Documents", "documents"}, {"Desktop", "desktop"}, {"Downloads", "downloads"}}};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Whether `path` is `prefix` or begins with `prefix` followed by `sep`.
bool is_or_below(std::string_view path, std::string_view prefix, char sep) {
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == sep);
}

bool native_folder(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The rows being built and the lowercased roots already listed.
class InventoryBuilder {
public:
  explicit InventoryBuilder(const InventoryEnv& env) : env_(env), scan_(env) {}

  void add(std::string_view path, std::string_view name, std::string_view source) {
    if (!scan_.is_absolute_root(path)) {
      return;
    }
    const auto r = scan_.resolve(path);
    if (!r || r->empty() || !native_folder(scan_.fs_path(*r)) ||
        is_noise_directory(*r, env_.home) || !seen_.insert(base::ascii_lower(*r)).second) {
      return;
    }
    std::string shown(name);
    if (shown.empty()) {
      shown = Scan::basename(env_.platform, *r);
      if (shown.empty()) {
        shown = *r;
      }
    }
    rows_.push_back(row(*r, shown, source));
  }

  void add_drives() {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      const std::string text = std::string(1, letter) + ":\\";
      struct stat st{};
      if (::stat(scan_.fs_path(text).c_str(), &st) != 0) {
        continue;
      }
      if (seen_.insert(base::ascii_lower(text)).second) {
        rows_.push_back(row(text, text.substr(0, 2), kSourceDrive));
      }
    }
  }

  std::vector<base::js::JsValue> take() {
    if (rows_.size() > kMaxRows) {
      rows_.resize(kMaxRows);
    }
    return std::move(rows_);
  }

private:
  const InventoryEnv& env_;
  Scan scan_;
  std::set<std::string, std::less<>> seen_;
  std::vector<base::js::JsValue> rows_;
};

}  // namespace

base::js::JsValue row(std::string_view root, std::string_view name, std::string_view source) {
  base::js::JsObject object;
  object.set("root", root);
  object.set("name", name);
  object.set("source", source);
  return object;
}

bool is_noise_directory(std::string_view path_in, std::string_view root_in) {
  if (path_in.empty()) {
    return true;
  }
  const std::string path = base::ascii_lower(path_in);
  const std::string root = base::ascii_lower(root_in);
  if (!root.empty() && path == root) {
    return false;
  }
  const std::string name = base::ascii_lower(inventory_env::win32_basename(path));
  if (one_of(name, kNoiseAnywhere)) {
    return true;
  }
  if (!root.empty() && (path == root + "/" + name || path == root + "\\" + name) &&
      one_of(name, kNoiseInHome)) {
    return true;
  }
  if (path.size() >= 3 && base::is_ascii_alpha(path[0]) && path[1] == ':' && path[2] == '\\') {
    const std::string_view rest = std::string_view(path).substr(3);
    for (const std::string_view folder : kNoiseWindows) {
      if (is_or_below(rest, folder, '\\')) {
        return true;
      }
    }
  }
  if (path.starts_with('/')) {
    for (const std::string_view folder : kNoisePosix) {
      if (is_or_below(path, folder, '/')) {
        return true;
      }
    }
  }
  if (!root.empty()) {
    for (const std::string_view folder : kNoiseBelowHome) {
      if (path.starts_with(root + "/" + std::string(folder) + "/") ||
          path.starts_with(root + "\\" + std::string(folder) + "\\")) {
        return true;
      }
    }
  }
  return false;
}

std::vector<FolderEntry> list_folder_entries(const InventoryEnv& env, std::string_view folder) {
  const Scan scan(env);
  if (!scan.is_absolute_root(folder)) {
    return {};
  }
  const auto resolved = scan.resolve(folder);
  if (!resolved) {
    return {};
  }
  const auto entries = scan.read_dir(*resolved);
  if (!entries) {
    return {};
  }
  std::vector<FolderEntry> out;
  for (const auto& entry : *entries) {
    if (out.size() >= kMaxFolderEntries) {
      break;
    }
    if (entry.name.empty() || entry.name.starts_with('.') || entry.is_file) {
      continue;
    }
    std::string path = flavour_path::join(env.platform, {*resolved, entry.name});
    if (entry.is_dir || (entry.is_symlink && native_folder(scan.fs_path(path)))) {
      out.push_back({std::move(path), entry.name});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return collate::locale_compare(a.name, b.name) < 0;
  });
  return out;
}

std::vector<base::js::JsValue> list_device_directory_inventory(const InventoryEnv& env) {
  InventoryBuilder rows(env);
  const std::string home_name = Scan::basename(env.platform, env.home);
  rows.add(env.home, home_name.empty() ? kHomeName : std::string_view(home_name), kSourceHome);
  if (env.platform == Platform::Windows) {
    rows.add_drives();
  }
  for (const auto& entry : list_folder_entries(env, env.home)) {
    rows.add(entry.path, entry.name, kSourceHomeChild);
  }
  for (const auto& [folder, label] : kCommonFolders) {
    const std::string f = flavour_path::join(env.platform, {env.home, folder});
    rows.add(f, folder, kSourceCommon);
    for (const auto& entry : list_folder_entries(env, f)) {
      rows.add(entry.path, entry.name, label);
    }
  }
  for (const auto& workspace : local_workspaces::list_local_workspaces(env)) {
    rows.add(workspace.root, Scan::basename(env.platform, workspace.root), workspace.source);
  }
  return rows.take();
}

std::expected<std::vector<base::js::JsValue>, std::string> scan_once(const InventoryEnv& env) {
  auto rows = list_device_directory_inventory(env);
  std::string json;
  base::js::write_value(json, base::js::JsValue(base::js::JsArray(rows)));
  if (json.size() > kMaxInventoryBytes) {
    return std::unexpected(std::string(kInvalidHeader));
  }
  return rows;
}

}  // namespace local_gateway::satellite::inventory
