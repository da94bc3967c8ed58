#include "workspace_fs/search/search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"

namespace workspace_fs::search {
namespace {

namespace wt = walk_texts;
namespace rt = read_texts;

std::string os_error_text(int err, std::string_view path) {
  return FsError::from_errno(err, std::filesystem::path(path)).message;
}

}  // namespace

Search::Search(const WorkspaceFs& fs,
               const SearchOptions& options,
               const AuthorityCheck& check,
               const CancelHook& cancel)
    : fs_(fs),
      options_(options),
      check_(check),
      cancel_(cancel),
      root_text_(fs.root().string()),
      literal_(options.pattern ? options.pattern->required_literal() : std::string()) {
  if (options.pattern && !options.multiline) {
    filter_ = std::make_unique<search_regex::LineFilter>(*options.pattern);
  }
}

Search::~Search() = default;

std::string Search::absolute(std::string_view rel) const {
  if (rel == ".") {
    return root_text_;
  }
  std::string out = root_text_;
  if (!out.ends_with('/')) {
    out.push_back('/');
  }
  out.append(rel);
  return out;
}

void Search::skip(std::string_view path, std::string_view code, std::string_view message) {
  complete = false;
  ++skipped_by_code[std::string(code)];
  if (skipped.size() >= kMaxSkipRecords) {
    return;
  }
  nlohmann::json record = nlohmann::json::object();
  record["path"] = path;
  record["code"] = code;
  record["message"] = message;
  skipped.push_back(std::move(record));
}

void Search::stop(std::string_view path, std::string_view reason) {
  skip(path, reason, fmt::format("{}{}", wt::kStopPrefix, reason));
  stopped = true;
}

std::expected<bool, SearchError> Search::allowed(AccessKind kind, std::string_view path) {
  auto r = check_(kind, path);
  if (r) {
    return *r;
  }
  const auto& code = r.error().code;
  if (code.starts_with("workspace_scope_") || code == "path_escape" ||
      code == "authorization_required" || code == "PATH_OUTSIDE_WORKSPACE" ||
      code == "permission_denied") {
    return false;
  }
  return std::unexpected(std::move(r.error()));
}

bool Search::charge(const nlohmann::json& record) {
  const auto n = record.dump().size();
  if (output_bytes + n > options_.max_output_bytes) {
    return false;
  }
  output_bytes += n;
  return true;
}

std::expected<std::string, SearchError> Search::read(std::string_view path) {
  std::string out;
  auto r = read_into(path, out);
  if (!r) {
    return std::unexpected(std::move(r.error()));
  }
  return out;
}

std::expected<void, SearchError> Search::read_into(std::string_view path, std::string& out) {
  auto fd = fs_.open_read_stream(path);
  if (!fd) {
    const auto& e = fd.error();
    switch (e.code) {
      case FsErrorCode::PathEscape:
        return std::unexpected(SearchError::make(rt::kOutside, e.display()));
      case FsErrorCode::NotFound:
      case FsErrorCode::NotADirectory:
        return std::unexpected(
            SearchError::make(rt::kNotFound, fmt::format("{}{}", rt::kNotFoundPrefix, path)));
      case FsErrorCode::NotAFile:
        return std::unexpected(SearchError::make(rt::kNotFile, e.display()));
      default:
        return std::unexpected(SearchError::make(wt::kFilesystemError, e.display()));
    }
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    return std::unexpected(SearchError::make(wt::kFilesystemError, os_error_text(errno, path)));
  }
  return read_open(fd->get(), static_cast<std::uint64_t>(st.st_size), path, out);
}

std::expected<void, SearchError> Search::read_open(int fd,
                                                   std::uint64_t size,
                                                   std::string_view path,
                                                   std::string& out) {
  const auto max = options_.max_file_bytes;
  if (size > max) {
    return std::unexpected(SearchError::make(
        rt::kTooLarge, fmt::format("{} is {} bytes (limit {})", path, size, max)));
  }
  const std::uint64_t cap = max + 1;
  out.clear();
  // The first read asks for one byte more than the status gave: a file that did not change is
  // read whole in that one call, and getting exactly its size back shows the end was reached
  // without a further read. Anything else (a short read, a file that grew) reads on to the end.
  const auto first = static_cast<std::size_t>(size + 1);
  if (out.capacity() < first) {
    out.reserve(first);
  }
  bool whole = false;
  while (!whole) {
    if (canceled()) {
      return std::unexpected(SearchError::make(wt::kCanceled, rt::kCanceledMessage));
    }
    if (out.size() >= cap) {
      return std::unexpected(SearchError::make(rt::kTooLarge, rt::kGrew));
    }
    const auto old = out.size();
    const std::uint64_t ask = old == 0 ? first : kReadChunk;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(ask, cap - old));
    ssize_t got = 0;
    out.resize_and_overwrite(old + want, [&](char* buf, std::size_t) {
      got = ::read(fd, buf + old, want);
      return old + static_cast<std::size_t>(got < 0 ? 0 : got);
    });
    if (got < 0) {
      const int err = errno;
      return std::unexpected(SearchError::make(wt::kFilesystemError, os_error_text(err, path)));
    }
    whole = got == 0 || (old == 0 && static_cast<std::uint64_t>(got) == size);
  }
  if (out.size() > max) {
    return std::unexpected(SearchError::make(rt::kTooLarge, rt::kGrew));
  }
  if (std::memchr(out.data(), 0, out.size()) != nullptr) {
    return std::unexpected(SearchError::make(rt::kBinary, rt::kBinaryMessage));
  }
  if (!base::js::is_valid_utf8(out)) {
    return std::unexpected(SearchError::make(rt::kInvalidUtf8, rt::kInvalidUtf8Message));
  }
  return {};
}

void Search::load_ignore(std::string_view folder, IgnoreStack& stack) {
  const std::string base = absolute(folder);
  DirectoryIgnore level;
  for (const auto name : {kGitignoreName, kIgnoreName}) {
    const std::string rel = folder == "." ? std::string(name) : fmt::format("{}/{}", folder, name);
    IgnoreRuleSetBuilder builder(base);
    [&] {
      auto ok = allowed(AccessKind::Read, rel);
      if (!ok) {
        skip(folder, ok.error().code, ok.error().message);
        ++filtered_by_reason[std::string(wt::kUnauthorizedIgnore)];
        return;
      }
      if (!*ok) {
        ++filtered_by_reason[std::string(wt::kUnauthorizedIgnore)];
        return;
      }
      struct stat st {};
      const std::string file = fmt::format("{}/{}", base, name);
      if (::lstat(file.c_str(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT && err != ENOTDIR) {
          skip(rel, wt::kFilesystemError, os_error_text(err, file));
        }
        return;
      }
      auto text = read(rel);
      if (!text) {
        skip(rel, text.error().code, text.error().message);
        return;
      }
      std::string_view rest = *text;
      std::size_t number = 0;
      while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (nl != std::string_view::npos && line.ends_with('\r')) {
          line.remove_suffix(1);
        }
        ++number;
        if (auto added = builder.add_line(file, line); !added) {
          skip(rel, wt::kIgnoreInvalid, fmt::format("line {}: {}", number, added.error()));
        }
      }
    }();
    auto set = std::move(builder).build();
    IgnoreRuleSet rules;
    if (set) {
      rules = std::move(*set);
    } else {
      skip(folder, wt::kIgnoreInvalid, set.error());
    }
    (name == kGitignoreName ? level.gitignore : level.ignore) = std::move(rules);
  }
  stack.push_back(std::move(level));
}

}  // namespace workspace_fs::search
