// The pairing agent's private files: the guarded JSON reader, the flushed 0600 writer and the
// private directory check, worded as the upstream service words their failures.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "local_gateway/satellite/brain_hand/agent.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "local_runtime/share_files.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

using base::js::JsValue;
using js::JsError;
using js::PairFail;

constexpr std::string_view kUnsafeCode = kCodeStateUnsafe;
constexpr std::string_view kUnreadableCode = kCodeStateUnreadable;
constexpr std::string_view kDirUnsafeCode = kCodeStateDirUnsafe;

// "private file could not be opened safely: <Node's wording of the failed open>".
PairFail open_refusal(int os_error, const std::filesystem::path& path) {
  PairFail node = store::fs_error(os_error, "open", path.string());
  if (node.kind == PairFail::Kind::Unsupported) {
    return node;
  }
  return PairFail::of(
      fail(fmt::format(fmt::runtime(kPrivateUnopenableText), node.js.message), kUnreadableCode));
}

PairFail bounded_refusal() {
  return PairFail::of(fail(kPrivateUnboundedText, kUnsafeCode));
}

bool make_dirs_0700(const std::filesystem::path& dir, int& os_error) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return true;
  }
  if (errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (!make_dirs_0700(dir.parent_path(), os_error)) {
      return false;
    }
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
      return true;
    }
  }
  os_error = errno;
  return false;
}

}  // namespace

std::expected<std::optional<JsValue>, PairFail> read_json_0600(const std::filesystem::path& path) {
  base::safe_file::ReadLimits limits;
  limits.max_bytes = kMaxPrivateFileBytes;
  limits.private_only = true;
  auto bytes = base::safe_file::read_guarded(path, limits);
  if (!bytes) {
    using base::safe_file::ReadRefusal;
    const auto& error = bytes.error();
    switch (error.refusal) {
      case ReadRefusal::Unavailable:
        if (error.os_error == ENOENT) {
          return std::optional<JsValue>();
        }
        return std::unexpected(open_refusal(error.os_error, path));
      case ReadRefusal::NotRegular: {
        // A link is what the no-follow open refuses; anything else opens and is not regular.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
          return std::unexpected(open_refusal(ELOOP, path));
        }
        return std::unexpected(bounded_refusal());
      }
      case ReadRefusal::TooLarge:
        return std::unexpected(bounded_refusal());
      case ReadRefusal::TooBroad:
        return std::unexpected(PairFail::of(fail(kPrivateTooBroadText, kUnsafeCode)));
      case ReadRefusal::Open:
        if (error.os_error == ENOENT) {
          return std::optional<JsValue>();
        }
        return std::unexpected(open_refusal(error.os_error, path));
      case ReadRefusal::Changed:
        // Swapped between the status read and the open: refused like a file that cannot be
        // opened safely.
        return std::unexpected(PairFail::of(
            fail("private file could not be opened safely: file changed while being opened",
                 kUnreadableCode)));
      case ReadRefusal::Fstat:
        return std::unexpected(PairFail::unsupported_case(
            fmt::format("fstat of a private file failed: {}", std::strerror(error.os_error))));
      case ReadRefusal::Read:
        return std::unexpected(PairFail::unsupported_case(
            fmt::format("reading a private file failed: {}", std::strerror(error.os_error))));
    }
  }
  auto parsed = base::js::parse(base::utf8_lossy::decode(*bytes));
  if (!parsed) {
    const auto code = parsed.error().code;
    if (code == base::js::JsonErrorCode::LoneSurrogate ||
        code == base::js::JsonErrorCode::NestingTooDeep ||
        code == base::js::JsonErrorCode::ReservedCharacter) {
      return std::unexpected(PairFail::unsupported_case(parsed.error().message));
    }
    return std::unexpected(
        PairFail::of(JsError{"SyntaxError", parsed.error().message, std::nullopt}));
  }
  if (parsed->is<std::nullptr_t>()) {
    return std::optional<JsValue>();
  }
  return std::optional<JsValue>(std::move(*parsed));
}

std::expected<void, PairFail> inspect_private_directory(const std::filesystem::path& dir,
                                                        std::string_view label) {
  int os_error = 0;
  if (!make_dirs_0700(dir, os_error)) {
    return std::unexpected(store::fs_error(os_error, "mkdir", dir.string()));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return std::unexpected(store::fs_error(errno, "lstat", dir.string()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(
        PairFail::of(fail(fmt::format(fmt::runtime(kDirNotRealText), label), kDirUnsafeCode)));
  }
  if ((st.st_mode & 077) == 0) {
    return {};
  }
  (void)::chmod(dir.c_str(), 0700);
  if (::lstat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0) {
    return {};
  }
  return std::unexpected(
      PairFail::of(fail(fmt::format(fmt::runtime(kDirTooBroadText), label), kDirUnsafeCode)));
}

std::expected<void, PairFail> write_file_0600(const std::filesystem::path& state_dir,
                                              const std::filesystem::path& target,
                                              const JsValue& value) {
  if (auto state = inspect_private_directory(state_dir, store::kStateLabel); !state) {
    return state;
  }
  if (auto dir = inspect_private_directory(state_dir / store::kStoreDirName, store::kStoreLabel);
      !dir) {
    return dir;
  }
  // The private writer flushes the sibling before the rename and the folder after it; a failed
  // step removes the sibling and leaves the target as it was.
  auto written =
      local_runtime::share_files::replace_private(target, base::js::stringify_pretty(value, 2));
  if (!written) {
    using local_runtime::share_files::PrivateStep;
    const auto& error = written.error();
    const std::string temp = error.temp_path.string();
    switch (error.step.value_or(PrivateStep::Write)) {
      case PrivateStep::Open:
        return std::unexpected(store::fs_error(error.os_error, "open", temp));
      case PrivateStep::Write:
        return std::unexpected(store::fs_error(error.os_error, "write", temp));
      case PrivateStep::Rename:
        return std::unexpected(store::fs_error(error.os_error, "rename", temp, target.string()));
    }
  }
  store::chmod_quietly(target);
  return {};
}

}  // namespace local_gateway::satellite::brain_hand::agent
