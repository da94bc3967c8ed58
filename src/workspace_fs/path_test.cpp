#include "workspace_fs/path.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"
#include "workspace_fs/ops.hpp"

namespace workspace_fs {
namespace {

namespace fs = std::filesystem;

// A workspace `ws` beside a folder `outside` holding a secret, with links of every kind.
class Containment : public ::testing::Test {
protected:
  void SetUp() override {
    tmp_.write("outside/secret.txt", "secret");
    tmp_.write("ws/file.txt", "hello");
    tmp_.write("ws/x/y/z.txt", "z");
    tmp_.write("ws/a\nb", "newline");
    tmp_.write("ws/bad\xff", "invalid utf-8");
    fs::create_directory(tmp_.path() / "ws/a");
    const fs::path ws = tmp_.path() / "ws";
    fs::create_directory_symlink("x/y", ws / "l");
    fs::create_symlink("../outside/secret.txt", ws / "out_file");
    fs::create_directory_symlink("../outside", ws / "out_dir");
    fs::create_directory_symlink(tmp_.path() / "outside", ws / "out_abs");
    fs::create_directory_symlink(ws / "x", ws / "in_abs");
    fs::create_symlink("nowhere", ws / "dangling");
    fs::create_symlink("loop", ws / "loop");
    fs::create_directory_symlink(ws, tmp_.path() / "ws_alias");
    auto root = canonicalize_existing_dir(ws);
    ASSERT_TRUE(root.has_value()) << root.error().display();
    root_ = *root;
  }

  orrery_testing::TempDir tmp_;
  fs::path root_;
};

TEST_F(Containment, AttackAndAcceptTable) {
  namespace msg = fs_messages;
  const std::string r = root_.native();
  const std::string long_name(300, 'n');
  struct Case {
    std::string name;
    std::string text;
    bool follow_last;
    std::optional<std::string> want;  // path relative to root ("" = root) when accepted
    FsErrorCode code = FsErrorCode::Io;
    std::string message;
    std::string error_path;
  };
  const Case cases[] = {
      {"empty", "", true, ""},
      {"dot", ".", true, ""},
      {"dot slash", "./", true, ""},
      {"root absolute", r, true, ""},
      {"root absolute slash", r + "/", true, ""},
      {"dotdot", "..", true, {}, FsErrorCode::PathEscape, std::string(msg::kEscapes), ".."},
      {"dotdot deep",
       "a/../..",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapes),
       "a/../.."},
      {"dotdot after missing",
       "missing/../..",
       false,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapes),
       "missing/../.."},
      {"name then dotdot", "a/..", true, ""},
      {"missing then dotdot", "missing/..", true, ""},
      {"link then dotdot goes to real parent", "l/..", true, "x"},
      {"outside absolute",
       "/etc/hosts",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kAbsoluteOutside),
       "/etc/hosts"},
      {"root then dotdot",
       r + "/../x",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapes),
       r + "/../x"},
      {"alias of root",
       (tmp_.path() / "ws_alias/file.txt").native(),
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kAbsoluteOutside),
       (tmp_.path() / "ws_alias/file.txt").native()},
      {"link to outside file followed",
       "out_file",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapesViaLink),
       "out_file"},
      {"link to outside file as entry", "out_file", false, "out_file"},
      {"link to outside folder followed",
       "out_dir",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapesViaLink),
       "out_dir"},
      {"link to outside folder intermediate",
       "out_dir/secret.txt",
       false,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapesViaLink),
       "out_dir/secret.txt"},
      {"absolute link to outside intermediate",
       "out_abs/secret.txt",
       true,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapesViaLink),
       "out_abs/secret.txt"},
      {"link out then back in lexically",
       "out_dir/../ws/file.txt",
       false,
       {},
       FsErrorCode::PathEscape,
       std::string(msg::kEscapesViaLink),
       "out_dir/../ws/file.txt"},
      {"absolute link inside", "in_abs/y/z.txt", true, "x/y/z.txt"},
      {"relative link inside", "l", true, "x/y"},
      {"dangling as entry", "dangling", false, "dangling"},
      {"dangling followed", "dangling", true, {}, FsErrorCode::NotFound, "", r + "/dangling"},
      {"link loop", "loop", true, {}, FsErrorCode::Io, "", r + "/loop"},
      {"name below a file", "file.txt/x", true, {}, FsErrorCode::Io, "", r + "/file.txt/x"},
      {"missing parents lexical", "new/sub/x.txt", true, "new/sub/x.txt"},
      {"nul at end",
       std::string("a\0", 2),
       true,
       {},
       FsErrorCode::InvalidPath,
       std::string(msg::kInteriorNul),
       std::string("a\0", 2)},
      {"nul at start",
       std::string("\0a", 2),
       true,
       {},
       FsErrorCode::InvalidPath,
       std::string(msg::kInteriorNul),
       std::string("\0a", 2)},
      {"backslash is a name", "a\\b", true, "a\\b"},
      {"overlong name", long_name, true, {}, FsErrorCode::Io, "", r + "/" + long_name},
      {"newline in name", "a\nb", true, "a\nb"},
      {"invalid utf-8 name", "bad\xff", true, "bad\xff"},
      {"runs of slashes", "x//y///z.txt", true, "x/y/z.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = resolve_contained(root_, c.text, c.follow_last);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(got->native(), c.want->empty() ? r : r + "/" + *c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << got->native();
      EXPECT_EQ(got.error().code, c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().message, c.message);
      }
      ASSERT_TRUE(got.error().path.has_value());
      EXPECT_EQ(got.error().path->native(), c.error_path);
    }
  }
}

TEST_F(Containment, WorkspaceResolveTrimsUnicodeWhiteSpace) {
  WorkspaceFs ws(root_);
  for (const char* text : {"   ", "\t\n", "\u3000.\u00a0", " ./ "}) {
    auto got = ws.resolve(text);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(*got, root_);
  }
  auto file = ws.resolve("  file.txt\u2003");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, root_ / "file.txt");
}

TEST_F(Containment, AdmitsOnlyRealDirectories) {
  auto link = canonicalize_existing_dir(tmp_.path() / "ws_alias");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().code_text(), "not_a_directory");
  EXPECT_EQ(link.error().message, "workspace root is not a directory");

  auto missing = canonicalize_existing_dir(tmp_.path() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code_text(), "not_found");
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto file = canonicalize_existing_dir(tmp_.path() / "ws/file.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code_text(), "not_a_directory");

  // Directories above the root may be links; the result is the real path.
  auto through = canonicalize_existing_dir(tmp_.path() / "ws_alias/x");
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(*through, root_ / "x");
}

TEST(IsInside, ComparesWholeComponents) {
  struct Case {
    const char* root;
    const char* candidate;
    bool inside;
  };
  const Case cases[] = {
      {"/ws", "/ws", true},     {"/ws", "/ws/a", true},   {"/ws", "/wsx", false},
      {"/ws", "/ws//a/", true}, {"/ws/a", "/ws", false},  {"/", "/anything", true},
      {"/ws", "ws/a", false},   {"/ws", "/ws/./a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.candidate);
    EXPECT_EQ(is_inside(c.root, c.candidate), c.inside);
  }
}

TEST(FsErrorDisplay, ShowsPathInParenthesesWithReplacement) {
  auto e = FsError::make(FsErrorCode::PathEscape, fs_messages::kEscapes).with_path("..");
  EXPECT_EQ(e.display(), "path escapes the authorized workspace (..)");
  EXPECT_EQ(e.code_text(), "path_escape");
  EXPECT_EQ(FsError::make(FsErrorCode::Io, "boom").display(), "boom");
  auto bad = FsError::make(FsErrorCode::NotFound, "gone")
                 .with_path(
                     "a\xff"
                     "b");
  EXPECT_EQ(bad.display(), "gone (a\uFFFDb)");
  const FsErrorCode kinds[] = {FsErrorCode::PathEscape,    FsErrorCode::NotFound,
                               FsErrorCode::NotADirectory, FsErrorCode::NotAFile,
                               FsErrorCode::InvalidPath,   FsErrorCode::Io,
                               FsErrorCode::TooLarge,      FsErrorCode::InvalidImage};
  const char* codes[] = {"path_escape",  "not_found", "not_a_directory", "not_a_file",
                         "invalid_path", "io",        "too_large",       "invalid_image"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<int>(kinds[i]), i);
    EXPECT_EQ(fs_error_code_text(kinds[i]), codes[i]);
  }
  auto io = FsError::from_errno(EACCES, "/p");
  EXPECT_EQ(io.code_text(), "io");
  EXPECT_EQ(io.message, "Permission denied (os error 13)");
  ASSERT_TRUE(io.source.has_value());
  EXPECT_EQ(io.source->value(), EACCES);
}

}  // namespace
}  // namespace workspace_fs
