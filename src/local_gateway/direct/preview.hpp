#pragma once
// Preview targets: per Task folder, the loopback port that answers for its preview, kept in
// `<state dir>/preview-targets/<sha256 of the folder text>.json`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace local_gateway::direct::preview {

inline constexpr std::string_view kTargetsFolder = "preview-targets";
inline constexpr std::string_view kTargetSchema = "orrery.direct-preview-target.v1";
inline constexpr std::string_view kPortRange = "a preview port is 1–65535";

// `<state dir>/preview-targets/<hash>.json` for the folder path as passed in. Pure.
[[nodiscard]] std::filesystem::path target_path(const std::filesystem::path& state_dir,
                                                const std::filesystem::path& folder);

// Records the port for the folder (canonicalised when possible), replaced atomically through
// the safe-file writer (sibling "<hash>.json.tmp", mode 0600, flushed); the target path or the
// system error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> announce(
    const std::filesystem::path& state_dir,
    const std::filesystem::path& folder,
    std::uint16_t port,
    std::int64_t now_ms);

// Removes the folder's target: true when one was removed, false when there was none.
[[nodiscard]] std::expected<bool, std::string> withdraw(const std::filesystem::path& state_dir,
                                                        const std::filesystem::path& folder);

// The announced port for the folder, or nothing for any problem. Never fails.
[[nodiscard]] std::optional<std::uint16_t> resolve(const std::filesystem::path& state_dir,
                                                   const std::filesystem::path& folder);

}  // namespace local_gateway::direct::preview
