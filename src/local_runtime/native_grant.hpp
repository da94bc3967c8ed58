#pragma once
// Native grants: the terms of one call, left in the device's grant folder by the process that
// allocates the call and taken once by the process that serves it, within two minutes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_runtime/share_files.hpp"

namespace local_runtime::native_grant {

inline constexpr std::string_view kGrantFolder = "native-grants";
inline constexpr std::string_view kCallIdNotPlain = "callId is not a plain name";
inline constexpr std::string_view kNotUtf8Path = "grant path is not valid UTF-8";
// How long a grant can be taken after it was left.
inline constexpr std::uint64_t kGrantLifeMs = 120000;

// The terms of one call. Plain value.
struct NativeGrant {
  std::filesystem::path workspace;
  bool write = false;
  std::optional<std::vector<std::string>> tools;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::filesystem::path> hand_config;
  std::uint64_t expires_at_ms = 0;
  friend bool operator==(const NativeGrant&, const NativeGrant&) = default;
};

// The grant folder: "native-grants" in the device share state directory; none when neither
// ORRERY_LOCAL_SHARE_STATE_DIR nor HOME locates it.
[[nodiscard]] std::optional<std::filesystem::path> grant_dir();

// Leaves the grant of `call_id` in `dir` (created, then set to 0700) as "{callId}.json", mode
// 0600, created exclusively, expiring 120000 ms after `now`. Errors: InvalidInput
// kCallIdNotPlain (nothing written); Other kNotUtf8Path for a path that cannot be written as text
// (checked before anything is created); Os for the folder or file steps, an existing file
// included. Blocks.
[[nodiscard]] std::expected<void, share_files::IoError> leave(
    const std::filesystem::path& dir,
    std::string_view call_id,
    const std::filesystem::path& workspace,
    bool write,
    const std::optional<std::vector<std::string>>& tools,
    std::optional<std::uint32_t> max_turns,
    const std::optional<std::filesystem::path>& hand_config,
    std::chrono::system_clock::time_point now);

// Takes the grant of `call_id`: reads and deletes its file, then gives it only when `now` is
// before its expiry and its workspace is an existing folder. Every failure gives none, and a
// grant whose file was deleted is spent whatever follows. Blocks.
[[nodiscard]] std::optional<NativeGrant> take(const std::filesystem::path& dir,
                                              std::string_view call_id,
                                              std::chrono::system_clock::time_point now);

// Deletes the grant file of `call_id` when the id is a plain name; reports nothing. Blocks.
void withdraw(const std::filesystem::path& dir, std::string_view call_id);

// The compact JSON text of a grant, members in file order; none when a path is not UTF-8.
[[nodiscard]] std::optional<std::string> grant_json(const NativeGrant& grant);
// Reads a grant file's text; none when it is not a grant.
[[nodiscard]] std::optional<NativeGrant> parse_grant(std::string_view text);

}  // namespace local_runtime::native_grant
