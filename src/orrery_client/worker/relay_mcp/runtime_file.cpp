#include "orrery_client/worker/relay_mcp/runtime_file.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "client_access/device.hpp"
#include "local_runtime/share_files.hpp"

namespace orrery_client::worker::relay_mcp {
namespace {

Failure plain(std::string_view prefix, std::string_view path) {
  Failure f;
  f.message = fmt::format("{}{}", prefix, path);
  return f;
}

}  // namespace

std::expected<std::string, Failure> secure_read(const std::string& path, std::size_t max_bytes) {
  auto read = base::safe_file::read_guarded(path, {max_bytes, true});
  if (read) {
    return base::utf8_lossy::decode(*read);
  }
  const std::error_code error(read.error().os_error, std::system_category());
  switch (read.error().refusal) {
    case base::safe_file::ReadRefusal::Unavailable:
      return std::unexpected(plain(kRuntimeFileUnavailable, path));
    case base::safe_file::ReadRefusal::NotRegular:
    case base::safe_file::ReadRefusal::TooLarge:
      return std::unexpected(plain(kRuntimeFileNotSmallRegular, path));
    case base::safe_file::ReadRefusal::TooBroad:
      return std::unexpected(plain(kRuntimeFileTooBroad, path));
    case base::safe_file::ReadRefusal::Open:
      return std::unexpected(node_fs_failure(error, "open", {path}));
    case base::safe_file::ReadRefusal::Fstat:
      return std::unexpected(
          Failure::unsupported(fmt::format("{}{}", kRuntimeFileFstatFailed, error.message())));
    case base::safe_file::ReadRefusal::Changed:
      break;
    case base::safe_file::ReadRefusal::Read:
      return std::unexpected(
          Failure::unsupported(fmt::format("{}{}", kRuntimeFileReadFailed, error.message())));
  }
  return std::unexpected(plain(kRuntimeFileChanged, path));
}

std::expected<void, Failure> replace_private_file(const std::string& path, std::string_view bytes) {
  auto written = local_runtime::share_files::replace_private(path, bytes);
  if (written) {
    return {};
  }
  const std::error_code error(written.error().os_error, std::system_category());
  const std::string temp = written.error().temp_path.string();
  switch (written.error().step.value_or(local_runtime::share_files::PrivateStep::Write)) {
    case local_runtime::share_files::PrivateStep::Open:
      return std::unexpected(node_fs_failure(error, "open", {temp}));
    case local_runtime::share_files::PrivateStep::Write:
      return std::unexpected(node_fs_failure(error, "write", {}));
    case local_runtime::share_files::PrivateStep::Rename:
      break;
  }
  return std::unexpected(node_fs_failure(error, "rename", {temp, path}));
}

}  // namespace orrery_client::worker::relay_mcp
