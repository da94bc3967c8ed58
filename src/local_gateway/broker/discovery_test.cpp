#include "local_gateway/broker/discovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/gateway.hpp"
#include "testing/fake_random.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::broker::discovery {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kForeignUid = 54321;
// The credential FakeRandom's first 32 bytes make.
constexpr std::string_view kFakeSecret =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

void put(const fs::path& path, std::string_view text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

bool empty_dir(const fs::path& dir) {
  return fs::directory_iterator(dir) == fs::directory_iterator();
}

TEST(Discovery, NodeErrorTexts) {
  EXPECT_EQ(node_fs_error(ENOENT, "rename", "/s/a.tmp"),
            "ENOENT: no such file or directory, rename '/s/a.tmp'");
  EXPECT_EQ(node_fs_error(ENOSPC, "write", std::nullopt),
            "ENOSPC: no space left on device, write");
  EXPECT_EQ(node_fs_error(ELOOP, "open", "/x"),
            "ELOOP: too many symbolic links encountered, open '/x'");
  EXPECT_EQ(node_fs_error(ETIMEDOUT, "fsync", std::nullopt),
            "Connection timed out (os error 110), fsync");
}

TEST(Discovery, NormalizeAndLocate) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case normal[] = {{"", "."},          {"/", "/"},          {"a/./b/", "a/b"},
                         {"/../a", "/a"},    {"../a/..", ".."},   {"a/../..", ".."},
                         {"//a//b", "/a/b"}, {"./", "."},         {"a/b/../../../c", "../c"}};
  for (const auto& c : normal) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(posix_normalize(c.in), c.want);
  }
  struct Where {
    std::string_view dir;
    std::string_view path;
    bool inside;
  };
  const Where places[] = {
      {"/home/u/.orrery", "/home/u/.orrery/gateway-session-broker.json", true},
      {"/home/u/.orrery/", "/home/u/.orrery/gateway-session-broker.json", false},
      {"state", "state/gateway-session-broker.json", true},
      {"./state", "state/gateway-session-broker.json", false},
      {"a/../state", "state/gateway-session-broker.json", false},
      {"/", "/gateway-session-broker.json", true},
      {"", "gateway-session-broker.json", false},
  };
  for (const auto& w : places) {
    SCOPED_TRACE(w.dir);
    const Location at = location_for(w.dir, false);
    EXPECT_EQ(at.path, w.path);
    EXPECT_EQ(at.inside, w.inside);
  }
  const Location win = location_for("C:\\Users\\u\\.orrery", true);
  EXPECT_EQ(win.path, "C:\\Users\\u\\.orrery\\gateway-session-broker.json");
  EXPECT_TRUE(win.inside);
}

TEST(Discovery, PayloadText) {
  EXPECT_EQ(discovery_payload(8123, "ab", std::string("https://cloud.example"), 42,
                              "2024-01-02T03:04:05.000Z"),
            "{\n  \"schema\": \"orrery.session-broker.discovery.v1\",\n  \"port\": 8123,\n"
            "  \"brokerAuth\": \"ab\",\n  \"cloud\": \"https://cloud.example\",\n  \"pid\": 42,\n"
            "  \"updatedAt\": \"2024-01-02T03:04:05.000Z\"\n}");
  EXPECT_NE(discovery_payload(1, "ab", std::string(), 1, "t").find("\"cloud\": null"),
            std::string::npos);
}

TEST(Discovery, WriteThenReadAndTheFrontDoorAcceptsTheCredential) {
  orrery_testing::TempDir tmp;
  const fs::path state = tmp.path() / "home" / ".orrery";
  orrery_testing::FakeRandom random;
  auto written = write_session_broker_discovery(state, 8123, std::nullopt,
                                                "2024-01-02T03:04:05.000Z", random);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->path, state / "gateway-session-broker.json");
  EXPECT_EQ(written->broker_auth, kFakeSecret);
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(written->path), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 1);

  const auto document = read_session_broker_discovery(state);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(discovery_secret(*document), std::string(kFakeSecret));
  EXPECT_EQ(base::js::stringify(*document->prop("port")), "8123");

  GatewayOptions options;
  options.state_dir = state;
  const Gateway gateway(std::move(options));
  EXPECT_TRUE(gateway.broker_auth_ok(kFakeSecret));
  EXPECT_FALSE(gateway.broker_auth_ok(std::string(64, '0')));
  EXPECT_FALSE(gateway.broker_auth_ok(std::nullopt));

  // A second write replaces the credential; the old one no longer passes.
  ASSERT_TRUE(write_session_broker_discovery(state, 8124, std::nullopt, "t", random).has_value());
  EXPECT_FALSE(gateway.broker_auth_ok(kFakeSecret));
}

TEST(Discovery, WriteRefusalsLeaveNothingBehind) {
  struct Case {
    std::string_view name;
    bool needs_root;
    std::uint16_t port;
    std::function<fs::path(const fs::path& root)> setup;  // gives the state directory
    std::string_view error;
  };
  const Case cases[] = {
      {"port 0", false, 0, [](const fs::path& r) { return r / "state"; },
       "session-broker discovery requires the real listen port (got 0)"},
      {"state directory is a link", false, 1,
       [](const fs::path& r) {
         fs::create_directory_symlink(r / "decoy", r / "state");
         return r / "state";
       },
       "Orrery local state must be a real directory (symlinks are forbidden)"},
      {"trailing slash", false, 1, [](const fs::path& r) { return fs::path((r / "state").string() + "/"); },
       "session-broker discovery escaped the private state directory"},
      {"dot segment", false, 1, [](const fs::path& r) { return r / "." / "state"; },
       "session-broker discovery escaped the private state directory"},
      {"state directory of another user", true, 1,
       [](const fs::path& r) {
         fs::create_directory(r / "state");
         EXPECT_EQ(::chown((r / "state").c_str(), kForeignUid, kForeignUid), 0);
         return r / "state";
       },
       "Orrery local state must be owned by the gateway user"},
      {"a file in the directory's place", false, 1,
       [](const fs::path& r) {
         put(r / "state", "x", 0600);
         return r / "state";
       },
       "EEXIST: file already exists, mkdir '{root}/state'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::getuid() != 0) {
      continue;
    }
    orrery_testing::TempDir tmp;
    fs::create_directory(tmp.path() / "decoy");
    const fs::path state = c.setup(tmp.path());
    orrery_testing::FakeRandom random;
    auto written = write_session_broker_discovery(state, c.port, std::nullopt, "t", random);
    ASSERT_FALSE(written.has_value());
    std::string want(c.error);
    if (const auto at = want.find("{root}"); at != std::string::npos) {
      want.replace(at, 6, tmp.path().string());
    }
    EXPECT_EQ(written.error(), want);
    EXPECT_TRUE(empty_dir(tmp.path() / "decoy"));
    EXPECT_FALSE(fs::exists(tmp.path() / "state" / "gateway-session-broker.json"));
    if (c.port == 0) {
      EXPECT_FALSE(fs::exists(state));
      EXPECT_EQ(random.bytes_given(), 0u);
    }
  }

  orrery_testing::TempDir tmp;
  orrery_testing::FakeRandom failing;
  failing.set_failing(true);
  auto no_random = write_session_broker_discovery(tmp.path() / "s", 1, std::nullopt, "t", failing);
  ASSERT_FALSE(no_random.has_value());
  EXPECT_TRUE(no_random.error().starts_with("no system randomness: "));
}

TEST(Discovery, TooOpenDirectoryIsTightenedOnWriteAndRefusedOnRead) {
  orrery_testing::TempDir tmp;
  const fs::path state = tmp.path() / "state";
  fs::create_directory(state);
  orrery_testing::FakeRandom random;
  ASSERT_TRUE(write_session_broker_discovery(state, 9000, std::nullopt, "t", random).has_value());
  ::chmod(state.c_str(), 0750);
  EXPECT_EQ(private_state_directory(state, false).error(),
            "Orrery local state must not be accessible by group or other users");
  EXPECT_FALSE(read_session_broker_discovery(state).has_value());
  ::chmod(state.c_str(), 0500);
  EXPECT_EQ(private_state_directory(state, false).error(),
            "Orrery local state directory must have mode 0700");
  ASSERT_TRUE(write_session_broker_discovery(state, 9000, std::nullopt, "t", random).has_value());
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_TRUE(read_session_broker_discovery(state).has_value());
}

TEST(Discovery, ReaderTreatsUnsafeOrMalformedFilesAsAbsent) {
  const std::string good_auth(kFakeSecret);
  const auto doc = [](std::string_view port, std::string_view auth) {
    return fmt::format(
        "{{\"schema\":\"orrery.session-broker.discovery.v1\",\"port\":{},\"brokerAuth\":{}}}", port,
        auth);
  };
  struct Case {
    std::string_view name;
    bool needs_root;
    std::string text;
    mode_t mode;
    bool as_link;
    bool foreign;
    bool present;
  };
  const Case cases[] = {
      {"valid", false, doc("8080", "\"" + good_auth + "\""), 0600, false, false, true},
      {"mode 0644", false, doc("8080", "\"" + good_auth + "\""), 0644, false, false, false},
      {"mode 0400", false, doc("8080", "\"" + good_auth + "\""), 0400, false, false, false},
      {"a link in the file's place", false, doc("8080", "\"" + good_auth + "\""), 0600, true,
       false, false},
      {"another user's file", true, doc("8080", "\"" + good_auth + "\""), 0600, false, true,
       false},
      {"port 0", false, doc("0", "\"" + good_auth + "\""), 0600, false, false, false},
      {"port 65536", false, doc("65536", "\"" + good_auth + "\""), 0600, false, false, false},
      {"port 80.5", false, doc("80.5", "\"" + good_auth + "\""), 0600, false, false, false},
      {"port as text", false, doc("\"8080\"", "\"" + good_auth + "\""), 0600, false, false,
       false},
      {"63 characters", false, doc("8080", "\"" + good_auth.substr(1) + "\""), 0600, false,
       false, false},
      {"upper case", false, doc("8080", "\"" + std::string(64, 'A') + "\""), 0600, false, false,
       false},
      {"other schema", false,
       "{\"schema\":\"v2\",\"port\":1,\"brokerAuth\":\"" + good_auth + "\"}", 0600, false, false,
       false},
      {"not JSON", false, "{", 0600, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::getuid() != 0) {
      continue;
    }
    orrery_testing::TempDir tmp;
    const fs::path state = tmp.path() / "state";
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    const fs::path file = state / "gateway-session-broker.json";
    if (c.as_link) {
      put(tmp.path() / "real.json", c.text, c.mode);
      fs::create_symlink(tmp.path() / "real.json", file);
    } else {
      put(file, c.text, c.mode);
    }
    if (c.foreign) {
      ASSERT_EQ(::chown(file.c_str(), kForeignUid, kForeignUid), 0);
    }
    const auto document = read_session_broker_discovery(state);
    EXPECT_EQ(document.has_value(), c.present);
  }
  // A link to a private state directory is refused as a directory.
  orrery_testing::TempDir tmp;
  fs::create_directory(tmp.path() / "real");
  ::chmod((tmp.path() / "real").c_str(), 0700);
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_EQ(private_state_directory(tmp.path() / "link", false).error(),
            "Orrery local state must be a real directory (symlinks are forbidden)");
}

TEST(Discovery, FileCheckOrder) {
  const uid_t me = ::getuid();
  EXPECT_EQ(assert_secure_discovery_file(S_IFLNK | 0600, me), std::string(kFileNotReal));
  EXPECT_EQ(assert_secure_discovery_file(S_IFREG | 0644, me + 1),
            "session-broker discovery file must be owned by the gateway user");
  EXPECT_EQ(assert_secure_discovery_file(S_IFREG | 0640, me),
            "session-broker discovery file must not be accessible by group or other users");
  EXPECT_EQ(assert_secure_discovery_file(S_IFREG | 0400, me),
            "session-broker discovery file must have mode 0600");
  EXPECT_EQ(assert_secure_discovery_file(S_IFREG | 0600, me), std::nullopt);
}

// A writer publishing again and again while another thread swaps the state directory for a link
// to a decoy: each write lands in the real directory or is refused, never in the decoy.
TEST(Discovery, DirectorySwappedMidWriteNeverRedirectsTheWrite) {
  orrery_testing::TempDir tmp;
  const fs::path state = tmp.path() / "state";
  const fs::path aside = tmp.path() / "aside";
  const fs::path decoy = tmp.path() / "decoy";
  fs::create_directory(decoy);
  ::chmod(decoy.c_str(), 0700);
  orrery_testing::FakeRandom random;
  ASSERT_TRUE(write_session_broker_discovery(state, 1, std::nullopt, "t", random).has_value());
  std::atomic<bool> stop{false};
  std::jthread swapper([&] {
    while (!stop) {
      std::error_code ignored;
      fs::rename(state, aside, ignored);
      fs::create_directory_symlink(decoy, state, ignored);
      fs::remove(state, ignored);
      fs::rename(aside, state, ignored);
    }
  });
  int changed = 0;
  for (int i = 0; i < 300; ++i) {
    auto written = write_session_broker_discovery(state, 2, std::nullopt, "t", random);
    changed += !written && written.error() == kDirChanged ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(empty_dir(decoy));
  RecordProperty("refused_as_changed", changed);
}

}  // namespace
}  // namespace local_gateway::broker::discovery
