#include "local_gateway/broker/discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/js/json.hpp"
#include "base/js/utf8.hpp"
#include "base/node_path_posix.hpp"
#include "base/node_path_win32.hpp"
#include "base/random.hpp"
#include "base/safe_file.hpp"
#include "base/unique_fd.hpp"
#include "base/v8json.hpp"
#include "local_gateway/satellite/safe_persist.hpp"

namespace local_gateway::broker::discovery {
namespace {

namespace fs = std::filesystem;

// Far larger than any document this file holds; a bigger file is not ours.
constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
// Bytes of the credential.
constexpr std::size_t kSecretBytes = 32;
// Largest integer a JavaScript number holds exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

std::expected<struct stat, std::string> lstat_node(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(node_fs_error(errno, "lstat", path));
  }
  return st;
}

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory check that runs with and without the create flag.
std::expected<DirectoryRecord, std::string> check_directory(const std::string& dir) {
  auto st = lstat_node(dir);
  if (!st) {
    return std::unexpected(std::move(st.error()));
  }
  if (!S_ISDIR(st->st_mode)) {
    return std::unexpected(std::string(kDirNotReal));
  }
  if (st->st_uid != ::getuid()) {
    return std::unexpected(std::string(kDirForeign));
  }
  if ((st->st_mode & 077) != 0) {
    return std::unexpected(std::string(kDirOpen));
  }
  if ((st->st_mode & 07777) != 0700) {
    return std::unexpected(std::string(kDirMode));
  }
  return DirectoryRecord{st->st_dev, st->st_ino};
}

std::expected<std::string, std::string> random_bytes(base::Random& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (!random.fill(bytes)) {
    return std::unexpected(fmt::format("{}{}", kNoRandomness, "the random generator failed"));
  }
  return std::string(bytes.begin(), bytes.end());
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char b : bytes) {
    out += fmt::format("{:02x}", b);
  }
  return out;
}

// A version-4 UUID from 16 random bytes.
std::string uuid_from(std::string bytes) {
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  const std::string h = hex(bytes);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

bool valid_port(const base::js::JsValue* port) {
  const double* n = port != nullptr ? port->get_if<double>() : nullptr;
  return n != nullptr && std::isfinite(*n) && std::trunc(*n) == *n &&
         std::fabs(*n) <= kMaxSafeInteger && *n >= 1 && *n <= 65535;
}

// The failure of a replace, worded for the step that failed. `check` is the message of a file
// or directory check that stopped it, when one did.
std::string replace_failure(const base::safe_file::WriteError& error,
                            const std::string& temp_path,
                            const std::string& path,
                            const std::optional<std::string>& check) {
  using base::safe_file::Step;
  if (check) {
    return *check;
  }
  switch (error.step) {
    case Step::OpenParent:
      return std::string(kDirChanged);
    case Step::CreateTemp:
      return node_fs_error(error.os_error, "open", temp_path);
    case Step::Write:
      return node_fs_error(error.os_error, "write", std::nullopt);
    case Step::SyncFile:
      return node_fs_error(error.os_error, "fsync", std::nullopt);
    case Step::Rename:
    case Step::SyncParent:
      break;
  }
  return fmt::format("{} -> '{}'", node_fs_error(error.os_error, "rename", temp_path), path);
}

}  // namespace

std::string node_fs_error(int os_error,
                          std::string_view syscall,
                          std::optional<std::string_view> path) {
  std::string out;
  if (const auto row = base::fsio::uv_error(std::error_code(os_error, std::generic_category()))) {
    out = fmt::format("{}: {}, {}", row->code, row->message, syscall);
  } else {
    out = fmt::format("{}, {}", satellite::safe_persist::os_error_text(os_error), syscall);
  }
  if (path) {
    out += fmt::format(" '{}'", *path);
  }
  return out;
}

std::string posix_normalize(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool absolute = path.front() == '/';
  const std::string segments = base::node_path_posix::normalize_segments(path, !absolute);
  if (absolute) {
    return "/" + segments;
  }
  return segments.empty() ? "." : segments;
}

Location location_for(std::string_view state_dir, bool windows) {
  Location out;
  std::string parent;
  if (windows) {
    const std::array<std::string_view, 2> parts{state_dir, kFileName};
    out.path = base::node_path_win32::join(parts);
    parent = base::node_path_win32::dirname(out.path);
  } else {
    out.path = posix_normalize(state_dir.empty() ? std::string(kFileName)
                                                 : fmt::format("{}/{}", state_dir, kFileName));
    const auto slash = out.path.rfind('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : out.path.substr(0, slash);
  }
  out.inside = parent == state_dir;
  return out;
}

std::optional<std::string> assert_secure_discovery_file(mode_t mode, uid_t uid) {
  if (!S_ISREG(mode)) {
    return std::string(kFileNotReal);
  }
  if (uid != ::getuid()) {
    return std::string(kFileForeign);
  }
  if ((mode & 077) != 0) {
    return std::string(kFileOpen);
  }
  if ((mode & 07777) != 0600) {
    return std::string(kFileMode);
  }
  return std::nullopt;
}

std::expected<DirectoryRecord, std::string> private_state_directory(const fs::path& dir,
                                                                    bool create) {
  const std::string& text = dir.native();
  if (create) {
    if (const auto error = satellite::safe_persist::create_private_dirs(dir)) {
      return std::unexpected(node_fs_error(error.value(), "mkdir", text));
    }
    auto st = lstat_node(text);
    if (!st) {
      return std::unexpected(std::move(st.error()));
    }
    if (!S_ISDIR(st->st_mode)) {
      return std::unexpected(std::string(kDirNotReal));
    }
    if (st->st_uid != ::getuid()) {
      return std::unexpected(std::string(kDirForeign));
    }
    if (::chmod(text.c_str(), 0700) != 0) {
      return std::unexpected(node_fs_error(errno, "chmod", text));
    }
  }
  return check_directory(text);
}

std::optional<std::string> discovery_secret(const base::js::JsValue& document) {
  const base::js::JsValue* auth = document.is<base::js::JsObject>() ? document.prop("brokerAuth")
                                                                      : nullptr;
  if (auth == nullptr || !auth->truthy()) {
    return std::nullopt;
  }
  std::string text = auth->to_js_string();
  const bool hex_form =
      text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      });
  return hex_form ? std::optional(std::move(text)) : std::nullopt;
}

std::string discovery_payload(std::uint16_t port,
                              std::string_view broker_auth,
                              const std::optional<std::string>& cloud,
                              std::int64_t pid,
                              std::string_view updated_at) {
  base::js::JsObject document;
  document.set("schema", kSchema);
  document.set("port", port);
  document.set("brokerAuth", broker_auth);
  document.set("cloud", cloud && !cloud->empty() ? base::js::JsValue(*cloud) : nullptr);
  document.set("pid", pid);
  document.set("updatedAt", updated_at);
  return base::js::stringify_pretty(base::js::JsValue(std::move(document)), 2);
}

std::expected<Written, std::string> write_session_broker_discovery(
    const fs::path& state_dir,
    std::uint16_t port,
    const std::optional<std::string>& cloud,
    std::string_view updated_at,
    base::Random& random) {
  if (port == 0) {
    return std::unexpected(fmt::format(fmt::runtime(kNeedsPort), port));
  }
  auto secret_bytes = random_bytes(random, kSecretBytes);
  if (!secret_bytes) {
    return std::unexpected(std::move(secret_bytes.error()));
  }
  const std::string secret = hex(*secret_bytes);
  const std::string& dir_text = state_dir.native();
  const bool utf8 = base::js::is_valid_utf8(dir_text);
  const Location location =
      utf8 ? location_for(dir_text, false)
           : Location{(state_dir / std::string(kFileName)).native(), false};
  auto record = private_state_directory(state_dir, true);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  if (!location.inside) {
    return std::unexpected(std::string(kEscaped));
  }
  auto uuid_bytes = random_bytes(random, 16);
  if (!uuid_bytes) {
    return std::unexpected(std::move(uuid_bytes.error()));
  }
  const std::string suffix = fmt::format(".tmp-{}-{}", ::getpid(), uuid_from(*uuid_bytes));
  const std::string temp_name = std::string(kFileName) + suffix;
  const std::string temp_path = location.path + suffix;
  // The write goes through a descriptor of the checked directory, so a directory swapped in
  // later cannot receive it; the check before the rename refuses such a swap outright.
  base::UniqueFd dir(::open(dir_text.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!dir || ::fstat(dir.get(), &opened) != 0 || opened.st_dev != record->dev ||
      opened.st_ino != record->ino) {
    return std::unexpected(std::string(kDirChanged));
  }
  const std::string text = discovery_payload(port, secret, cloud, ::getpid(), updated_at);
  std::optional<std::string> check;  // the message of a check that stopped the write
  base::safe_file::Options options;
  options.mode = 0600;
  options.temp_name = [&temp_name](std::string_view, unsigned) { return temp_name; };
  options.before_rename = [&]() -> std::expected<void, int> {
    auto now = lstat_node(dir_text);
    if (!now || now->st_dev != record->dev || now->st_ino != record->ino) {
      check = now ? std::string(kDirChanged) : std::move(now.error());
      return std::unexpected(ESTALE);
    }
    return {};
  };
  const base::safe_file::Fill fill = [&](int fd) -> std::expected<void, int> {
    if (auto written = base::safe_file::write_all(fd, text); !written) {
      return written;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      check = node_fs_error(err, "fstat", std::nullopt);
      return std::unexpected(err);
    }
    if (auto bad = assert_secure_discovery_file(st.st_mode, st.st_uid)) {
      check = std::move(bad);
      return std::unexpected(EPERM);
    }
    return {};
  };
  auto replaced = base::safe_file::replace_at(dir.get(), kFileName, fill, options);
  std::optional<std::string> failure;
  if (!replaced && replaced.error().step != base::safe_file::Step::SyncParent) {
    failure = replace_failure(replaced.error(), temp_path, location.path, check);
  } else {
    auto st = lstat_node(location.path);
    if (!st) {
      failure = std::move(st.error());
    } else if (auto bad = assert_secure_discovery_file(st->st_mode, st->st_uid)) {
      failure = std::move(bad);
    }
  }
  // Whatever happened, no temporary file may stay behind.
  if (::unlinkat(dir.get(), temp_name.c_str(), 0) != 0 && errno != ENOENT) {
    failure = node_fs_error(errno, "unlink", temp_path);
  }
  if (failure) {
    return std::unexpected(std::move(*failure));
  }
  return Written{location.path, secret, port};
}

std::optional<base::js::JsValue> read_session_broker_discovery(const fs::path& state_dir) {
  const std::string& dir_text = state_dir.native();
  if (!base::js::is_valid_utf8(dir_text)) {
    return std::nullopt;
  }
  const Location location = location_for(dir_text, false);
  auto record = private_state_directory(state_dir, false);
  if (!record || !location.inside) {
    return std::nullopt;
  }
  const auto checked_status = [&]() -> std::optional<struct stat> {
    struct stat st {};
    if (::lstat(location.path.c_str(), &st) != 0 ||
        assert_secure_discovery_file(st.st_mode, st.st_uid)) {
      return std::nullopt;
    }
    return st;
  };
  const auto before = checked_status();
  if (!before) {
    return std::nullopt;
  }
  // The guarded reader opens without following a link and checks it read the file it examined.
  auto bytes = base::safe_file::read_guarded(location.path,
                                             {.max_bytes = kMaxDocumentBytes, .private_only = true});
  if (!bytes) {
    return std::nullopt;
  }
  auto parsed = base::v8json::json_parse_value(*bytes);
  if (!parsed || !*parsed) {
    return std::nullopt;
  }
  // The path and the directory must still be the ones examined before the read.
  const auto after = checked_status();
  struct stat dir_now {};
  if (!after || !same(*before, *after) || ::lstat(dir_text.c_str(), &dir_now) != 0 ||
      dir_now.st_dev != record->dev || dir_now.st_ino != record->ino) {
    return std::nullopt;
  }
  base::js::JsValue& document = **parsed;
  const base::js::JsValue* schema =
      document.is<base::js::JsObject>() ? document.prop("schema") : nullptr;
  const std::string* schema_text = schema != nullptr ? schema->get_if<std::string>() : nullptr;
  if (schema_text == nullptr || *schema_text != kSchema || !valid_port(document.prop("port")) ||
      !discovery_secret(document)) {
    return std::nullopt;
  }
  return std::move(document);
}

}  // namespace local_gateway::broker::discovery
