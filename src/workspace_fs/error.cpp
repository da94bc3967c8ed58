#include "workspace_fs/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8_lossy.hpp"

namespace workspace_fs {
namespace {

struct KindRow {
  FsErrorKind kind;
  std::string_view code;
};

constexpr KindRow kKinds[] = {
    {FsErrorKind::PathEscape, "path_escape"},
    {FsErrorKind::NotFound, "not_found"},
    {FsErrorKind::NotADirectory, "not_a_directory"},
    {FsErrorKind::NotAFile, "not_a_file"},
    {FsErrorKind::InvalidPath, "invalid_path"},
    {FsErrorKind::Io, "io"},
    {FsErrorKind::TooLarge, "too_large"},
    {FsErrorKind::InvalidImage, "invalid_image"},
};

std::string os_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace

std::string_view fs_error_code(FsErrorKind kind) {
  for (const auto& row : kKinds) {
    if (row.kind == kind) {
      return row.code;
    }
  }
  return "io";
}

FsError FsError::make(FsErrorKind kind, std::string_view message) {
  FsError e;
  e.kind = kind;
  e.message = std::string(message);
  return e;
}

FsError make_fs_error(FsErrorKind kind, std::string_view message) {
  return FsError::make(kind, message);
}

FsError FsError::from_io(std::error_code ec, std::filesystem::path path) {
  FsError e;
  const bool system =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  e.kind = system && ec.value() == ENOENT ? FsErrorKind::NotFound : FsErrorKind::Io;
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
