// `orrery-client cli start` through the real program against the fake Cloud, on a temporary
// home with a configured CLI identity in $HOME/.orrery-worker-t.

#include "orrery_client/worker_daemon/entry.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_worker.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon {
namespace {

namespace fs = std::filesystem;
using orrery_testing::FakeResponse;

constexpr std::string_view kNodeId = "wn_t1";
constexpr std::string_view kFirstToken = "orws_first";
constexpr std::chrono::milliseconds kWaitLimit{10000};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CliStart : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path program = home_.write_file("bin/codex", "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms(0755));
    fs::create_directories(worker_home_);
    std::ofstream(worker_home_ / "config.json") << fmt_config(program.string());
    write_binding(kFirstToken);
  }

  std::string fmt_config(const std::string& program) const {
    return R"({"cloud":")" + cloud_.base_url() +
           R"(","as":"t","deviceName":"test-device","identities":{"t":{"connectionId":"conn_t",)"
           R"("nodeId":"wn_t1","connection":{"connectionId":"conn_t","providerId":"codex-cli",)"
           R"("transport":"cli","binary":"codex","runtimeResolution":{"executablePath":")" +
           program + R"("}}}}})";
  }

  void write_binding(std::string_view token) const {
    const fs::path folder = worker_home_ / "device-signing";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    const fs::path file = folder / "enable-bootstrap-binding.json";
    std::ofstream(file) << R"({"workerResourceId":"wn_t1","workerServiceToken":")" << token
                        << R"("})";
    fs::permissions(file, fs::perms(0600));
  }

  std::vector<std::string> env(bool pre_authority) const {
    orrery_testing::EnvEntries extra = {
        {"ORRERY_WORKER_HOME", worker_home_.string()},
        {"ORRERY_BRBASE_PORT", std::to_string(cloud_.port())},
    };
    if (pre_authority) {
      extra.emplace_back("ORRERY_ENABLE_PRE_AUTHORITY", "1");
    }
    return home_.env(extra);
  }

  std::unique_ptr<orrery_testing::StartedProgram> start(bool pre_authority,
                                                        std::vector<std::string> extra = {}) {
    orrery_testing::ProgramOptions options;
    options.args = {"cli", "start", "--interval", "200"};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.env = env(pre_authority);
    options.timeout = std::chrono::seconds(30);
    return orrery_testing::start_client(options);
  }

  orrery_testing::TempHome home_;
  orrery_testing::FakeCloud cloud_;
  orrery_testing::FakeWorkerCloud worker_{cloud_, std::string(kNodeId)};
  fs::path worker_home_ = home_.home() / ".orrery-worker-t";
};

TEST_F(CliStart, QuotaAbsentValidOrInvalidDecidesWhetherTheDaemonServes) {
  struct Case {
    std::string_view name;
    std::optional<std::string> quota;
    int exit_code;
    std::string_view err;
    std::size_t profiles;
  };
  const Case cases[] = {
      {"no assignment", std::nullopt, 0, "Authority has no resource-quota assignment", 0},
      {"matching quota",
       orrery_testing::FakeWorkerCloud::matching_quota(kNodeId, "codex-cli", "cli_resource", 3), 0,
       "lanes=3", 1},
      {"quota of another worker",
       orrery_testing::FakeWorkerCloud::matching_quota("wn_other", "codex-cli", "cli_resource", 3),
       2, "orrery: Authority resource quota does not match the configured Worker/Provider", 0},
  };
  std::size_t profiles_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.quota) {
      worker_.quota(*c.quota);
    } else {
      worker_.quota_absent();
    }
    const std::size_t heartbeats_before = worker_.heartbeats().size();
    auto program = start(true);
    if (c.exit_code == 0) {
      ASSERT_TRUE(worker_.wait_for_heartbeats(heartbeats_before + 1, kWaitLimit))
          << program->err_so_far();
      program->signal(SIGTERM);
    }
    const auto result = program->wait();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    const auto profiles = worker_.profiles();
    ASSERT_EQ(profiles.size() - profiles_before, c.profiles);
    if (c.profiles == 1) {
      EXPECT_EQ(profiles.back().header("idempotency-key"),
                "resource-quota:wn_t1:sha256:" + std::string(64, 'a') + ":3");
      EXPECT_EQ(
          profiles.back().body,
          R"({"maxSessions":3,"resourceQuotaApplied":{"version":"sha256:)" + std::string(64, 'a') +
              R"(","desiredMaxSessions":3,"effectiveMaxSessions":3,"applicationState":"applied"}})");
    }
    profiles_before = profiles.size();
  }
}

TEST_F(CliStart, PresenceBodiesComeInKeyOrderEveryInterval) {
  auto program = start(true);
  ASSERT_TRUE(worker_.wait_for_heartbeats(3, kWaitLimit)) << program->err_so_far();
  program->signal(SIGTERM);
  const auto result = program->wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const auto beats = worker_.heartbeats();
  ASSERT_GE(beats.size(), 4u);
  EXPECT_EQ(beats[0].body,
            R"({"status":"online","deviceName":"test-device","providerLifecycle":)"
            R"({"status":"installed_but_unverified","connectionId":"conn_t"},)"
            R"("workerUsdReadiness":null,"brainRegion":{"schema":"orrery.brain-region.v1",)"
            R"("verdict":"not_applicable","reason":"loopback_control_plane"},)"
            R"("planProtocols":["orrery.problem-graph-request.v1"]})");
  EXPECT_EQ(beats[0].authorization, "Bearer orws_first");
  // The answered heartbeat confirms the lifecycle the next one carries, and the Worker Home
  // records it.
  EXPECT_NE(beats[1].body.find(R"("heartbeatAuthenticated":true)"), std::string::npos)
      << beats[1].body;
  EXPECT_NE(beats[1].body.find(R"("lastHeartbeatAt":")"), std::string::npos) << beats[1].body;
  EXPECT_NE(read_text(worker_home_ / "config.json").find(R"("heartbeatAuthenticated": true)"),
            std::string::npos);
  for (std::size_t i = 1; i + 1 < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(beats[i].body.starts_with(R"({"status":"online","deviceName":"test-device",)"));
    EXPECT_GE(beats[i].at - beats[i - 1].at, std::chrono::milliseconds(190));
  }
  EXPECT_EQ(beats.back().body, R"({"status":"offline"})");
}

TEST_F(CliStart, SigtermOrSigintSendsOfflineAndExitsZero) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::size_t before = worker_.heartbeats().size();
    auto program = start(true);
    ASSERT_TRUE(worker_.wait_for_heartbeats(before + 1, kWaitLimit)) << program->err_so_far();
    const auto signalled_at = std::chrono::steady_clock::now();
    program->signal(sig);
    const auto result = program->wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled_at, std::chrono::seconds(5));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto beats = worker_.heartbeats();
    EXPECT_EQ(beats.back().body, R"({"status":"offline"})");
    EXPECT_EQ(beats.back().authorization, "Bearer orws_first");
  }
}

TEST_F(CliStart, AnUnansweredOfflineReportDelaysTheExitAtMostFiveSeconds) {
  worker_.stall_offline_reports();
  auto program = start(true);
  ASSERT_TRUE(worker_.wait_for_heartbeats(1, kWaitLimit)) << program->err_so_far();
  const auto signalled_at = std::chrono::steady_clock::now();
  program->signal(SIGTERM);
  const auto result = program->wait();
  const auto took = std::chrono::steady_clock::now() - signalled_at;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::milliseconds(6500));
}

TEST_F(CliStart, RejectedCredentialRotatesAndTheNextStartUsesTheNewToken) {
  worker_.answer_heartbeats(
      1, FakeResponse::json(401, R"({"error":"Invalid Worker Service Credential"})"));
  worker_.refresh_answers(FakeResponse::json(200, R"({"token":"orws_second","epoch":7})"));
  auto program = start(true);
  ASSERT_TRUE(worker_.wait_for_heartbeats(2, kWaitLimit)) << program->err_so_far();
  program->signal(SIGTERM);
  const auto result = program->wait();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("[worker] worker-service credential rejected by Authority; rotating "
                            "before retry"),
            std::string::npos);
  EXPECT_NE(result.err.find("[worker] worker-service credential refreshed (epoch=7)"),
            std::string::npos)
      << result.err;
  const auto refreshes = worker_.refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("authorization"), "Bearer orws_first");
  EXPECT_EQ(refreshes[0].body, R"({"deviceId":null})");
  const auto beats = worker_.heartbeats();
  EXPECT_EQ(beats[1].authorization, "Bearer orws_second");
  const fs::path binding = worker_home_ / "device-signing/enable-bootstrap-binding.json";
  EXPECT_NE(read_text(binding).find("orws_second"), std::string::npos);
  EXPECT_EQ(fs::status(binding).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_NE(read_text(worker_home_ / "config.json").find(R"("workerServiceToken": "orws_second")"),
            std::string::npos);

  const std::size_t before = worker_.heartbeats().size();
  auto again = start(true);
  ASSERT_TRUE(worker_.wait_for_heartbeats(before + 1, kWaitLimit)) << again->err_so_far();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait().exit_code, 0);
  EXPECT_EQ(worker_.heartbeats()[before].authorization, "Bearer orws_second");
}

TEST_F(CliStart, RefreshesThatKeepFailingEndTheDaemonAfterTheFifth) {
  struct Case {
    std::string_view name;
    FakeResponse refresh;
    std::string_view failure;
  };
  const Case cases[] = {
      {"the Cloud refuses", FakeResponse::json(500, R"({"error":"refresh unavailable"})"),
       "refresh unavailable"},
      {"a token without the prefix", FakeResponse::json(200, R"({"token":"plain-token"})"),
       "worker-service credential refresh did not return an exact credential"},
      {"a report that echoes a credential",
       FakeResponse::json(200, R"({"token":"orws_ok","epoch":"orws_echo"})"),
       "worker-service refresh leaked credential material"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Five rejected heartbeats, and the disabled report that follows the fifth.
    worker_.answer_heartbeats(
        6, FakeResponse::json(401, R"({"error":"local authorization required"})"));
    worker_.refresh_answers(c.refresh);
    auto program = start(true);
    const auto result = program->wait();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    for (int attempt = 1; attempt <= 4; ++attempt) {
      EXPECT_NE(result.err.find(fmt::format(
                    "[worker] worker-service credential refresh failed (attempt {}/5): ", attempt)),
                std::string::npos)
          << result.err;
    }
    EXPECT_NE(result.err.find("[worker] worker-service credential refresh denied after 5 "
                              "attempts: "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(c.failure), std::string::npos) << result.err;
    // Nothing of a refused refresh reaches the Worker Home.
    EXPECT_NE(
        read_text(worker_home_ / "device-signing/enable-bootstrap-binding.json").find("orws_first"),
        std::string::npos);
    EXPECT_EQ(read_text(worker_home_ / "config.json").find("workerServiceToken"),
              std::string::npos);
  }
}

TEST_F(CliStart, WithoutPreAuthorityTheDaemonHandsBack) {
  auto program = start(false);
  const auto result = program->wait();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("[worker] the native Worker daemon does not carry this state "
                            "(provider readiness is not available in this build); "
                            "ORRERY_WORKER_ENGINE=native refuses to hand it to the "),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(worker_.heartbeats().empty());
}

TEST_F(CliStart, RefusalsPrintTheirLineAndStartNothing) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string_view err;
    int exit_code;
  };
  const Case cases[] = {
      {"a mode outside the four",
       {"--provider", "Local"},
       "does not carry this state (provider mode Local)",
       1},
      {"an unknown identity", {"--as", "nobody"}, "orrery: unknown Worker identity nobody", 2},
      {"a node of no identity",
       {"--as", "t", "--node", "wn_other"},
       "orrery: --node disagrees with the configured identity",
       2},
      {"a Claude seat without a node",
       {"--provider", "claude-personal"},
       "orrery: need --node <id> or --as <identity>",
       2},
      {"a Claude seat",
       {"--provider", "claude-personal", "--node", "wn_t1"},
       "[worker] Claude personal startup refused: ",
       1},
      {"a requested model",
       {"--model", "m1"},
       "orrery: requested model differs from the configured connection; select it through "
       "Enable first",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = start(true, c.args);
    const auto result = program->wait();
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_TRUE(worker_.heartbeats().empty());
}

TEST_F(CliStart, StepFolderThatIsAFileOrALinkIsRefused) {
  const fs::path steps = worker_home_ / ".native-steps";
  struct Case {
    std::string_view name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a file", [&] { std::ofstream(steps) << "x"; }},
      {"a link to a folder",
       [&] {
         fs::create_directories(home_.path("elsewhere"));
         fs::create_directory_symlink(home_.path("elsewhere"), steps);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(steps);
    c.make();
    auto program = start(true);
    const auto result = program->wait();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("does not carry this state (no step folder (" + steps.string() +
                              " is not a directory))"),
              std::string::npos)
        << result.err;
  }
  EXPECT_TRUE(worker_.heartbeats().empty());
}

TEST_F(CliStart, RootAdoptsTheOwnerOfTheWorkerHome) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "adoption needs root";
  }
  struct Case {
    std::string_view name;
    std::optional<uid_t> owner;
    std::string_view running_as;  // empty: no adoption
  };
  const Case cases[] = {
      {"a home owned by root", std::nullopt, ""},
      {"a home owned by nobody", 65534, "[worker] running as nobody (owner of "},
      {"a uid without a passwd line", 4242, "[worker] running as uid 4242 (owner of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner) {
      ASSERT_EQ(::chown(worker_home_.c_str(), *c.owner, *c.owner), 0);
    }
    auto program = start(false);
    const auto result = program->wait();
    struct stat st {};
    ASSERT_EQ(::lstat((worker_home_ / ".native-steps").c_str(), &st), 0);
    if (c.running_as.empty()) {
      EXPECT_EQ(result.out.find("[worker] running as"), std::string::npos) << result.out;
      EXPECT_EQ(st.st_uid, 0u);
    } else {
      EXPECT_NE(result.out.find(std::string(c.running_as) + worker_home_.string() + ")"),
                std::string::npos)
          << result.out << result.err;
      EXPECT_EQ(st.st_uid, *c.owner);
    }
  }
}

}  // namespace
}  // namespace orrery_client::worker_daemon
