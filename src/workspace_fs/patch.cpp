#include "workspace_fs/patch.hpp"

#include <charconv>
#include <limits>

#include "base/js/utf8.hpp"
#include "base/text.hpp"

namespace workspace_fs {
namespace {

namespace pm = patch_messages;

std::unexpected<PatchError> invalid(std::string_view message) {
  return std::unexpected(PatchError{PatchErrorCode::Invalid, std::string(message), {}, false});
}

// A line with its trailing "\r" and "\n" characters set aside.
std::string_view bare(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  return line;
}

std::expected<std::string, PatchError> path_header(std::string_view line, std::string_view prefix) {
  if (line.size() <= 3 || !line.starts_with(prefix)) {
    return invalid(pm::kExpectedHeader);
  }
  std::string_view rest = line.substr(prefix.size());
  rest = rest.substr(0, rest.find('\t'));
  if (rest.empty() || rest.front() == '"') {
    return invalid(pm::kQuotedPath);
  }
  return std::string(rest);
}

// An unsigned decimal: digits only, optionally after a single "+".
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return v;
}

struct Range {
  std::uint64_t start;
  std::uint64_t count;
};

std::expected<Range, PatchError> range(std::string_view piece, char sign) {
  if (piece.empty() || piece.front() != sign) {
    return invalid(pm::kBadRange);
  }
  piece.remove_prefix(1);
  const auto comma = piece.find(',');
  const auto start = parse_u64(piece.substr(0, comma));
  if (!start) {
    return invalid(pm::kBadStart);
  }
  std::uint64_t count = 1;
  if (comma != std::string_view::npos) {
    const auto c = parse_u64(piece.substr(comma + 1));
    if (!c) {
      return invalid(pm::kBadCount);
    }
    count = *c;
  }
  if (*start > std::numeric_limits<std::uint64_t>::max() - count || (*start == 0 && count != 0)) {
    return invalid(pm::kOverflowRange);
  }
  return Range{*start, count};
}

// Pieces of `s` split at runs of Unicode white space.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    char32_t c = 0;
    std::size_t n = base::decode_valid_utf8(s, pos, c);
    const bool white = n > 0 && base::js::is_unicode_white_space(c);
    if (n == 0) {
      n = 1;
    }
    if (white && start != std::string_view::npos) {
      out.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = pos;
    }
    pos += n;
  }
  if (start != std::string_view::npos) {
    out.push_back(s.substr(start));
  }
  return out;
}

class Parser {
public:
  explicit Parser(std::string_view text) : lines_(base::split_lines_keep(text)) {}

  std::expected<UnifiedPatch, PatchError> run() {
    while (i_ < lines_.size()) {
      const auto s = bare(lines_[i_]);
      if (s.empty() || s.starts_with("index ") || s.starts_with("similarity index ") ||
          s == "new file mode 100644" || s.starts_with("deleted file mode ")) {
        ++i_;
      } else if (s.starts_with("diff --git ")) {
        auto f = flush();
        if (!f) {
          return std::unexpected(std::move(f.error()));
        }
        ++i_;
      } else if (s.starts_with("rename from ") || s.starts_with("rename to ")) {
        const bool from = s.starts_with("rename from ");
        const auto rest = s.substr(from ? 12 : 10);
        if (rest.empty() || rest.front() == '"') {
          return invalid(pm::kQuotedPath);
        }
        (from ? pending_source_ : pending_target_) = std::string(rest);
        ++i_;
      } else {
        auto f = file_section();
        if (!f) {
          return std::unexpected(std::move(f.error()));
        }
      }
    }
    auto f = flush();
    if (!f) {
      return std::unexpected(std::move(f.error()));
    }
    if (out_.files.empty()) {
      return invalid(pm::kNoFiles);
    }
    return std::move(out_);
  }

private:
  // Turns pending rename lines into a rename without hunks.
  std::expected<void, PatchError> flush() {
    if (pending_source_.empty() && pending_target_.empty()) {
      return {};
    }
    if (pending_source_.empty() || pending_target_.empty() || pending_source_ == pending_target_) {
      return invalid(pm::kIncompleteRename);
    }
    FilePatch fp;
    fp.path = std::move(pending_target_);
    fp.source = std::move(pending_source_);
    fp.operation = PatchOperation::Rename;
    out_.files.push_back(std::move(fp));
    pending_source_.clear();
    pending_target_.clear();
    return {};
  }

  std::expected<void, PatchError> file_section() {
    auto old_path = path_header(bare(lines_[i_]), "--- ");
    if (!old_path) {
      return std::unexpected(std::move(old_path.error()));
    }
    if (i_ + 1 >= lines_.size()) {
      return invalid(pm::kMissingNewHeader);
    }
    auto new_path = path_header(bare(lines_[i_ + 1]), "+++ ");
    if (!new_path) {
      return std::unexpected(std::move(new_path.error()));
    }
    i_ += 2;
    const bool old_null = *old_path == pm::kDevNull;
    const bool new_null = *new_path == pm::kDevNull;
    if (old_null && new_null) {
      return invalid(pm::kBothDevNull);
    }
    FilePatch fp;
    fp.operation = old_null   ? PatchOperation::Add
                   : new_null ? PatchOperation::Delete
                              : PatchOperation::Modify;
    if ((old_path->starts_with("a/") || old_null) && (new_path->starts_with("b/") || new_null)) {
      if (!old_null) {
        old_path->erase(0, 2);
      }
      if (!new_null) {
        new_path->erase(0, 2);
      }
    }
    if (!pending_source_.empty() || !pending_target_.empty()) {
      if (fp.operation != PatchOperation::Modify || pending_source_ != *old_path ||
          pending_target_ != *new_path) {
        return invalid(pm::kRenameMismatch);
      }
      pending_source_.clear();
      pending_target_.clear();
    }
    fp.path = fp.operation == PatchOperation::Delete ? *old_path : *new_path;
    if (old_path->empty() || fp.path.empty()) {
      return invalid(pm::kEmptyPath);
    }
    if (fp.operation == PatchOperation::Modify && *old_path != *new_path) {
      fp.operation = PatchOperation::Rename;
      fp.source = *old_path;
    }
    while (i_ < lines_.size() && bare(lines_[i_]).starts_with("@@ ")) {
      auto h = hunk();
      if (!h) {
        return std::unexpected(std::move(h.error()));
      }
      fp.hunks.push_back(std::move(*h));
    }
    if (fp.operation == PatchOperation::Modify && fp.hunks.empty()) {
      return invalid(pm::kNoHunks);
    }
    out_.files.push_back(std::move(fp));
    return {};
  }

  std::expected<Hunk, PatchError> hunk() {
    const auto pieces = split_white(bare(lines_[i_]));
    if (pieces.size() < 4 || pieces[0] != "@@" || pieces[3] != "@@") {
      return invalid(pm::kBadHunkHeader);
    }
    auto old_range = range(pieces[1], '-');
    if (!old_range) {
      return std::unexpected(std::move(old_range.error()));
    }
    auto new_range = range(pieces[2], '+');
    if (!new_range) {
      return std::unexpected(std::move(new_range.error()));
    }
    ++i_;
    Hunk h{{}, old_range->start, new_range->start, old_range->count, new_range->count};
    std::uint64_t old_seen = 0;
    std::uint64_t new_seen = 0;
    while (old_seen < h.old_count || new_seen < h.new_count) {
      if (i_ >= lines_.size()) {
        return invalid(pm::kIncompleteHunk);
      }
      const auto line = lines_[i_];
      const char kind = line.front();
      if (kind != ' ' && kind != '-' && kind != '+') {
        return invalid(pm::kBadLinePrefix);
      }
      old_seen += kind != '+' ? 1 : 0;
      new_seen += kind != '-' ? 1 : 0;
      if (old_seen > h.old_count || new_seen > h.new_count) {
        return invalid(pm::kCountMismatch);
      }
      if (line.back() != '\n') {
        return invalid(pm::kNeedNewline);
      }
      h.lines.push_back(HunkLine{kind, std::string(line.substr(1))});
      ++i_;
      if (i_ < lines_.size() && bare(lines_[i_]) == pm::kNoNewlineMarker) {
        h.lines.back().text.pop_back();
        ++i_;
      }
    }
    return h;
  }

  std::vector<std::string_view> lines_;
  std::size_t i_ = 0;
  std::string pending_source_;
  std::string pending_target_;
  UnifiedPatch out_;
};

}  // namespace

std::string_view patch_operation_name(PatchOperation op) {
  switch (op) {
    case PatchOperation::Add:
      return "add";
    case PatchOperation::Modify:
      return "modify";
    case PatchOperation::Delete:
      return "delete";
    case PatchOperation::Rename:
      break;
  }
  return "rename";
}

std::string PatchError::display() const {
  if (code == PatchErrorCode::Fs && fs) {
    return fs->display();
  }
  return message;
}

std::string_view PatchError::code_text() const {
  switch (code) {
    case PatchErrorCode::Invalid:
      return "patch_invalid";
    case PatchErrorCode::Conflict:
      return "patch_conflict";
    case PatchErrorCode::Fs:
      break;
  }
  return fs ? fs->code_text() : "io";
}

std::expected<UnifiedPatch, PatchError> UnifiedPatch::parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace workspace_fs
