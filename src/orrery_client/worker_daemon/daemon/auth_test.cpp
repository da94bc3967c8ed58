#include "orrery_client/worker_daemon/daemon/auth.hpp"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

namespace fs = std::filesystem;
using base::js::JsValue;

struct AuthCase {
  std::string_view name;
  std::string_view cloud;
  std::optional<std::string> binding_token;
  std::string_view config;
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::string> service_token;
  std::optional<std::string> worker_service;
  std::optional<std::string> session;
};

TEST(DaemonAuth, ChoosesTheTokenTheAuthorityMaySeeAndTheSession) {
  const AuthCase cases[] = {
      {"the binding wins over the configuration",
       "https://cloud.example",
       "orws_bound",
       R"({"workerServiceToken":"orws_conf"})",
       {},
       "orws_bound",
       "orws_bound",
       std::nullopt},
      {"spaces before a configured token fail the stored form",
       "https://cloud.example",
       std::nullopt,
       R"({"workerServiceToken":"  orws_conf"})",
       {},
       "  orws_conf",
       "orws_conf",
       std::nullopt},
      {"the environment token without the form",
       "https://cloud.example",
       std::nullopt,
       "{}",
       {{"ORRERY_WORKER_SERVICE_TOKEN", "plain"}},
       "plain",
       std::nullopt,
       std::nullopt},
      {"a loopback Authority with a session sees no token",
       "http://127.0.0.1:8080",
       "orws_bound",
       "{}",
       {{"ORRERY_SESSION", "owner-session"}},
       std::nullopt,
       std::nullopt,
       "owner-session"},
      {"a four-digit last part is not loopback",
       "http://127.0.0.1000",
       "orws_bound",
       "{}",
       {{"ORRERY_SESSION", "owner-session"}},
       "orws_bound",
       "orws_bound",
       "owner-session"},
      {"an empty session variable gives the configured one",
       "https://cloud.example",
       std::nullopt,
       R"({"session":"conf-session"})",
       {{"ORRERY_SESSION", ""}},
       std::nullopt,
       std::nullopt,
       "conf-session"},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempHome home;
    const fs::path worker = home.path("worker");
    fs::create_directories(worker);
    if (c.binding_token) {
      fs::create_directories(worker / "device-signing");
      fs::permissions(worker / "device-signing", fs::perms(0700));
      const fs::path file = worker / "device-signing/enable-bootstrap-binding.json";
      std::ofstream(file) << R"({"workerResourceId":"wn_a1","workerServiceToken":")"
                          << *c.binding_token << R"("})";
      fs::permissions(file, fs::perms(0600));
    }
    const auto config = base::js::parse(c.config);
    ASSERT_TRUE(config.has_value());
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    const auto auth = auth_for(worker.string(), c.cloud, lookup, *config);
    ASSERT_TRUE(auth.has_value()) << auth.error();
    EXPECT_EQ(auth->service_token, c.service_token);
    EXPECT_EQ(auth->worker_service, c.worker_service);
    EXPECT_EQ(auth->session, c.session);
    EXPECT_EQ(auth->bearer(), c.worker_service ? c.worker_service : c.session);
  }
}

TEST(DaemonAuth, CatalogRevisionIsTheTrimmedText) {
  EXPECT_FALSE(catalog_revision_of("  \t").has_value());
  EXPECT_EQ(catalog_revision_of(" rev-7 "), JsValue("rev-7"));
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon
