#include "workspace_fs/patch.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

TEST(UnifiedPatchParse, RefusalTable) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::string head = "--- a/x\n+++ b/x\n";
  const Case cases[] = {
      {"commit message", "Fix things\n" + head + "@@ -1 +1 @@\n-a\n+b\n",
       "expected ---/+++ file headers or @@ hunk"},
      {"hunk without header", "@@ -1 +1 @@\n-a\n+b\n", "expected ---/+++ file headers or @@ hunk"},
      {"executable mode", "new file mode 100755\n--- /dev/null\n+++ b/x\n",
       "expected ---/+++ file headers or @@ hunk"},
      {"quoted", "--- \"a/x\"\n+++ b/x\n",
       "empty or quoted patch paths are unsupported; use plain paths"},
      {"missing new header", "--- a/x\n", "missing +++ header"},
      {"both null", "--- /dev/null\n+++ /dev/null\n", "both paths are /dev/null"},
      {"rename mismatch", "rename from old\nrename to other\n--- a/old\n+++ b/sub/new\n",
       "rename from/to lines do not match the ---/+++ headers"},
      {"empty after strip", "--- a/\n+++ b/\n", "empty patch path"},
      {"header without closing", head + "@@ -1,3 +1,3\n", "invalid @@ hunk header"},
      {"range sign", head + "@@ +1 +1 @@\n", "invalid hunk range"},
      {"bad start", head + "@@ -x +1 @@\n", "invalid hunk start"},
      {"bad count", head + "@@ -1,y +1 @@\n", "invalid hunk count"},
      {"zero start with count", head + "@@ -0,1 +0,1 @@\n-a\n+b\n",
       "invalid or overflowing hunk range"},
      {"overflow", head + "@@ -18446744073709551615,2 +1 @@\n",
       "invalid or overflowing hunk range"},
      {"incomplete", head + "@@ -1,2 +1,2 @@\n a\n", "incomplete hunk"},
      {"bare newline context", head + "@@ -1,2 +1,2 @@\n a\n\n",
       "invalid hunk line prefix or line counts"},
      {"too many removed", head + "@@ -1 +1,2 @@\n-a\n-b\n",
       "hunk line counts do not match header"},
      {"no final newline", head + "@@ -1 +1 @@\n-a\n+b",
       "hunk lines need a newline; use the no-newline marker for file EOF"},
      {"blank between hunks", head + "@@ -1 +1 @@\n-a\n+b\n\n@@ -5 +5 @@\n-c\n+d\n",
       "expected ---/+++ file headers or @@ hunk"},
      {"modify without hunks", head, "modification has no hunks"},
      {"rename lines incomplete", "diff --git a/a b/a\nrename from a.txt\n",
       "a rename needs both rename from and rename to, naming different paths"},
      {"nothing", "\n\n", "patch has no file headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = UnifiedPatch::parse(c.text);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().code, PatchErrorCode::Invalid);
    EXPECT_EQ(p.error().message, c.message);
    EXPECT_EQ(p.error().code_text(), "patch_invalid");
  }
}

TEST(UnifiedPatchParse, OperationsAndPaths) {
  auto p = UnifiedPatch::parse(
      "diff --git a/x b/x\nindex 1..2 100644\n--- a/x\n+++ b/x\n@@ -3 +3 @@ fn main()\n-c\n+C\n"
      "--- a/y\n+++ y\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n"
      "diff --git a/a.txt b/b.txt\nsimilarity index 100%\nrename from a.txt\nrename to b.txt\n"
      "diff --git a/new.txt b/new.txt\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 "
      "@@\n+one\r\n+two\n");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  ASSERT_EQ(p->files.size(), 4u);
  EXPECT_EQ(p->files[0].operation, PatchOperation::Modify);
  EXPECT_EQ(p->files[0].hunks[0].old_count, 1u);
  EXPECT_EQ(p->files[0].hunks[0].old_start, 3u);
  EXPECT_EQ(p->files[1].operation, PatchOperation::Rename);
  EXPECT_EQ(p->files[1].source, "a/y");
  EXPECT_EQ(p->files[1].path, "y");
  EXPECT_EQ(p->files[1].hunks[0].lines[0].text, "a");
  EXPECT_EQ(p->files[2].operation, PatchOperation::Rename);
  EXPECT_EQ(p->files[2].source, "a.txt");
  EXPECT_EQ(p->files[2].path, "b.txt");
  EXPECT_TRUE(p->files[2].hunks.empty());
  EXPECT_EQ(p->files[3].operation, PatchOperation::Add);
  EXPECT_EQ(p->files[3].hunks[0].lines[0].text, "one\r\n");
}

class PatchApply : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(tmp_.path() / "ws");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  std::expected<std::uint64_t, PatchError> apply(const std::string& text,
                                                 std::optional<PatchLimits> limits = {}) {
    auto p = UnifiedPatch::parse(text);
    EXPECT_TRUE(p.has_value()) << p.error().message;
    if (!p) {
      return std::unexpected(p.error());
    }
    return apply_file_patch(WorkspaceFs(root_), p->files.at(0), limits);
  }
  void put(const std::string& rel, const std::string& content) { tmp_.write("ws/" + rel, content); }
  std::string get(const std::string& rel) { return tmp_.read("ws/" + rel); }

  orrery_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(PatchApply, CreateDeleteRenameAndConflicts) {
  const std::string create = "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n";
  auto n = apply(create);
  ASSERT_TRUE(n.has_value()) << n.error().display();
  EXPECT_EQ(*n, 8u);
  EXPECT_EQ(get("new.txt"), "one\ntwo\n");
  EXPECT_EQ(apply(create).error().message, "creation target already exists");

  EXPECT_EQ(apply("--- a/new.txt\n+++ /dev/null\n@@ -1,2 +1 @@\n-one\n two\n").error().message,
            "deletion patch does not remove the whole file");
  EXPECT_EQ(get("new.txt"), "one\ntwo\n");
  auto del = apply("--- a/new.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-one\n-two\n");
  ASSERT_TRUE(del.has_value()) << del.error().display();
  EXPECT_EQ(*del, 0u);
  EXPECT_FALSE(fs::exists(root_ / "new.txt"));

  put("old", "12345");
  auto moved = apply("--- a/old\n+++ b/sub/new\n");
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(*moved, 5u);
  EXPECT_EQ(get("sub/new"), "12345");
  put("old", "x\n");
  EXPECT_EQ(apply("--- a/old\n+++ b/sub/new\n").error().message, "rename target already exists");

  put("f", "a\nb\nc\n");
  EXPECT_EQ(apply("--- a/f\n+++ b/f\n@@ -2 +2 @@\n-b \n+B\n").error().message,
            "old hunk content does not match exactly");
  EXPECT_EQ(apply("--- a/f\n+++ b/f\n@@ -3 +3 @@\n-c\n+C\n@@ -1 +1 @@\n-a\n+A\n").error().message,
            "hunk is outside or overlaps the previous hunk");
  EXPECT_EQ(
      apply("--- a/f\n+++ b/f\n@@ -1 +1,2 @@\n-a\n+A\n+A2\n@@ -3 +3 @@\n-c\n+C\n").error().message,
      "new hunk position does not match the preceding edits");
  EXPECT_EQ(get("f"), "a\nb\nc\n");
  fs::create_symlink("f", root_ / "link");
  EXPECT_EQ(apply("--- a/link\n+++ b/link\n@@ -1 +1 @@\n-a\n+A\n").error().message,
            "patch target must be a regular text file, not a symlink or directory");
  put("bin", "a\n\xff\n");
  EXPECT_EQ(apply("--- a/bin\n+++ b/bin\n@@ -1 +1 @@\n-a\n+A\n").error().message,
            "patch target is not UTF-8 text");
  auto missing = apply("--- a/nope\n+++ b/nope\n@@ -1 +1 @@\n-a\n+A\n");
  EXPECT_EQ(missing.error().code_text(), "not_found");
  auto escape = apply("--- a/../x\n+++ b/../x\n@@ -1 +1 @@\n-a\n+A\n");
  EXPECT_EQ(escape.error().code_text(), "path_escape");
}

// A write that fails after an earlier file of the same diff was written puts that file back.
// The failure is a file-size limit, which holds for every user.
TEST_F(PatchApply, FailedWriteUndoesEarlierFiles) {
  put("a.txt", "a\n");
  put("big.txt", "b\n");
  const std::string big(4096, 'x');
  auto p = UnifiedPatch::parse(
      "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-a\n+A\n"
      "--- a/big.txt\n+++ b/big.txt\n@@ -1 +1 @@\n-b\n+" +
      big + "\n");
  ASSERT_TRUE(p.has_value());
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = apply_patch(WorkspaceFs(root_), *p, {});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code_text(), "io");
  EXPECT_EQ(r.error().fs->source->value(), EFBIG);
  EXPECT_FALSE(r.error().changed);
  EXPECT_EQ(get("a.txt"), "a\n");
  EXPECT_EQ(get("big.txt"), "b\n");
  for (const auto& e : fs::directory_iterator(root_)) {
    EXPECT_FALSE(e.path().filename().native().ends_with(".tmp")) << e.path();
  }
}

TEST_F(PatchApply, LineEndingsAndNoNewline) {
  put("crlf", "a\r\nb\r\n");
  ASSERT_TRUE(apply("--- a/crlf\n+++ b/crlf\n@@ -1,2 +1,3 @@\n a\n+x\n b\n").has_value());
  EXPECT_EQ(get("crlf"), "a\r\nx\r\nb\r\n");
  put("mixed", "a\nb\r\n");
  ASSERT_TRUE(apply("--- a/mixed\n+++ b/mixed\n@@ -1,2 +1,3 @@\n a\n b\n+c\n").has_value());
  EXPECT_EQ(get("mixed"), "a\nb\r\nc\n");
  put("eof", "a\nb");
  auto r = apply(
      "--- a/eof\n+++ b/eof\n@@ -2 +2 @@\n-b\n\\ No newline at end of file\n+c\n\\ No newline at "
      "end of file\n");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(get("eof"), "a\nc");
  EXPECT_EQ(apply("--- a/eof\n+++ b/eof\n@@ -2 +2 @@\n-c\n+d\n").error().message,
            "old hunk content does not match exactly");
}

// A name the file system takes whole (255 bytes) is patched like any other: the replacement
// is built under a temporary name that fits beside it.
TEST_F(PatchApply, LongFileNames) {
  const std::string name(255, 'n');
  put(name, "a\n");
  auto modified = apply("--- a/" + name + "\n+++ b/" + name + "\n@@ -1 +1 @@\n-a\n+b\n");
  ASSERT_TRUE(modified.has_value()) << modified.error().display();
  EXPECT_EQ(get(name), "b\n");
  const std::string created(250, 'c');
  auto made = apply("--- /dev/null\n+++ b/" + created + "\n@@ -0,0 +1 @@\n+x\n");
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(get(created), "x\n");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST_F(PatchApply, Limits) {
  put("f", "12345\n");
  const std::string grow = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-12345\n+123456789\n";
  auto over = apply(grow, PatchLimits{100, 9});
  EXPECT_EQ(over.error().code_text(), "too_large");
  EXPECT_EQ(over.error().display(), "patched file exceeds write limit");
  EXPECT_EQ(apply(grow, PatchLimits{5, 100}).error().display(), "patch source exceeds read limit");
  auto exact = apply(grow, PatchLimits{6, 10});
  ASSERT_TRUE(exact.has_value()) << exact.error().display();
  EXPECT_EQ(*exact, 10u);
}

// ---- differential tests against `git apply` ------------------------------------------------

// Runs git hermetically (own HOME, no system configuration) in `cwd`; stores its standard
// output in `out` when given. Gives the exit code.
int run(const std::vector<std::string>& argv,
        const fs::path& cwd,
        const fs::path& home,
        std::string* out = nullptr) {
  orrery_testing::ProgramOptions options;
  options.args.assign(argv.begin() + 1, argv.end());
  options.env = std::vector<std::string>{"HOME=" + home.native(), "GIT_CONFIG_NOSYSTEM=1",
                                         "PATH=/usr/bin:/bin", "LC_ALL=C"};
  options.cwd = cwd;
  const auto result = orrery_testing::run_program(argv.front(), options);
  if (out != nullptr) {
    *out = result.out;
  }
  return result.exit_code;
}

using FileTree = std::map<std::string, std::string>;

FileTree read_tree(const fs::path& root) {
  FileTree out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      std::string content;
      FILE* f = std::fopen(it->path().c_str(), "rb");
      char buf[4096];
      std::size_t n = 0;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        content.append(buf, n);
      }
      std::fclose(f);
      out[fs::relative(it->path(), root).native()] = content;
    }
  }
  return out;
}

void write_tree(const fs::path& root, const FileTree& tree) {
  for (const auto& [rel, content] : tree) {
    fs::create_directories((root / rel).parent_path());
    FILE* f = std::fopen((root / rel).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
}

std::string numbered(int from, int to, const std::string& tag = "") {
  std::string s;
  for (int i = from; i <= to; ++i) {
    s += "line " + std::to_string(i) + tag + "\n";
  }
  return s;
}

struct Scenario {
  const char* name;
  FileTree before;
  FileTree after;
};

TEST(PatchAgainstGitApply, RealDiffsGiveTheSameTree) {
  const std::string long_text = numbered(1, 60);
  std::string several = long_text;
  several.replace(several.find("line 5\n"), 7, "line five\n");
  several.replace(several.find("line 30\n"), 8, "line 30a\nline 30b\n");
  several.erase(several.find("line 55\n"), 8);
  const Scenario scenarios[] = {
      {"several hunks", {{"a.txt", long_text}}, {{"a.txt", several}}},
      {"creation", {{"keep.txt", "k\n"}}, {{"keep.txt", "k\n"}, {"dir/new.txt", "n1\nn2\n"}}},
      {"deletion", {{"keep.txt", "k\n"}, {"gone.txt", "g1\ng2\n"}}, {{"keep.txt", "k\n"}}},
      {"pure rename", {{"old/name.txt", long_text}}, {{"new/place.txt", long_text}}},
      {"rename with edit", {{"r.txt", long_text}}, {{"s.txt", several}}},
      {"no newline at eof", {{"e.txt", "a\nb\nc"}}, {{"e.txt", "a\nB\nc\nd"}}},
      {"adds newline at eof", {{"e.txt", "a\nb"}}, {{"e.txt", "a\nb\n"}}},
      {"crlf", {{"w.txt", "a\r\nb\r\nc\r\n"}}, {{"w.txt", "a\r\nB\r\nc\r\n"}}},
      {"empty file content", {{"z.txt", "only\n"}}, {{"z.txt", ""}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    orrery_testing::TempDir tmp;
    const auto home = tmp.path() / "home";
    const auto repo = tmp.path() / "repo";
    fs::create_directories(home);
    fs::create_directories(repo);
    write_tree(repo, s.before);
    ASSERT_EQ(run({"git", "init", "-q"}, repo, home), 0);
    ASSERT_EQ(run({"git", "add", "-A"}, repo, home), 0);
    ASSERT_EQ(
        run({"git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "b"}, repo, home),
        0);
    for (const auto& [rel, _] : s.before) {
      fs::remove(repo / rel);
    }
    write_tree(repo, s.after);
    ASSERT_EQ(run({"git", "add", "-A"}, repo, home), 0);
    std::string patch_text;
    ASSERT_EQ(run({"git", "diff", "--cached", "-M", "HEAD"}, repo, home, &patch_text), 0);
    tmp.write("change.diff", patch_text);
    const auto patch_file = tmp.path() / "change.diff";

    const auto ours = tmp.path() / "ours";
    const auto theirs = tmp.path() / "theirs";
    write_tree(ours, s.before);
    write_tree(theirs, s.before);
    fs::create_directories(ours);
    fs::create_directories(theirs);
    ASSERT_EQ(run({"git", "apply", patch_file.native()}, theirs, home), 0);

    auto parsed = UnifiedPatch::parse(patch_text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message << "\n" << patch_text;
    auto applied = apply_patch(WorkspaceFs(*canonicalize_existing_dir(ours)), *parsed, {});
    ASSERT_TRUE(applied.has_value()) << applied.error().display() << "\n" << patch_text;
    EXPECT_EQ(read_tree(ours), read_tree(theirs)) << patch_text;
    EXPECT_EQ(read_tree(ours), s.after);
  }
}

TEST(PatchAgainstGitApply, ConflictInLaterFileChangesNothing) {
  orrery_testing::TempDir tmp;
  const auto home = tmp.path() / "home";
  fs::create_directories(home);
  const FileTree before = {{"a.txt", "a1\na2\n"}, {"b.txt", "b1\nDIFFERENT\n"}, {"c.txt", "c\n"}};
  const std::string patch =
      "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n a1\n-a2\n+A2\n"
      "diff --git a/c.txt b/c.txt\ndeleted file mode 100644\n--- a/c.txt\n+++ /dev/null\n"
      "@@ -1 +0,0 @@\n-c\n"
      "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -1,2 +1,2 @@\n b1\n-b2\n+B2\n";
  const auto ours = tmp.path() / "ours";
  const auto theirs = tmp.path() / "theirs";
  write_tree(ours, before);
  write_tree(theirs, before);
  tmp.write("p.diff", patch);
  EXPECT_NE(run({"git", "apply", (tmp.path() / "p.diff").native()}, theirs, home), 0);
  auto parsed = UnifiedPatch::parse(patch);
  ASSERT_TRUE(parsed.has_value());
  auto applied = apply_patch(WorkspaceFs(*canonicalize_existing_dir(ours)), *parsed, {});
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message, "old hunk content does not match exactly");
  EXPECT_FALSE(applied.error().changed);
  EXPECT_EQ(read_tree(ours), before);
  EXPECT_EQ(read_tree(theirs), before);
}

// ---- new paths and the folders made for them -----------------------------------------------

// Every entry below `root`, folders marked with a trailing "/", files with their content.
FileTree read_entries(const fs::path& root) {
  FileTree out = read_tree(root);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory() && !e.is_symlink()) {
      out[fs::relative(e.path(), root).native() + "/"] = "";
    }
  }
  return out;
}

// A rename's new path is resolved by one rule for every check and for the move itself: a
// trailing "/" names the entry itself and a blank inside a name is kept, like every other
// file path; no folder is made beside the one the moved file lands in.
TEST_F(PatchApply, RenameNewPathFollowsOneRule) {
  struct Case {
    const char* name;
    std::string diff;
    FileTree after;
  };
  const std::string abc = "a\nb\nc\n";
  const Case cases[] = {
      {"trailing slash", "diff --git a/a.txt b/m/\nrename from a.txt\nrename to m/\n",
       {{"m", abc}}},
      {"blank ending a folder name",
       "diff --git a/a.txt b/d /x\nrename from a.txt\nrename to d /x\n",
       {{"d /", ""}, {"d /x", abc}}},
      {"new folders", "diff --git a/a.txt b/p/q/a.txt\nrename from a.txt\nrename to p/q/a.txt\n",
       {{"p/", ""}, {"p/q/", ""}, {"p/q/a.txt", abc}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    put("a.txt", abc);
    auto p = UnifiedPatch::parse(c.diff);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    auto r = apply_patch(WorkspaceFs(root_), *p, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(read_entries(root_), c.after);
  }
}

// A patch refused after its first files were written takes back the folders made for them,
// not only the files.
TEST_F(PatchApply, RefusedPatchLeavesNoNewFolders) {
  put("a.txt", "a\n");
  put("big.txt", "b\n");
  const FileTree before = read_entries(root_);
  const std::string big(4096, 'x');
  auto p = UnifiedPatch::parse(
      "diff --git a/a.txt b/r/s/a.txt\nrename from a.txt\nrename to r/s/a.txt\n"
      "diff --git a/n/o/new.txt b/n/o/new.txt\n--- /dev/null\n+++ b/n/o/new.txt\n"
      "@@ -0,0 +1 @@\n+new\n"
      "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -1 +1 @@\n-b\n+" +
      big + "\n");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = apply_patch(WorkspaceFs(root_), *p, {});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code_text(), "io");
  EXPECT_FALSE(r.error().changed);
  EXPECT_EQ(read_entries(root_), before);
}

}  // namespace
}  // namespace workspace_fs
