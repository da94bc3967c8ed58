#include "base/node_path_posix.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "base/utf8_lossy.hpp"

namespace base::node_path_posix {

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize_segments(std::string_view path, bool allow_above_root) {
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    const std::string_view segment = path.substr(0, cut);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (allow_above_root) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string out;
  for (const std::string_view segment : kept) {
    if (!out.empty()) {
      out += '/';
    }
    out += segment;
  }
  return out;
}

std::string normalize(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool absolute = is_absolute(path);
  const bool trailing_separator = path.back() == '/';
  std::string out = normalize_segments(path, !absolute);
  if (out.empty()) {
    if (absolute) {
      return "/";
    }
    return trailing_separator ? "./" : ".";
  }
  if (trailing_separator) {
    out += '/';
  }
  return absolute ? "/" + out : out;
}

std::string join(std::span<const std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (const std::string_view part : parts) {
    if (part.empty()) {
      continue;
    }
    if (any) {
      joined += '/';
    }
    joined += part;
    any = true;
  }
  return any ? normalize(joined) : ".";
}

std::string resolve(std::span<const std::string_view> parts) {
  std::string resolved;
  bool absolute = false;
  const auto prefix = [&](std::string_view part) {
    if (part.empty()) {
      return;
    }
    resolved = std::string(part) + "/" + resolved;
    absolute = part.front() == '/';
  };
  for (std::size_t i = parts.size(); i > 0 && !absolute; --i) {
    prefix(parts[i - 1]);
  }
  if (!absolute) {
    const std::string cwd = current_directory();
    prefix(cwd.empty() ? std::string_view("/") : std::string_view(cwd));
  }
  const std::string segments = normalize_segments(resolved, !absolute);
  if (absolute) {
    return "/" + segments;
  }
  return segments.empty() ? "." : segments;
}

std::string dirname(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool has_root = path.front() == '/';
  std::size_t end = std::string_view::npos;
  bool matched_slash = true;
  for (std::size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        end = i;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (end == std::string_view::npos) {
    return has_root ? "/" : ".";
  }
  if (has_root && end == 1) {
    return "//";
  }
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path) {
  std::size_t start = 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == '/') {
      if (end != std::string_view::npos) {
        start = i;
        break;
      }
    } else if (end == std::string_view::npos) {
      end = i;
    }
  }
  if (end == std::string_view::npos) {
    return "";
  }
  return std::string(path.substr(start, end - start));
}

std::string relative(std::string_view from_path, std::string_view to_path) {
  if (from_path == to_path) {
    return "";
  }
  const std::string from = resolve(std::span<const std::string_view>(&from_path, 1));
  const std::string to = resolve(std::span<const std::string_view>(&to_path, 1));
  if (from == to) {
    return "";
  }
  // Both start with '/'; compare what follows, remembering the last common separator.
  const std::size_t from_start = 1;
  const std::size_t from_len = from.size() - from_start;
  const std::size_t to_start = 1;
  const std::size_t to_len = to.size() - to_start;
  const std::size_t length = std::min(from_len, to_len);
  std::ptrdiff_t last_common_sep = -1;
  std::size_t i = 0;
  for (; i < length; ++i) {
    const char c = from[from_start + i];
    if (c != to[to_start + i]) {
      break;
    }
    if (c == '/') {
      last_common_sep = static_cast<std::ptrdiff_t>(i);
    }
  }
  if (i == length) {
    if (to_len > length) {
      if (to[to_start + i] == '/') {
        // `from` is the exact base path of `to`.
        return to.substr(to_start + i + 1);
      }
      if (i == 0) {
        // `from` is the root.
        return to.substr(to_start + i);
      }
    } else if (from_len > length) {
      if (from[from_start + i] == '/') {
        // `to` is the exact base path of `from`.
        last_common_sep = static_cast<std::ptrdiff_t>(i);
      } else if (i == 0) {
        // `to` is the root.
        last_common_sep = 0;
      }
    }
  }
  std::string out;
  for (std::size_t at = from_start + static_cast<std::size_t>(last_common_sep + 1);
       at <= from.size(); ++at) {
    if (at == from.size() || from[at] == '/') {
      out += out.empty() ? ".." : "/..";
    }
  }
  return out + to.substr(to_start + static_cast<std::size_t>(last_common_sep));
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      return "";
    }
    buffer.resize(buffer.size() * 2);
  }
  return utf8_lossy::decode(buffer.data());
}

}  // namespace base::node_path_posix
