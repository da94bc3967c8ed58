#include "workspace_fs/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8_lossy.hpp"

namespace workspace_fs {
namespace {

struct FsCodeRow {
  FsErrorCode code;
  std::string_view text;
};

constexpr FsCodeRow kFsCodes[] = {
    {FsErrorCode::PathEscape, "path_escape"},
    {FsErrorCode::NotFound, "not_found"},
    {FsErrorCode::NotADirectory, "not_a_directory"},
    {FsErrorCode::NotAFile, "not_a_file"},
    {FsErrorCode::InvalidPath, "invalid_path"},
    {FsErrorCode::Io, "io"},
    {FsErrorCode::TooLarge, "too_large"},
    {FsErrorCode::InvalidImage, "invalid_image"},
};

std::string os_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace

std::string_view fs_error_code_text(FsErrorCode code) {
  for (const auto& row : kFsCodes) {
    if (row.code == code) {
      return row.text;
    }
  }
  return "io";
}

FsError FsError::make(FsErrorCode code, std::string_view message) {
  FsError e;
  e.code = code;
  e.message = std::string(message);
  return e;
}

FsError make_fs_error(FsErrorCode code, std::string_view message) {
  return FsError::make(code, message);
}

FsError FsError::from_io(std::error_code ec, std::filesystem::path path) {
  FsError e;
  const bool system =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  e.code = system && ec.value() == ENOENT ? FsErrorCode::NotFound : FsErrorCode::Io;
  e.message = system ? os_text(ec.value()) : ec.message();
  e.path = std::move(path);
  e.source = ec;
  return e;
}

FsError FsError::from_errno(int err, std::filesystem::path path) {
  return from_io(std::error_code(err, std::system_category()), std::move(path));
}

FsError FsError::with_path(std::filesystem::path p) && {
  path = std::move(p);
  return std::move(*this);
}

FsError FsError::with_source(std::error_code ec) && {
  source = ec;
  return std::move(*this);
}

std::string FsError::display() const {
  if (!path) {
    return message;
  }
  return fmt::format("{} ({})", message, base::utf8_lossy::decode(path->native()));
}

}  // namespace workspace_fs
