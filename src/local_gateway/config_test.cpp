#include "local_gateway/config.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "base/js/json.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::config {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Config, FoldersFromTheEnvironment) {
  struct Case {
    std::string_view name;
    std::optional<std::string> home, state, worker;
    std::optional<fs::path> want_state, want_worker;
  };
  const Case cases[] = {
      {"all set", "/h", "/s", "/w", fs::path("/s"), fs::path("/w")},
      {"home only", "/h", std::nullopt, std::nullopt, fs::path("/h/.orrery"),
       fs::path("/h/.orrery-worker")},
      {"empty overrides count as unset", "/h", "", "", fs::path("/h/.orrery"),
       fs::path("/h/.orrery-worker")},
      {"nothing", "", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::ScopedEnv env;
    const auto apply = [&env](const std::string& name, const std::optional<std::string>& v) {
      v ? env.set(name, *v) : env.unset(name);
    };
    apply("HOME", c.home);
    apply("ORRERY_LOCAL_SHARE_STATE_DIR", c.state);
    apply("ORRERY_WORKER_HOME", c.worker);
    EXPECT_EQ(default_state_dir(), c.want_state);
    EXPECT_EQ(default_worker_home(), c.want_worker);
    EXPECT_EQ(home_dir().has_value(), c.home && !c.home->empty());
  }
}

TEST(Config, PanelAssetPrefersTheLiveInstallation) {
  orrery_testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path bundle = tmp.path() / "bundle";
  auto none = read_tray_panel_asset(home, bundle);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "tray panel asset not found (no ~/.orrery/current or bundle panel)");

  put(config::relative(bundle), "bundle page");
  auto from_bundle = read_tray_panel_asset(home, bundle);
  ASSERT_TRUE(from_bundle.has_value()) << from_bundle.error();
  EXPECT_EQ(from_bundle->bytes, "bundle page");

  put(config::relative(home / ".orrery" / "current"), "abc");
  auto live = read_tray_panel_asset(home, bundle);
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_EQ(live->bytes, "abc");
  EXPECT_EQ(live->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A folder at the live page's path still wins, and its read fails with the system's words.
  fs::remove(config::relative(home / ".orrery" / "current"));
  fs::create_directory(config::relative(home / ".orrery" / "current"));
  auto folder = read_tray_panel_asset(home, bundle);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(),
            config::relative(home / ".orrery" / "current").string() + ": Is a directory");
}

TEST(Config, BundleVersions) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3", true},         {"01.2.3", true},           {"1.2.3-beta.1", true},
      {"1.2.3+build.5", true}, {"1.2", false},             {"1.2.3-", false},
      {"1.2.3-beta+build", false}, {"v1.2.3", false},      {"1.2.3-b_1", false},
      {"1..3", false},         {"1.2.3.4", false},         {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_bundle_version(c.text), c.valid);
  }
  orrery_testing::TempDir tmp;
  put(tmp.path() / "VERSION", "1.2.3\n");
  EXPECT_EQ(read_running_bundle_version(tmp.path()), "1.2.3");
  put(tmp.path() / "VERSION", "\xC2\x85" "1.2.3 ");  // U+0085 is white space
  EXPECT_EQ(read_running_bundle_version(tmp.path()), "1.2.3");
  put(tmp.path() / "VERSION", "\xEF\xBB\xBF" "1.2.3");  // U+FEFF is not
  EXPECT_EQ(read_running_bundle_version(tmp.path()), std::nullopt);
  EXPECT_EQ(read_running_bundle_version(std::nullopt), std::nullopt);
}

TEST(Config, NodeKeyFileSeed) {
  std::string der("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16);
  for (int i = 0; i < 32; ++i) {
    der += static_cast<char>(i + 1);
  }
  const std::string body = base::base64::encode(der);
  ASSERT_EQ(body.size(), 64u);
  const std::string begin = "-----BEGIN PRIVATE KEY-----\n";
  const std::string end = "-----END PRIVATE KEY-----\n";
  const auto seed = node_pem_seed(begin + body + "\n" + end);
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ((*seed)[0], 1);
  EXPECT_EQ((*seed)[31], 32);

  std::string other_algorithm = der;
  other_algorithm[10] = 0x6e;  // X25519's object id
  const struct {
    std::string_view name;
    std::string text;
  } refused[] = {
      {"CRLF line ends", "-----BEGIN PRIVATE KEY-----\r\n" + body + "\r\n-----END PRIVATE KEY-----\r\n"},
      {"wrapped base64", begin + body.substr(0, 32) + "\n" + body.substr(32) + "\n" + end},
      {"no final newline", begin + body + "\n" + end.substr(0, end.size() - 1)},
      {"another algorithm", begin + base::base64::encode(other_algorithm) + "\n" + end},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(node_pem_seed(r.text).has_value());
  }
}

TEST(Config, DeviceIdentityFromResolvedValues) {
  const auto parse = [](std::string_view text) {
    return *base::js::parse(text);
  };
  const auto full = device_identity(parse(
      R"({"token":"tok","cloud":"https://c","tenantId":"t","deviceId":"d","deviceLabel":"box"})"));
  EXPECT_EQ(full.session, "tok");
  EXPECT_EQ(full.cloud, "https://c");
  EXPECT_EQ(full.tenant_id, "t");
  EXPECT_EQ(full.device_id, "d");
  EXPECT_EQ(full.device_label, "box");

  const auto sparse =
      device_identity(parse(R"({"token":7,"cloud":"","tenantId":5,"deviceId":null})"));
  EXPECT_EQ(sparse.session, "7");
  EXPECT_EQ(sparse.cloud, std::nullopt);
  EXPECT_EQ(sparse.tenant_id, std::nullopt);
  EXPECT_EQ(sparse.device_id, std::nullopt);
  EXPECT_EQ(device_identity(parse(R"({"token":0})")).session, "");
}

TEST(Config, DeviceIdentityOfAWorkerHome) {
  orrery_testing::TempDir tmp;
  const fs::path home = tmp.path() / "worker";
  const fs::path file = home / "config.json";
  struct Case {
    std::string_view name;
    std::optional<std::string_view> config;  // nothing: no file
    std::string error;                       // empty: loads
  };
  const Case failures[] = {
      {"no configuration", std::nullopt, file.string() + ": No such file or directory"},
      {"not JSON", "{", file.string() + ": not JSON"},
      {"null configuration", "null", "Cannot read properties of null (reading 'repos')"},
      {"path argument", R"({"repos":[1]})", "The \"path\" argument must be of type string"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.config) {
      put(file, *c.config);
    }
    auto identity = load_device_identity(home);
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), c.error);
  }

  // The Worker service credential stands in for a missing session; the host names the device.
  put(file, R"({"workerServiceToken":"orws_1","cloud":"https://c","tenantId":"t","deviceId":""})");
  auto identity = load_device_identity(home);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->session, "orws_1");
  EXPECT_EQ(identity->cloud, "https://c");
  EXPECT_EQ(identity->tenant_id, "t");
  EXPECT_EQ(identity->device_id, std::nullopt);
  const auto host = host_name();
  EXPECT_EQ(identity->device_label,
            host && !host->empty() ? std::optional<std::string>(*host) : std::nullopt);
}

TEST(Config, HostNameIsTheSystemsName) {
  char buffer[257] = {};
  ASSERT_EQ(::gethostname(buffer, 256), 0);
  EXPECT_EQ(host_name(), std::string(buffer));
}

}  // namespace
}  // namespace local_gateway::config
