#pragma once
// The directory inventory a presence report carries: home, drives, visible folders of home and
// of the common folders, and the local workspaces, as at most 200 JSON rows without system or
// profile folders. Synchronous and blocking; shares no state between calls.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/js/value.hpp"
#include "local_gateway/satellite/inventory_env.hpp"

namespace local_gateway::satellite::inventory {

// Error texts of a scan.
inline constexpr std::string_view kTimeout = "directory-inventory-timeout";
inline constexpr std::string_view kUnreaped = "directory-inventory-unreaped";
inline constexpr std::string_view kInvalidHeader = "directory-inventory-invalid-header";

// Row sources written by the inventory itself (workspace rows carry their discovery label).
inline constexpr std::string_view kSourceHome = "home";
inline constexpr std::string_view kSourceDrive = "drive";
inline constexpr std::string_view kSourceHomeChild = "home-child";
inline constexpr std::string_view kSourceCommon = "common";
inline constexpr std::string_view kHomeName = "Home";

inline constexpr std::size_t kMaxRows = 200;
inline constexpr std::size_t kMaxFolderEntries = 400;
inline constexpr std::size_t kMaxInventoryBytes = 1'048'576;

// One visible sub-folder: the joined path and the entry name.
struct FolderEntry {
  std::string path;
  std::string name;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// The object {"root", "name", "source"} in that key order.
[[nodiscard]] base::js::JsValue row(std::string_view root,
                                    std::string_view name,
                                    std::string_view source);

// Whether a folder is a system or profile folder never offered to the user; `root` is the home
// folder (or empty). Case-insensitive (ASCII). Pure.
[[nodiscard]] bool is_noise_directory(std::string_view path, std::string_view root);

// The sub-folders of `folder` (directories and links to directories; no hidden names), the first
// 400 in name-byte order, sorted by locale collation. Empty when the folder cannot be listed.
[[nodiscard]] std::vector<FolderEntry> list_folder_entries(const inventory_env::InventoryEnv& env,
                                                           std::string_view folder);

// The rows of the inventory, at most 200; the first source to offer a folder (compared without
// ASCII case) names it. Never fails; unreadable folders are skipped.
[[nodiscard]] std::vector<base::js::JsValue> list_device_directory_inventory(
    const inventory_env::InventoryEnv& env);

// The rows, or `kInvalidHeader` when their compact JSON exceeds 1,048,576 bytes.
[[nodiscard]] std::expected<std::vector<base::js::JsValue>, std::string> scan_once(
    const inventory_env::InventoryEnv& env);

}  // namespace local_gateway::satellite::inventory
