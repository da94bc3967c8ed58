#include "orrery_client/worker_daemon/lifecycle/home.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::worker_daemon::lifecycle {
namespace {

using base::js::JsValue;
namespace fs = std::filesystem;

void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// A HOME with a Worker Home ".orrery-worker-codex" whose config.json the test writes.
class WorkerHomeLifecycle : public ::testing::Test {
protected:
  WorkerHomeLifecycle() {
    env_.home = home_.string();
    env_.base_dir = home_.string();
  }

  std::string worker(std::string_view config) {
    write_text(home_ / ".orrery-worker-codex/config.json", config);
    return (home_ / ".orrery-worker-codex").string();
  }

  orrery_testing::TempDir temp_;
  fs::path home_ = temp_.path();
  base::fsio::HomeEnv env_;
};

TEST_F(WorkerHomeLifecycle, IdentityChoice) {
  struct Case {
    std::string_view name;
    std::string_view config;
    std::string_view lifecycle;  // stringified result
  };
  const Case cases[] = {
      {"top level", R"({"providerLifecycle":{"status":"ready"}})", R"({"status":"ready"})"},
      {"first of a list", R"({"identities":[{"providerLifecycle":1},{"providerLifecycle":2}]})",
       "1"},
      {"empty list reads the document", R"({"identities":[],"providerLifecycle":3})", "3"},
      {"first entry of an object", R"({"identities":{"a":{"providerLifecycle":4}}})", "4"},
      {"empty first key reads the document",
       R"({"identities":{"":{"providerLifecycle":4}},"providerLifecycle":5})", "5"},
      {"non-empty text", R"({"identities":"x","providerLifecycle":6})", "null"},
      {"empty text reads the document", R"({"identities":"","providerLifecycle":7})", "7"},
      {"number reads the document", R"({"identities":0,"providerLifecycle":8})", "8"},
      {"falsy lifecycle", R"({"providerLifecycle":""})", "null"},
      {"invalid JSON", R"({"providerLifecycle":)", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = worker(c.config);
    EXPECT_EQ(base::js::stringify(read_worker_home_lifecycle(path, env_)), c.lifecycle);
  }
}

TEST_F(WorkerHomeLifecycle, AcceptedFoldersOnly) {
  const std::string config = R"({"providerLifecycle":{"status":"ready"}})";
  const std::string path = worker(config);
  write_text(home_ / "sub/.orrery-worker-codex/config.json", config);
  write_text(home_ / ".orrery-worker/config.json", config);
  write_text(home_ / ".orrery-worker-/config.json", config);
  write_text(home_ / "real/config.json", config);
  fs::create_directory_symlink(home_ / "real", home_ / ".orrery-worker-link");
  write_text(home_ / ".orrery-worker-cfglink/target.json", config);
  fs::create_symlink(home_ / ".orrery-worker-cfglink/target.json",
                     home_ / ".orrery-worker-cfglink/config.json");
  const std::string home = home_.string();
  struct Case {
    std::string_view name;
    std::string path;
    bool read;
  };
  const Case cases[] = {
      {"direct child", path, true},
      {"through ..", home + "/x/../.orrery-worker-codex", true},
      {"nested", home + "/sub/.orrery-worker-codex", false},
      {"plain default home", home + "/.orrery-worker", false},
      {"prefix alone", home + "/.orrery-worker-", false},
      {"relative", ".orrery-worker-codex", false},
      {"folder is a link", home + "/.orrery-worker-link", false},
      {"config is a link", home + "/.orrery-worker-cfglink", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_worker_home_lifecycle(c.path, env_).is<std::nullptr_t>(), !c.read);
  }
  base::fsio::HomeEnv trailing = env_;
  trailing.home += "/";
  EXPECT_TRUE(read_worker_home_lifecycle(path, trailing).is<std::nullptr_t>());
}

TEST_F(WorkerHomeLifecycle, ServerGatewayHome) {
  const std::string gateway = (home_ / "srv/gateway").string();
  write_text(home_ / "srv/gateway/config.json", R"({"providerLifecycle":{"status":"x"}})");
  base::fsio::HomeEnv env = env_;
  env.home = "/elsewhere";
  env.server_gateway_home = "1";
  env.gateway_home = gateway;
  env.worker_home = gateway + "/";
  EXPECT_EQ(base::js::stringify(read_worker_home_lifecycle(gateway, env)), R"({"status":"x"})");
  env.server_gateway_home = "true";
  EXPECT_TRUE(read_worker_home_lifecycle(gateway, env).is<std::nullptr_t>());
  env.server_gateway_home = "1";
  env.worker_home.reset();
  EXPECT_TRUE(read_worker_home_lifecycle(gateway, env).is<std::nullptr_t>());
}

TEST_F(WorkerHomeLifecycle, ReloadDecision) {
  const std::string signed_ready =
      R"({"status":"ready","checkedAt":"2024-05-01T10:00:00Z","connectionId":"c1",)"
      R"("authorityObservationAccepted":true,"capabilityObservation":{"signature":"s"}})";
  struct Case {
    std::string_view name;
    std::string stored;   // config.json's providerLifecycle
    std::string current;  // "" for none
    std::string_view want;
  };
  const Case cases[] = {
      {"newer degraded replaces a signed ready",
       R"({"status":"degraded","checkedAt":"2024-05-01T10:00:01Z"})", signed_ready,
       R"({"status":"degraded","checkedAt":"2024-05-01T10:00:01Z"})"},
      {"newer unsigned ready does not", R"({"status":"ready","checkedAt":"2024-05-01T10:00:01Z"})",
       signed_ready, signed_ready},
      {"newer ready does not replace a disabled one",
       R"({"status":"ready","checkedAt":"2024-05-02T00:00:00Z"})",
       R"({"status":"disabled","checkedAt":"2024-05-01T00:00:00Z"})",
       R"({"status":"disabled","checkedAt":"2024-05-01T00:00:00Z"})"},
      {"newer replaces one without time", R"({"status":"checking","checkedAt":"a"})",
       R"({"status":"ready"})", R"({"status":"checking","checkedAt":"a"})"},
      {"stored without time is never newer", R"({"status":"degraded"})",
       R"({"status":"ready"})", R"({"status":"ready"})"},
      {"older stays out", R"({"status":"degraded","checkedAt":"2024-04-01T00:00:00Z"})",
       R"({"status":"checking","checkedAt":"2024-05-01T00:00:00Z"})",
       R"({"status":"checking","checkedAt":"2024-05-01T00:00:00Z"})"},
      {"same receipt at the same time", signed_ready, signed_ready, signed_ready},
      {"nothing stored, nothing held", "null", "", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = worker(R"({"providerLifecycle":)" + c.stored + "}");
    std::optional<JsValue> current;
    if (!c.current.empty()) {
      current = *base::js::parse(c.current);
    }
    auto got = reload_home_lifecycle_from_home(path, env_, current ? &*current : nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got ? base::js::stringify(**got) : std::string("<absent>"), c.want);
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon::lifecycle
