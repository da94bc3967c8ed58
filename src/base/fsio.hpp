#pragma once
// File operations of the native gateway whose outcomes read as the upstream Node service's did:
// Node-worded file errors, JSON files written through a temporary sibling and read with
// JavaScript's tolerance, Node's path.resolve, and Worker Home recognition. Synchronous,
// stateless; works on the local file system as the gateway's user.

#include <array>
#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/js/value.hpp"
#include "base/fail.hpp"

namespace base::fsio {

// One row of Node's (libuv's) file error table.
struct NodeErrorRow {
  int number;
  std::string_view code;
  std::string_view message;
};

// The operating-system errors Node words; every other error has no row.
inline constexpr std::array<NodeErrorRow, 18> kNodeErrors = {{
    {EPERM, "EPERM", "operation not permitted"},
    {ENOENT, "ENOENT", "no such file or directory"},
    {EIO, "EIO", "i/o error"},
    {EACCES, "EACCES", "permission denied"},
    {EBUSY, "EBUSY", "resource busy or locked"},
    {EEXIST, "EEXIST", "file already exists"},
    {EXDEV, "EXDEV", "cross-device link not permitted"},
    {ENOTDIR, "ENOTDIR", "not a directory"},
    {EISDIR, "EISDIR", "illegal operation on a directory"},
    {EINVAL, "EINVAL", "invalid argument"},
    {ENFILE, "ENFILE", "file table overflow"},
    {EMFILE, "EMFILE", "too many open files"},
    {EFBIG, "EFBIG", "file too large"},
    {ENOSPC, "ENOSPC", "no space left on device"},
    {EROFS, "EROFS", "read-only file system"},
    {ELOOP, "ELOOP", "too many symbolic links encountered"},
    {ENAMETOOLONG, "ENAMETOOLONG", "name too long"},
    {ENOTEMPTY, "ENOTEMPTY", "directory not empty"},
}};

// Code names of the further operating-system errors a file or process call may report in
// Node's terms (by symbolic errno). The gateway does not word these as Node does, so they have
// no row above; `errno_name` still names them.
struct NodeErrorCode {
  int number;
  std::string_view code;
};
inline constexpr std::array<NodeErrorCode, 43> kNodeErrorCodes = {{
    {ESRCH, "ESRCH"},
    {EINTR, "EINTR"},
    {ENXIO, "ENXIO"},
    {E2BIG, "E2BIG"},
    {EBADF, "EBADF"},
    {ENOMEM, "ENOMEM"},
    {EFAULT, "EFAULT"},
    {ENODEV, "ENODEV"},
    {ENOTTY, "ENOTTY"},
    {ETXTBSY, "ETXTBSY"},
    {ESPIPE, "ESPIPE"},
    {EMLINK, "EMLINK"},
    {EPIPE, "EPIPE"},
    {ERANGE, "ERANGE"},
    {EAGAIN, "EAGAIN"},
    {EALREADY, "EALREADY"},
    {ENOTSOCK, "ENOTSOCK"},
    {EDESTADDRREQ, "EDESTADDRREQ"},
    {EMSGSIZE, "EMSGSIZE"},
    {EPROTOTYPE, "EPROTOTYPE"},
    {ENOPROTOOPT, "ENOPROTOOPT"},
    {EPROTONOSUPPORT, "EPROTONOSUPPORT"},
    {ENOTSUP, "ENOTSUP"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"},
    {EADDRINUSE, "EADDRINUSE"},
    {EADDRNOTAVAIL, "EADDRNOTAVAIL"},
    {ENETDOWN, "ENETDOWN"},
    {ENETUNREACH, "ENETUNREACH"},
    {ECONNABORTED, "ECONNABORTED"},
    {ECONNRESET, "ECONNRESET"},
    {ENOBUFS, "ENOBUFS"},
    {EISCONN, "EISCONN"},
    {ENOTCONN, "ENOTCONN"},
    {ESHUTDOWN, "ESHUTDOWN"},
    {ETIMEDOUT, "ETIMEDOUT"},
    {ECONNREFUSED, "ECONNREFUSED"},
    {EHOSTDOWN, "EHOSTDOWN"},
    {EHOSTUNREACH, "EHOSTUNREACH"},
    {ENOSYS, "ENOSYS"},
    {EOVERFLOW, "EOVERFLOW"},
    {ECANCELED, "ECANCELED"},
    {EILSEQ, "EILSEQ"},
    {EPROTO, "EPROTO"},
}};

// Code name of every error outside both tables.
inline constexpr std::string_view kUnknownErrorCode = "UNKNOWN";

// Text of the unsupported case of an error without a row: syscall, path, this, description.
inline constexpr std::string_view kCannotWord =
    " failed with an error this gateway cannot word the way Node does: ";

// Worker Home recognition.
inline constexpr std::string_view kWorkerHomePrefix = ".orrery-worker-";
inline constexpr std::string_view kGatewayDirName = "gateway";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kServerGatewaySwitchOn = "1";
inline constexpr std::string_view kEnvServerGatewayHome = "ORRERY_SERVER_GATEWAY_HOME";
inline constexpr std::string_view kEnvGatewayHome = "ORRERY_GATEWAY_HOME";
inline constexpr std::string_view kEnvWorkerHome = "ORRERY_WORKER_HOME";

// The error of a write that made no progress; it carries no operating-system number.
[[nodiscard]] std::error_code write_zero_error();

// The row of `error` when it is an operating-system error (system or generic category) whose
// number has one; nothing otherwise.
[[nodiscard]] std::optional<NodeErrorRow> uv_error(const std::error_code& error);

// The Node code name of an operating-system error number: its row's code in `kNodeErrors` or
// `kNodeErrorCodes`, else "UNKNOWN".
[[nodiscard]] std::string_view errno_name(int number);
// The same for an error: "UNKNOWN" unless it is an operating-system error (system or generic
// category).
[[nodiscard]] std::string_view errno_name(const std::error_code& error);

// Node's wording of a failed call: "CODE: message, syscall 'path'" plus " -> 'dest'" for a
// two-path call, as a worded failure without status; an error without a row gives the
// unsupported case naming the syscall, the path and the error's own description.
[[nodiscard]] Fail node_error(const std::error_code& error,
                              std::string_view syscall,
                              std::string_view path,
                              std::optional<std::string_view> dest = std::nullopt);

// Mode of the JSON files `write_json` writes: private to the user.
inline constexpr unsigned kJsonFileMode = 0600;

// Creates `dir` and its parents (0777 before the umask), writes the value's JSON text indented
// by two spaces to "<file>.<pid>.tmp" (mode 0600, a symbolic link there refused), flushes it,
// renames it onto `file` and flushes the folder (the safe-file writer). The first failing
// step's Node wording (open, write, fsync, rename); `file` changes only by the final rename and
// a failed step removes the temporary file.
[[nodiscard]] std::expected<void, Fail> write_json(std::string_view dir,
                                                   std::string_view file,
                                                   const js::JsValue& value);

// Reads `file` as JSON the tolerant way: nothing for a file that cannot be read or does not
// parse; the unsupported case ("<file>: <reason>") when the parse outcome cannot be reproduced.
[[nodiscard]] std::expected<std::optional<js::JsValue>, Fail> read_json(
    std::string_view file);

// Node's path.resolve(path) on POSIX: absolute, normalised, no trailing separator but the root.
[[nodiscard]] std::string node_resolve(std::string_view path);

// path.resolve(base, path) for an absolute `base`: `path` when it begins with "/", else `base`,
// "/" and `path`; then "." and empty segments dropped and ".." taking the segment before it.
[[nodiscard]] std::string node_resolve_in(std::string_view base, std::string_view path);

// The parent directory and last name of `path` by component rules (see the module notes).
[[nodiscard]] std::pair<std::string, std::string> dirname_and_basename(std::string_view path);

// Removes `path` unless it is a directory; every error is ignored.
void unlink_quietly(std::string_view path);

// The environment a Worker Home is recognised against, when it is not the process's own (a
// daemon keeps the environment it was started with).
struct HomeEnv {
  std::string home;      // HOME, empty when unset
  std::string base_dir;  // relative paths resolve against it
  std::optional<std::string> server_gateway_home;  // ORRERY_SERVER_GATEWAY_HOME
  std::optional<std::string> gateway_home;         // ORRERY_GATEWAY_HOME
  std::optional<std::string> worker_home;          // ORRERY_WORKER_HOME
};

// Whether `candidate` (meaningful only as an absolute path string) is a Worker Home: a
// ".orrery-worker-<name>" folder directly in `expected_parent`, or the server gateway home named
// by the environment, that is a real directory holding a regular "config.json".
[[nodiscard]] bool is_worker_home(const js::JsValue& candidate,
                                  std::optional<std::string_view> expected_parent);

// The same recognition against `env`: the folder's parent must be exactly `env.home`, and the
// gateway variables (unset ones standing for `env.base_dir`) come from `env`.
[[nodiscard]] bool is_worker_home(const js::JsValue& candidate, const HomeEnv& env);

}  // namespace base::fsio
