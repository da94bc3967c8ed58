// Content scan of one file: line splitting, matching line by line or across lines, the result
// records of the three output modes and the context groups of the extended report.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/js/utf8.hpp"
#include "workspace_fs/search/search.hpp"

namespace workspace_fs::search {
namespace {

namespace wt = walk_texts;
using Lines = std::vector<std::pair<std::size_t, std::size_t>>;  // [start, end) in bytes

// Line ends become "\n" in place: "\r\n" first, then every remaining "\r".
void normalize_line_ends(std::string& text) {
  auto i = text.find('\r');
  if (i == std::string::npos) {
    return;
  }
  std::size_t o = i;
  for (; i < text.size(); ++i) {
    if (text[i] == '\r') {
      text[o++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
    } else {
      text[o++] = text[i];
    }
  }
  text.resize(o);
}

// Splits at every "\n" into `lines`; the piece after the last one is a line too, even when empty.
void split_lines(std::string_view text, Lines& lines) {
  lines.clear();
  std::size_t start = 0;
  while (true) {
    const void* nl = std::memchr(text.data() + start, '\n', text.size() - start);
    if (nl == nullptr) {
      lines.emplace_back(start, text.size());
      return;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    lines.emplace_back(start, end);
    start = end + 1;
  }
}

bool long_line(std::string_view line) {
  // A line of more than 400 units has more than 400 bytes; count only then.
  return line.size() > kExcerptUnits &&
         base::js::utf16_length(line) > kExcerptUnits;
}

}  // namespace

Search::Next Search::scan(const std::string& folder,
                          const std::string& path,
                          int dir_fd,
                          const Entry& e) {
  if (scanned_files >= options_.max_files) {
    stop(folder, wt::kFileLimit);
    return Next::Leave;
  }
  ++scanned_files;
  // A regular entry is opened beneath its folder's descriptor, never through a link; anything
  // else (links, unknown types, a failed open) takes the path through the workspace, and so do
  // paths with blanks at either end, which the workspace open trims.
  std::expected<void, SearchError> read_text = std::unexpected(SearchError{});
  bool done = false;
  if (e.type == DT_REG && base::js::trim_unicode(path).size() == path.size()) {
    const int fd =
        ::openat(dir_fd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      const base::UniqueFd owned(fd);
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        read_text = read_open(fd, static_cast<std::uint64_t>(st.st_size), path, content_);
        done = true;
      }
    }
  }
  if (!done) {
    read_text = read_into(path, content_);
  }
  if (!read_text) {
    skip(path, read_text.error().code, read_text.error().message);
    if (read_text.error().code == wt::kCanceled) {
      stopped = true;
    }
    return Next::Continue;
  }
  normalize_line_ends(content_);
  const std::string_view text = content_;
  const auto& re = *options_.pattern;
  // Text without the pattern's required literal holds no match on any line.
  const std::size_t first_hit = literal_.empty() ? 0 : literal_.find(text, 0);
  if (first_hit == std::string_view::npos) {
    return Next::Continue;
  }
  Lines& lines = lines_;
  split_lines(text, lines);
  const auto mode = options_.output_mode;
  std::uint64_t count = 0;
  std::vector<std::size_t> accepted;

  // Applies the output mode to a match on line i at column col; false ends the line loop.
  const auto on_match = [&](std::size_t i, std::size_t col, std::size_t units) {
    if (mode == OutputMode::Files) {
      count = 1;
      return false;
    }
    if (mode == OutputMode::Count) {
      ++count;
      return true;
    }
    if (matches.size() >= options_.limit) {
      stop(path, wt::kMatchLimit);
      return false;
    }
    const std::string_view line(text.data() + lines[i].first, lines[i].second - lines[i].first);
    nlohmann::json record = nlohmann::json::object();
    record["path"] = path;
    record["line"] = i + 1;
    record["column"] = col;
    record["text"] = excerpt(line);
    if (units > kExcerptUnits) {
      record["textTruncated"] = true;
    }
    if (!charge(record)) {
      stop(path, wt::kOutputLimit);
      return false;
    }
    matches.push_back(std::move(record));
    accepted.push_back(i);
    return true;
  };

  if (!options_.multiline) {
    std::size_t next_hit = first_hit;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (canceled()) {
        stop(path, wt::kCanceled);
        break;
      }
      const auto [start, end] = lines[i];
      if (!literal_.empty()) {
        if (next_hit < start) {
          next_hit = literal_.find(text, start);
        }
        if (next_hit == std::string_view::npos) {
          break;  // no later line holds the literal
        }
        if (next_hit + literal_.size() > end) {
          continue;
        }
      }
      const std::string_view line(text.data() + start, end - start);
      if (filter_ && !filter_->may_match(line)) {
        continue;
      }
      search_regex::to_utf16(line, units_);
      const auto found = re.find(units_);
      if (found.found && !on_match(i, found.start + 1, units_.size())) {
        break;
      }
    }
  } else {
    std::u16string whole;
    search_regex::to_utf16(text, whole);
    search_regex::TextMatcher matcher(re, whole);
    std::size_t o = 0;
    std::size_t m = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (canceled()) {
        stop(path, wt::kCanceled);
        break;
      }
      const auto nl = whole.find(u'\n', o);
      const std::size_t e = nl == std::u16string::npos ? whole.size() : nl;
      if (m > e) {
        o = e + 1;
        continue;
      }
      const auto found = matcher.find_from(o);
      if (!found.found) {
        break;
      }
      if (found.start > e) {
        m = found.start;
        o = e + 1;
        continue;
      }
      const auto col = found.start - o + 1;
      const auto units = e - o;
      o = e + 1;
      if (!on_match(i, col, units)) {
        break;
      }
    }
  }

  if (mode != OutputMode::Content && count > 0 && !(mode == OutputMode::Count && stopped)) {
    nlohmann::json record = nlohmann::json::object();
    record["path"] = path;
    if (mode == OutputMode::Count) {
      record["count"] = count;
    }
    if (matches.size() >= options_.limit) {
      stop(path, wt::kMatchLimit);
    } else if (!charge(record)) {
      stop(path, wt::kOutputLimit);
    } else {
      total_matches += count;
      matches.push_back(std::move(record));
    }
  }
  if (mode == OutputMode::Content && options_.extended_report && !accepted.empty()) {
    context_groups(path, text, lines, accepted);
  }
  return Next::Continue;
}

void Search::context_groups(const std::string& path,
                            std::string_view text,
                            const Lines& lines,
                            const std::vector<std::size_t>& matched) {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  for (const auto i : matched) {
    const auto a = i >= options_.before_context ? i - options_.before_context : 0;
    const auto b = std::min<std::size_t>(i + options_.after_context + 1, lines.size());
    if (!windows.empty() && a <= windows.back().second) {
      windows.back().second = std::max(windows.back().second, b);
    } else {
      windows.emplace_back(a, b);
    }
  }
  nlohmann::json groups = nlohmann::json::array();
  for (const auto& [a, b] : windows) {
    nlohmann::json group_lines = nlohmann::json::array();
    for (std::size_t j = a; j < b; ++j) {
      const std::string_view line(text.data() + lines[j].first, lines[j].second - lines[j].first);
      nlohmann::json cl = nlohmann::json::object();
      cl["line"] = j + 1;
      cl["text"] = excerpt(line);
      cl["matched"] = std::binary_search(matched.begin(), matched.end(), j);
      cl["textTruncated"] = long_line(line);
      if (!charge(cl)) {
        stop(path, wt::kOutputLimit);
        break;
      }
      group_lines.push_back(std::move(cl));
    }
    nlohmann::json group = nlohmann::json::object();
    group["startLine"] = a + 1;
    group["lines"] = std::move(group_lines);
    groups.push_back(std::move(group));
    if (stopped) {
      break;
    }
  }
  nlohmann::json record = nlohmann::json::object();
  record["path"] = path;
  record["groups"] = std::move(groups);
  files.push_back(std::move(record));
}

}  // namespace workspace_fs::search
