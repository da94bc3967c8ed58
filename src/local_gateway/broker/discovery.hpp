#pragma once
// The session-broker discovery file: one private JSON file in the local share state directory
// that tells local products the gateway's port and the credential for `x-broker-auth`. Written
// atomically through the safe-file writer, read with directory and file checks that treat
// anything unexpected as absent. Failures are worded as the upstream Node service words them.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace base {
class Random;
}  // namespace base

namespace local_gateway::broker::discovery {

inline constexpr std::string_view kFileName = "gateway-session-broker.json";
inline constexpr std::string_view kSchema = "orrery.session-broker.discovery.v1";

inline constexpr std::string_view kDirNotReal =
    "Orrery local state must be a real directory (symlinks are forbidden)";
inline constexpr std::string_view kDirForeign = "Orrery local state must be owned by the gateway user";
inline constexpr std::string_view kDirOpen =
    "Orrery local state must not be accessible by group or other users";
inline constexpr std::string_view kDirMode = "Orrery local state directory must have mode 0700";
inline constexpr std::string_view kDirChanged =
    "Orrery local state directory changed during discovery write";
inline constexpr std::string_view kFileNotReal =
    "session-broker discovery file must be a real regular file (symlinks are forbidden)";
inline constexpr std::string_view kFileForeign =
    "session-broker discovery file must be owned by the gateway user";
inline constexpr std::string_view kFileOpen =
    "session-broker discovery file must not be accessible by group or other users";
inline constexpr std::string_view kFileMode = "session-broker discovery file must have mode 0600";
inline constexpr std::string_view kEscaped =
    "session-broker discovery escaped the private state directory";
inline constexpr std::string_view kNeedsPort =
    "session-broker discovery requires the real listen port (got {})";
inline constexpr std::string_view kNoRandomness = "no system randomness: ";

// A successful write.
struct Written {
  std::filesystem::path path;
  std::string broker_auth;
  std::uint16_t port = 0;
};

// Where the file goes, and whether it lies directly in the given directory.
struct Location {
  std::string path;
  bool inside = false;
};

// Identity of a directory that passed its check (as seen without following links).
struct DirectoryRecord {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Writes the document for `port` with a new credential from `random` into `state_dir` (created
// 0700 when missing); the previous file stays on any failure. The error is the message to
// report. Blocks on file I/O.
[[nodiscard]] std::expected<Written, std::string> write_session_broker_discovery(
    const std::filesystem::path& state_dir,
    std::uint16_t port,
    const std::optional<std::string>& cloud,
    std::string_view updated_at,
    base::Random& random);

// The document in `state_dir` when the directory, the file and the contents pass every check;
// nothing otherwise (never says why). Blocks on file I/O.
[[nodiscard]] std::optional<base::js::JsValue> read_session_broker_discovery(
    const std::filesystem::path& state_dir);

// The credential of a document: its "brokerAuth" as 64 lowercase hexadecimal characters.
[[nodiscard]] std::optional<std::string> discovery_secret(const base::js::JsValue& document);

// The document text: JSON indented by two spaces, no trailing newline; a null or empty cloud
// is written as null.
[[nodiscard]] std::string discovery_payload(std::uint16_t port,
                                            std::string_view broker_auth,
                                            const std::optional<std::string>& cloud,
                                            std::int64_t pid,
                                            std::string_view updated_at);

// The file's path in `state_dir` by POSIX (or Windows) path rules, and whether its parent is
// `state_dir` byte for byte.
[[nodiscard]] Location location_for(std::string_view state_dir, bool windows);

// Node's path.posix.normalize without a trailing slash: "." for empty, ".." kept only in a
// relative path.
[[nodiscard]] std::string posix_normalize(std::string_view path);

// Checks (and with `create`, makes and tightens) the private state directory; its record, or
// the message.
[[nodiscard]] std::expected<DirectoryRecord, std::string> private_state_directory(
    const std::filesystem::path& dir,
    bool create);

// The file check of a status: nothing when a regular file of this user with exactly 0600.
[[nodiscard]] std::optional<std::string> assert_secure_discovery_file(mode_t mode, uid_t uid);

// Node's wording of a failed file call: "CODE: description, syscall" and " 'path'" when given.
[[nodiscard]] std::string node_fs_error(int os_error,
                                        std::string_view syscall,
                                        std::optional<std::string_view> path);

}  // namespace local_gateway::broker::discovery
