#include "workspace_fs/path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace workspace_fs {
namespace {

namespace msg = fs_messages;

FsError escape(std::string_view message, std::string_view text) {
  return FsError::make(FsErrorCode::PathEscape, message).with_path(std::string(text));
}

// Drops the last component of the absolute path `p` ("/a/b" -> "/a", "/a" -> "/").
void pop_component(std::string& p) {
  const auto slash = p.find_last_of('/');
  p.resize(slash == 0 ? 1 : slash);
}

void push_component(std::string& p, std::string_view name) {
  if (p.empty() || p.back() != '/') {
    p.push_back('/');
  }
  p.append(name);
}

}  // namespace

std::expected<std::filesystem::path, int> real_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> out(::realpath(path.c_str(), nullptr), &std::free);
  if (!out) {
    return std::unexpected(errno);
  }
  return std::filesystem::path(out.get());
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    const auto slash = p.find('/', pos);
    const auto end = slash == std::string_view::npos ? p.size() : slash;
    const auto part = p.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    pos = slash + 1;
  }
  return out;
}

bool is_inside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  const auto r = path_components(root.native());
  const auto c = path_components(candidate.native());
  const bool root_abs = !root.native().empty() && root.native()[0] == '/';
  const bool cand_abs = !candidate.native().empty() && candidate.native()[0] == '/';
  if (root_abs != cand_abs || c.size() < r.size()) {
    return false;
  }
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != c[i]) {
      return false;
    }
  }
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return is_inside(a, b) && is_inside(b, a);
}

std::expected<std::filesystem::path, FsError> canonicalize_existing_dir(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(FsError::from_errno(errno, path));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(
        FsError::make(FsErrorCode::NotADirectory, msg::kRootNotDirectory).with_path(path));
  }
  auto real = real_path(path);
  if (!real) {
    return std::unexpected(FsError::from_errno(real.error(), path));
  }
  return std::move(*real);
}

std::expected<std::filesystem::path, FsError> resolve_contained(const std::filesystem::path& root,
                                                                std::string_view text,
                                                                bool follow_last) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(
        FsError::make(FsErrorCode::InvalidPath, msg::kInteriorNul).with_path(std::string(text)));
  }
  const auto root_parts = path_components(root.native());
  std::vector<std::string_view> parts = path_components(text);
  if (!text.empty() && text[0] == '/') {
    if (parts.size() < root_parts.size()) {
      return std::unexpected(escape(msg::kAbsoluteOutside, text));
    }
    for (std::size_t i = 0; i < root_parts.size(); ++i) {
      if (parts[i] != root_parts[i]) {
        return std::unexpected(escape(msg::kAbsoluteOutside, text));
      }
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  }
  std::ptrdiff_t last_name = -1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] != "..") {
      last_name = static_cast<std::ptrdiff_t>(i);
    }
  }

  std::string current = root.native();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      if (same_path(current, root)) {
        return std::unexpected(escape(msg::kEscapes, text));
      }
      pop_component(current);
      continue;
    }
    push_component(current, parts[i]);
    if (static_cast<std::ptrdiff_t>(i) == last_name && !follow_last) {
      continue;
    }
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return std::unexpected(FsError::from_errno(errno, current));
    }
    // `current` is a real path plus one name; unless that name is a link, it is real already
    // and needs no realpath (which costs a readlink per component).
    if (!S_ISLNK(st.st_mode)) {
      continue;
    }
    auto real = real_path(current);
    if (!real) {
      return std::unexpected(FsError::from_errno(real.error(), current));
    }
    if (!is_inside(root, *real)) {
      return std::unexpected(escape(msg::kEscapesViaLink, text));
    }
    current = real->native();
  }
  if (!is_inside(root, current)) {
    return std::unexpected(escape(msg::kEscapes, text));
  }
  return std::filesystem::path(std::move(current));
}

}  // namespace workspace_fs
