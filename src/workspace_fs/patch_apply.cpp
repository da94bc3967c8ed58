// Applying file patches: a plan is computed entirely in memory (every conflict and limit found
// there), then committed with one atomic replacement per written file.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/js/utf8.hpp"
#include "base/safe_file.hpp"
#include "base/text.hpp"
#include "workspace_fs/beneath.hpp"
#include "workspace_fs/fd_io.hpp"
#include "workspace_fs/files.hpp"
#include "workspace_fs/patch.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace pm = patch_messages;
using std::filesystem::path;

std::unexpected<PatchError> conflict(std::string_view message) {
  return std::unexpected(PatchError{PatchErrorCode::Conflict, std::string(message), {}, false});
}

std::unexpected<PatchError> fs_failure(FsError e) {
  PatchError p{PatchErrorCode::Fs, e.message, {}, e.changed};
  p.fs = std::move(e);
  return std::unexpected(std::move(p));
}

bool same_line(std::string_view file_line, std::string_view hunk_text) {
  if (file_line == hunk_text) {
    return true;
  }
  return file_line.ends_with("\r\n") && hunk_text.ends_with('\n') && !hunk_text.ends_with("\r\n") &&
         file_line.substr(0, file_line.size() - 2) == hunk_text.substr(0, hunk_text.size() - 1);
}

// Everything needed to commit one file patch, and to undo it.
struct Plan {
  const FilePatch* patch = nullptr;
  bool move_only = false;
  bool remove_target = false;
  std::string original;
  mode_t mode = 0;
  std::string result;
  std::uint64_t count = 0;
  // Folders the commit made for the new path, outermost first; an undo removes them again.
  std::vector<path> made_dirs;
};

// The folders between the root and `resolved` that do not exist yet, outermost first.
std::vector<path> missing_parents(const path& root, const path& resolved) {
  std::vector<path> missing;
  for (path dir = resolved.parent_path(); is_inside(root, dir) && !same_path(root, dir);
       dir = dir.parent_path()) {
    auto st = beneath::lstat(root, dir);
    if (st || st.error() != ENOENT) {
      break;
    }
    missing.push_back(dir);
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

// Removes the folders of `dirs` innermost first; true when every one is gone.
bool remove_made_dirs(const path& root, const std::vector<path>& dirs) {
  bool removed = true;
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    auto parent = beneath::open_parent(root, *it, false);
    removed = parent && ::unlinkat(parent->dir.get(), parent->name.c_str(), AT_REMOVEDIR) == 0 &&
              removed;
  }
  return removed;
}

std::expected<std::string, PatchError> apply_hunks(const FilePatch& fp, std::string_view text) {
  const auto lines = base::split_lines_keep(text);
  const bool crlf = !lines.empty() && lines[0].size() >= 2 && lines[0].ends_with("\r\n");
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t cursor = 0;
  std::uint64_t out_lines = 0;
  for (const auto& h : fp.hunks) {
    const std::uint64_t old_index = h.old_count == 0 ? h.old_start : h.old_start - 1;
    if (old_index < cursor || old_index > lines.size()) {
      return conflict(pm::kHunkOverlap);
    }
    for (; cursor < old_index; ++cursor) {
      out.append(lines[cursor]);
      ++out_lines;
    }
    const std::uint64_t new_index = h.new_count == 0 ? h.new_start : h.new_start - 1;
    if (new_index != out_lines) {
      return conflict(pm::kNewPosition);
    }
    std::size_t idx = old_index;
    for (const auto& hl : h.lines) {
      if (hl.kind == '+') {
        if (crlf && hl.text.ends_with('\n') && !hl.text.ends_with("\r\n")) {
          out.append(hl.text, 0, hl.text.size() - 1);
          out.append("\r\n");
        } else {
          out.append(hl.text);
        }
        ++out_lines;
        continue;
      }
      if (idx >= lines.size() || !same_line(lines[idx], hl.text)) {
        return conflict(pm::kContentMismatch);
      }
      if (hl.kind == ' ') {
        out.append(lines[idx]);
        ++out_lines;
      }
      ++idx;
    }
    cursor = idx;
  }
  for (; cursor < lines.size(); ++cursor) {
    out.append(lines[cursor]);
  }
  return out;
}

std::expected<Plan, PatchError> make_plan(const WorkspaceFs& fs,
                                          const FilePatch& fp,
                                          const std::optional<PatchLimits>& limits) {
  Plan plan;
  plan.patch = &fp;
  const bool rename = fp.operation == PatchOperation::Rename;
  if (rename) {
    auto st = fs.stat(fp.path);
    if (st) {
      return conflict(pm::kRenameTargetExists);
    }
    if (st.error().code != FsErrorCode::NotFound) {
      return fs_failure(std::move(st.error()));
    }
  }
  const std::string& read_path = rename && fp.source ? *fp.source : fp.path;
  auto st = fs.stat(read_path);
  std::uint64_t size = 0;
  if (fp.operation == PatchOperation::Add) {
    if (st) {
      return conflict(pm::kCreationTargetExists);
    }
    if (st.error().code != FsErrorCode::NotFound) {
      return fs_failure(std::move(st.error()));
    }
  } else {
    if (!st) {
      return fs_failure(std::move(st.error()));
    }
    if (st->kind != EntryKind::File) {
      return conflict(pm::kNotRegularText);
    }
    size = st->size;
    if (rename && fp.hunks.empty()) {
      plan.move_only = true;
      plan.count = size;
      return plan;
    }
    if (limits && size > limits->max_read_bytes) {
      return fs_failure(FsError::make(FsErrorCode::TooLarge, fs_messages::kPatchReadLimit));
    }
    auto text = fs.read_file(read_path);
    if (!text) {
      return fs_failure(std::move(text.error()));
    }
    plan.original = std::move(*text);
    auto resolved = fs.resolve_with(read_path, false);
    auto meta = resolved ? beneath::lstat(fs.root(), *resolved) : std::unexpected(ENOENT);
    plan.mode = meta ? (meta->st_mode & 07777) : 0644;
  }
  if (!base::js::is_valid_utf8(plan.original)) {
    return conflict(pm::kNotUtf8);
  }
  auto result = apply_hunks(fp, plan.original);
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  if (fp.operation == PatchOperation::Delete) {
    if (!result->empty()) {
      return conflict(pm::kDeleteNotWhole);
    }
    plan.remove_target = true;
    return plan;
  }
  if (limits && result->size() > limits->max_write_bytes) {
    return fs_failure(FsError::make(FsErrorCode::TooLarge, fs_messages::kPatchWriteLimit));
  }
  plan.count = result->size();
  plan.result = std::move(*result);
  return plan;
}

// Replaces (or, with `no_replace`, creates) the file `rel` with `data` through the safe-file
// writer under the parent's descriptor: a temporary sibling written, flushed, renamed into place
// and the folder flushed. `mode` 0 means the default creation mode. Parent directories are
// created as needed.
std::expected<void, PatchError> write_atomic(const WorkspaceFs& fs,
                                             const std::string& rel,
                                             std::string_view data,
                                             mode_t mode,
                                             bool no_replace) {
  auto resolved = fs.resolve(rel);
  if (!resolved) {
    return fs_failure(std::move(resolved.error()));
  }
  auto parent = beneath::open_parent(fs.root(), *resolved, true);
  if (!parent) {
    return fs_failure(beneath::error(parent.error(), resolved->parent_path()));
  }
  base::safe_file::Options options;
  options.mode = mode == 0 ? 0666 : mode;
  options.apply_umask = mode == 0;
  options.no_replace = no_replace;
  const std::string tmp = temp_sibling(*resolved).filename().native();
  options.temp_name = [&tmp](std::string_view, unsigned) { return tmp; };
  auto written = base::safe_file::replace_at(parent->dir.get(), parent->name, data, options);
  // A folder that cannot be flushed leaves the new file in place: that counts as written.
  if (!written && written.error().step != base::safe_file::Step::SyncParent) {
    const int err = written.error().os_error;
    if (err == EEXIST && no_replace && written.error().step == base::safe_file::Step::Rename) {
      return conflict(pm::kCreationTargetExists);
    }
    return fs_failure(FsError::from_errno(err, *resolved));
  }
  return {};
}

// Writes, moves or removes the files of one plan; on failure nothing of it stays applied except
// folders made for the new path.
std::expected<void, PatchError> commit_files(const WorkspaceFs& fs, const Plan& plan) {
  const FilePatch& fp = *plan.patch;
  if (plan.move_only) {
    // The new path is resolved once, by the same rule as every other check of it, and its
    // missing folders are made beneath that resolved path.
    auto resolved = fs.resolve_with(fp.path, false);
    if (!resolved) {
      return fs_failure(std::move(resolved.error()));
    }
    auto parent = beneath::open_parent(fs.root(), *resolved, true);
    if (!parent) {
      return fs_failure(beneath::error(parent.error(), resolved->parent_path()));
    }
    auto moved = fs.move_path(*fp.source, fp.path, false);
    if (!moved) {
      return fs_failure(std::move(moved.error()));
    }
    return {};
  }
  if (plan.remove_target) {
    auto removed = fs.remove(fp.path, false);
    if (!removed) {
      return fs_failure(std::move(removed.error()));
    }
    return {};
  }
  const bool creates =
      fp.operation == PatchOperation::Add || fp.operation == PatchOperation::Rename;
  auto written = write_atomic(fs, fp.path, plan.result, plan.mode, creates);
  if (!written) {
    return written;
  }
  if (fp.operation == PatchOperation::Rename) {
    auto removed = fs.remove(*fp.source, false);
    if (!removed) {
      (void)fs.remove(fp.path, false);
      return fs_failure(std::move(removed.error()));
    }
  }
  return {};
}

// Commits one plan; on failure nothing of it stays applied, folders made for it included.
std::expected<void, PatchError> commit(const WorkspaceFs& fs, Plan& plan) {
  const FilePatch& fp = *plan.patch;
  if (fp.operation == PatchOperation::Add || fp.operation == PatchOperation::Rename) {
    auto resolved = fs.resolve_with(fp.path, false);
    if (!resolved) {
      return fs_failure(std::move(resolved.error()));
    }
    plan.made_dirs = missing_parents(fs.root(), *resolved);
  }
  auto done = commit_files(fs, plan);
  if (!done && !remove_made_dirs(fs.root(), plan.made_dirs)) {
    done.error().changed = true;
  }
  return done;
}

// Undoes the files of a committed plan; true when they are as they were.
bool undo_files(const WorkspaceFs& fs, const Plan& plan) {
  const FilePatch& fp = *plan.patch;
  if (plan.move_only) {
    return fs.move_path(fp.path, *fp.source, false).has_value();
  }
  switch (fp.operation) {
    case PatchOperation::Add:
      return fs.remove(fp.path, false).has_value();
    case PatchOperation::Modify:
      return write_atomic(fs, fp.path, plan.original, plan.mode, false).has_value();
    case PatchOperation::Delete:
      return write_atomic(fs, fp.path, plan.original, plan.mode, true).has_value();
    case PatchOperation::Rename:
      break;
  }
  return write_atomic(fs, *fp.source, plan.original, plan.mode, true).has_value() &&
         fs.remove(fp.path, false).has_value();
}

// Undoes a committed plan and removes the folders it made; true when all is as it was.
bool undo(const WorkspaceFs& fs, const Plan& plan) {
  return undo_files(fs, plan) && remove_made_dirs(fs.root(), plan.made_dirs);
}

}  // namespace

std::expected<std::uint64_t, PatchError> apply_file_patch(const WorkspaceFs& fs,
                                                          const FilePatch& patch,
                                                          std::optional<PatchLimits> limits) {
  auto plan = make_plan(fs, patch, limits);
  if (!plan) {
    return std::unexpected(std::move(plan.error()));
  }
  auto done = commit(fs, *plan);
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  return plan->count;
}

std::expected<std::vector<std::uint64_t>, PatchError> apply_patch(
    const WorkspaceFs& fs, const UnifiedPatch& patch, std::optional<PatchLimits> limits) {
  std::set<std::string> names;
  for (const auto& fp : patch.files) {
    for (const auto* rel : {&fp.path, fp.source ? &*fp.source : nullptr}) {
      if (rel == nullptr) {
        continue;
      }
      auto resolved = fs.resolve_with(*rel, false);
      const std::string key = resolved ? resolved->native() : *rel;
      if (!names.insert(key).second) {
        return std::unexpected(
            PatchError{PatchErrorCode::Invalid, std::string(pm::kFileTwice), {}, false});
      }
    }
  }
  std::vector<Plan> plans;
  plans.reserve(patch.files.size());
  for (const auto& fp : patch.files) {
    auto plan = make_plan(fs, fp, limits);
    if (!plan) {
      return std::unexpected(std::move(plan.error()));
    }
    plans.push_back(std::move(*plan));
  }
  std::vector<std::uint64_t> counts;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    auto done = commit(fs, plans[i]);
    if (!done) {
      bool restored = true;
      for (std::size_t k = i; k-- > 0;) {
        restored = undo(fs, plans[k]) && restored;
      }
      done.error().changed = !restored;
      return std::unexpected(std::move(done.error()));
    }
    counts.push_back(plans[i].count);
  }
  return counts;
}

}  // namespace workspace_fs
