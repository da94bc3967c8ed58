#include "base/fsio.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace base::fsio {
namespace {

namespace fs = std::filesystem;
using js::JsObject;
using js::JsValue;

std::string message_of(const Fail& fail) {
  if (const auto* e = std::get_if<Fail::Error>(&fail.kind)) {
    EXPECT_FALSE(e->status.has_value());
    return e->message;
  }
  return "<unsupported: " + std::get<Fail::Unsupported>(fail.kind).reason + ">";
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Fsio : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fsio-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    old_cwd_ = fs::current_path();
    for (std::string_view name : {kEnvServerGatewayHome, kEnvGatewayHome, kEnvWorkerHome}) {
      unsetenv(std::string(name).c_str());
    }
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    std::error_code ignored;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path old_cwd_;
};

TEST_F(Fsio, NodeErrorWording) {
  const std::error_code enoent(ENOENT, std::generic_category());
  EXPECT_EQ(message_of(node_error(enoent, "open", "/tmp/a.json")),
            "ENOENT: no such file or directory, open '/tmp/a.json'");
  EXPECT_EQ(message_of(node_error(std::error_code(EXDEV, std::system_category()), "rename",
                                  "/a/x.tmp", "/b/x")),
            "EXDEV: cross-device link not permitted, rename '/a/x.tmp' -> '/b/x'");
  const std::string eagain =
      message_of(node_error(std::error_code(EAGAIN, std::generic_category()), "open", "/p", "/d"));
  EXPECT_TRUE(
      eagain.starts_with("<unsupported: open /p failed with an error this gateway cannot "
                         "word the way Node does: "))
      << eagain;
  EXPECT_TRUE(eagain.ends_with(" (os error " + std::to_string(EAGAIN) + ")>")) << eagain;
  EXPECT_EQ(message_of(node_error(write_zero_error(), "write", "/p")),
            "<unsupported: write /p failed with an error this gateway cannot word the way Node "
            "does: failed to write whole buffer>");
  EXPECT_FALSE(uv_error(std::make_error_code(std::errc::permission_denied)) == std::nullopt);
  EXPECT_EQ(uv_error(std::make_error_code(std::io_errc::stream)), std::nullopt);
}

// Code names by symbolic errno: worded rows, named-only rows, and everything else UNKNOWN.
TEST(ErrnoName, NamesNodeCodes) {
  struct Case {
    std::string_view name;
    std::error_code error;
    std::string_view code;
  };
  const Case cases[] = {
      {"worded row", std::error_code(ENOENT, std::generic_category()), "ENOENT"},
      {"system category", std::error_code(ELOOP, std::system_category()), "ELOOP"},
      {"named only", std::error_code(ESRCH, std::generic_category()), "ESRCH"},
      {"socket error", std::error_code(ECONNREFUSED, std::generic_category()), "ECONNREFUSED"},
      {"not supported", std::error_code(ENOTSUP, std::generic_category()), "ENOTSUP"},
      {"exec format error is unlisted", std::error_code(ENOEXEC, std::generic_category()),
       "UNKNOWN"},
      {"number 200", std::error_code(200, std::generic_category()), "UNKNOWN"},
      {"not an operating-system error", std::make_error_code(std::io_errc::stream), "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errno_name(c.error), c.code);
  }
}

TEST_F(Fsio, WriteJsonThroughTemporary) {
  JsObject object;
  object.set("b", JsValue(1));
  object.set("a", JsValue(JsObject{}));
  const fs::path dir = root_ / "x" / "y";
  const fs::path file = dir / "prefs.json";
  auto written = write_json(dir.string(), file.string(), JsValue(object));
  ASSERT_TRUE(written.has_value()) << message_of(written.error());
  EXPECT_EQ(slurp(file), "{\n  \"b\": 1,\n  \"a\": {}\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // Private from the start, whatever the umask, and kept private on a rewrite.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(file, fs::perms::all);
  ASSERT_TRUE(write_json(dir.string(), file.string(), JsValue(3)).has_value());
  EXPECT_EQ(slurp(file), "3");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A directory below a regular file cannot be created: the mkdir wording names the directory.
  const fs::path blocked = file / "sub";
  auto refused = write_json(blocked.string(), (blocked / "f.json").string(), JsValue(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message_of(refused.error()),
            "ENOTDIR: not a directory, mkdir '" + blocked.string() + "'");

  // A symbolic link at the temporary name is not written through.
  const fs::path target = root_ / "target";
  const std::string temporary = file.string() + "." + std::to_string(getpid()) + ".tmp";
  fs::create_symlink(target, temporary);
  auto linked = write_json(dir.string(), file.string(), JsValue(2));
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(message_of(linked.error()),
            "ELOOP: too many symbolic links encountered, open '" + temporary + "'");
  EXPECT_FALSE(fs::exists(target));

  if (geteuid() != 0) {
    const fs::path locked = root_ / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto denied = write_json(locked.string(), (locked / "a.json").string(), JsValue(1));
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(message_of(denied.error()), "EACCES: permission denied, open '" +
                                              (locked / "a.json").string() + "." +
                                              std::to_string(getpid()) + ".tmp'");
  }
}

TEST_F(Fsio, ReadJsonTolerance) {
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // nothing: the file does not exist
    std::string want;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "<none>"},
      {"empty", "", "<none>"},
      {"bare word", "hello", "<none>"},
      {"value", " [1, \"\xff\"] ", "[1,\"\uFFFD\"]"},
      {"non-BMP where a value starts", "\U0001F600",
       "<unsupported: {file}: a JSON error message with a lone surrogate>"},
      {"lone surrogate escape", "[\"\\ud800\"]",
       "<unsupported: {file}: a JSON value this gateway cannot represent exactly>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root_ / "read.json";
    fs::remove(file);
    if (c.content) {
      std::ofstream(file, std::ios::binary) << *c.content;
    }
    auto read = read_json(file.string());
    std::string got;
    if (!read) {
      got = message_of(read.error());
    } else if (!read->has_value()) {
      got = "<none>";
    } else {
      got = js::stringify(**read);
    }
    std::string want = c.want;
    if (auto at = want.find("{file}"); at != std::string::npos) {
      want.replace(at, 6, file.string());
    }
    EXPECT_EQ(got, want);
  }
  auto directory = read_json(root_.string());
  ASSERT_TRUE(directory.has_value());
  EXPECT_FALSE(directory->has_value());
}

TEST_F(Fsio, ResolveAndSplit) {
  fs::current_path(root_);
  const std::string cwd = root_.string();
  struct Case {
    std::string_view in;
    std::string want;
  };
  const Case resolves[] = {
      {"/a/../../b/", "/b"},   {"/", "/"},
      {"a/./b", cwd + "/a/b"}, {"", cwd},
      {"//x//y/.", "/x/y"},    {"../../../../../../../..", "/"},
  };
  for (const Case& c : resolves) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(node_resolve(c.in), c.want);
    // The same against an explicit base that is not the working directory.
    const std::string in_base = node_resolve_in("/base/dir", c.in);
    EXPECT_EQ(in_base, c.want.starts_with(cwd) ? node_resolve("/base/dir/" + std::string(c.in))
                                               : c.want);
  }
  struct Split {
    std::string_view in;
    std::string_view dir;
    std::string_view base;
  };
  const Split splits[] = {
      {"/a/b/c", "/a/b", "c"}, {"/a", "/", "a"},         {"/", "/", ""},        {"", "", ""},
      {"a", "", "a"},          {"a//b/c/", "a//b", "c"}, {"/a/./b", "/a", "b"}, {"a/..", "a", ""},
      {"./a", ".", "a"},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.in);
    const auto [dir, base] = dirname_and_basename(s.in);
    EXPECT_EQ(dir, s.dir);
    EXPECT_EQ(base, s.base);
  }
}

TEST_F(Fsio, UnlinkQuietly) {
  fs::create_directory(root_ / "d");
  std::ofstream(root_ / "f") << "x";
  fs::create_symlink(root_ / "d", root_ / "link");
  unlink_quietly((root_ / "d").string());
  unlink_quietly((root_ / "f").string());
  unlink_quietly((root_ / "link").string());
  unlink_quietly((root_ / "missing").string());
  EXPECT_TRUE(fs::is_directory(root_ / "d"));
  EXPECT_FALSE(fs::exists(root_ / "f"));
  EXPECT_FALSE(fs::is_symlink(root_ / "link"));
}

TEST_F(Fsio, WorkerHomeRecognition) {
  const fs::path home = root_ / "home";
  const fs::path worker = home / ".orrery-worker-x";
  fs::create_directories(worker);
  std::ofstream(worker / "config.json") << "{}";
  const std::string parent = home.string();

  EXPECT_TRUE(is_worker_home(JsValue(worker.string()), parent));
  EXPECT_TRUE(is_worker_home(JsValue(worker.string() + "/../.orrery-worker-x/"), parent));
  EXPECT_FALSE(is_worker_home(JsValue(worker.string()), std::nullopt));
  EXPECT_FALSE(is_worker_home(JsValue(".orrery-worker-x"), parent));
  EXPECT_FALSE(is_worker_home(JsValue(""), parent));
  EXPECT_FALSE(is_worker_home(JsValue(42), parent));

  const fs::path bare = home / ".orrery-worker-";
  fs::create_directories(bare);
  std::ofstream(bare / "config.json") << "{}";
  EXPECT_FALSE(is_worker_home(JsValue(bare.string()), parent));

  const fs::path linked_config = home / ".orrery-worker-l";
  fs::create_directories(linked_config);
  fs::create_symlink(worker / "config.json", linked_config / "config.json");
  EXPECT_FALSE(is_worker_home(JsValue(linked_config.string()), parent));

  const fs::path linked_dir = home / ".orrery-worker-d";
  fs::create_directory_symlink(worker, linked_dir);
  EXPECT_FALSE(is_worker_home(JsValue(linked_dir.string()), parent));

  const fs::path gateway = root_ / "srv" / "gateway";
  fs::create_directories(gateway);
  std::ofstream(gateway / "config.json") << "{}";
  EXPECT_FALSE(is_worker_home(JsValue(gateway.string()), std::nullopt));
  setenv(std::string(kEnvServerGatewayHome).c_str(), "1", 1);
  setenv(std::string(kEnvGatewayHome).c_str(), gateway.string().c_str(), 1);
  setenv(std::string(kEnvWorkerHome).c_str(), (gateway.string() + "/").c_str(), 1);
  EXPECT_TRUE(is_worker_home(JsValue(gateway.string()), std::nullopt));
  setenv(std::string(kEnvServerGatewayHome).c_str(), "true", 1);
  EXPECT_FALSE(is_worker_home(JsValue(gateway.string()), std::nullopt));
}

}  // namespace
}  // namespace base::fsio
