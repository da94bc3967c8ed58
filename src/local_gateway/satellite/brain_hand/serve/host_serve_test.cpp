// The serve road of one process end to end: a call the Derod deposited with the Cloud is claimed,
// verified, reserved, run on a blocking thread, answered with a signed and timed result, and
// delivered; a delivery the Cloud cannot take yet is kept and delivered by the next round.

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/serve/host.hpp"
#include "local_gateway/satellite/brain_hand/serve/pool.hpp"
#include "local_gateway/satellite/brain_hand/serve/timing.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_ports.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_run.hpp"
#include "orrery_protocol/hand/permissions.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_lease_relay.hpp"
#include "testing/fake_random.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::serve::host {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kRoadLease = "bhl_road1";
constexpr std::string_view kRoadSecret = "0123456789abcdef0123456789abcdef";

JsValue parsed(std::string_view text) {
  auto value = base::js::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsValue();
}

// The test's write tool: writes the file and appends one line per run to "<workspace>/.runs".
transport::RunOutcome write_tool(const fs::path& workspace, const JsValue& call) {
  const std::string path = call.prop("args")->prop("path")->to_js_string();
  std::ofstream(workspace / path, std::ios::app)
      << call.prop("args")->prop("content")->to_js_string();
  std::ofstream(workspace / ".runs", std::ios::app) << call.prop("callId")->to_js_string() << "\n";
  JsObject answer;
  answer.set("path", JsValue(path));
  answer.set("bytes", JsValue(5));
  return JsValue(answer);
}

std::shared_ptr<transport::LivePorts> live_ports(const boost::asio::any_io_executor& io,
                                                 const std::string& instance_id) {
  auto live = std::make_shared<transport::LivePorts>();
  live->io = io;
  live->blocking = std::make_shared<boost::asio::thread_pool>(2);
  live->monotonic = std::make_shared<timing::SystemMonotonicClock>();
  live->clock_instance_id = instance_id;
  return live;
}

int count_runs(const fs::path& workspace) {
  std::ifstream in(workspace / ".runs");
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
  }
  return n;
}

class ServeRoad : public ::testing::Test {
protected:
  ServeRoad()
      : relay_(cloud_, std::string(kRoadLease)),
        work_(boost::asio::make_work_guard(io_)),
        runner_([this] { io_.run(); }) {
    env_.state_dir = tmp_.path() / "state";
    env_.clock = &clock_;
    env_.random = &random_;
    env_.sleep_ms = [](double) {};
    env_.pid = ::getpid();
    env_.instance_id = "00000000-0000-4000-8000-000000000001";
    env_.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logs_.emplace_back(line);
    };
    cfg_.cloud = JsValue(cloud_.base_url());
    cfg_.device_id = JsValue("dev_h");
    cfg_.session = JsValue("tok");
    cfg_.has_session = true;
    workspace_ = tmp_.path() / "ws";
    fs::create_directories(workspace_);
    save_lease();
    relay_.set_lease(parsed(R"({"handDeviceId":"dev_h"})"));
  }
  ~ServeRoad() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  void save_lease() {
    JsObject base;
    base.set("leaseId", JsValue(kRoadLease));
    base.set("secret", JsValue(kRoadSecret));
    base.set("cloud", JsValue(cloud_.base_url()));
    base.set("brainWorkerNodeId", JsValue("wn_b"));
    base.set("handDeviceId", JsValue("dev_h"));
    base.set("workspaceRoot", JsValue(workspace_.string()));
    base.set("capabilities", JsValue(base::js::JsArray{JsValue("read"), JsValue("write")}));
    base.set("epoch", JsValue(1));
    auto saved = brain_hand::store::save_brain_side_lease(
        env_.state_dir, brain_hand::store::reader(JsValue(base)), "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(saved.has_value()) << saved.error().diagnostic();
    JsObject record = *saved->get_if<JsObject>();
    record.set("role", JsValue("hand"));
    ASSERT_TRUE(brain_hand::store::write_file_0600(
                    env_.state_dir, brain_hand::store::lease_path(env_.state_dir, kRoadLease),
                    JsValue(record))
                    .has_value());
  }

  // A write_file call signed with the lease secret, as the Derod deposits it.
  static JsValue write_call(std::string_view call_id, int seq, std::string_view path) {
    JsObject call;
    call.set("schema", JsValue("orrery.remote-tool-call.v1"));
    call.set("alg", JsValue("hmac-sha256"));
    call.set("callId", JsValue(call_id));
    call.set("leaseId", JsValue(kRoadLease));
    call.set("epoch", JsValue(1));
    call.set("seq", JsValue(seq));
    call.set("tool", JsValue("write_file"));
    JsObject args;
    args.set("path", JsValue(path));
    args.set("content", JsValue("hello"));
    call.set("args", JsValue(args));
    call.set("sig", JsValue(envelope::hmac_hex(kRoadSecret, envelope::signed_body(call))));
    return JsValue(call);
  }

  // Any signed call of this lease.
  static JsValue signed_call(std::string_view call_id, int seq, std::string_view tool,
                             std::string_view args) {
    JsObject call;
    call.set("schema", JsValue("orrery.remote-tool-call.v1"));
    call.set("alg", JsValue("hmac-sha256"));
    call.set("callId", JsValue(call_id));
    call.set("leaseId", JsValue(kRoadLease));
    call.set("epoch", JsValue(1));
    call.set("seq", JsValue(seq));
    call.set("tool", JsValue(tool));
    call.set("args", parsed(args));
    call.set("sig", JsValue(envelope::hmac_hex(kRoadSecret, envelope::signed_body(call))));
    return JsValue(call);
  }

  // Gives the stored lease the device owner's permissions, or takes them away.
  void set_owner_permissions(bool owner, std::string_view scope = {}) {
    JsObject record = *stored().get_if<JsObject>();
    if (scope.empty()) {
      record.remove("workspaceScope");
    } else {
      record.set("workspaceScope", parsed(scope));
    }
    if (owner) {
      orrery_protocol::hand::HandPermissions permissions;
      permissions.device = orrery_protocol::hand::Permissions::device_owner("/");
      permissions.local = orrery_protocol::hand::Permissions::device_owner("/");
      record.set("handPermissions", parsed(orrery_protocol::hand::to_json_text(permissions)));
    } else {
      record.remove("handPermissions");
    }
    ASSERT_TRUE(brain_hand::store::write_file_0600(
                    env_.state_dir, brain_hand::store::lease_path(env_.state_dir, kRoadLease),
                    JsValue(record))
                    .has_value());
  }

  std::shared_ptr<BrainHandServe> make() {
    auto live = live_ports(io_.get_executor(), env_.instance_id);
    live->run_tool = [this](const transport::RoundCtx& ctx, const JsValue& call) {
      // Tools block: this must never be the I/O thread.
      EXPECT_NE(std::this_thread::get_id(), runner_.get_id());
      return real_tools_ ? transport::run_call(ctx, call, false) : write_tool(workspace_, call);
    };
    live->pool = pool_;
    HostDeps deps;
    deps.env = env_;
    deps.cfg = cfg_;
    deps.relay = std::make_shared<relay::Relay>(clock_);
    deps.spawn = [](std::function<void()> task) { task(); };
    deps.io = io_.get_executor();
    deps.live_ports = live;
    deps.hostname = [] { return std::string("myhost"); };
    return std::make_shared<BrainHandServe>(std::move(deps));
  }

  JsValue stored() {
    auto loaded = brain_hand::store::load_local_lease(env_.state_dir, JsValue(kRoadLease));
    return **loaded;
  }
  fs::path retained(std::string_view call) const {
    return brain_hand::store::store_dir(env_.state_dir) /
           (std::string(kRoadLease) + "." + std::string(call) + ".result.json");
  }
  int runs() const { return count_runs(workspace_); }

  orrery_testing::TempDir tmp_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeRandom random_;
  orrery_testing::FakeCloud cloud_;
  orrery_testing::FakeLeaseRelay relay_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
  config::ServeEnv env_;
  config::ServeCfg cfg_;
  fs::path workspace_;
  std::shared_ptr<pool::Pool> pool_;  // null: calls run inside the round
  bool real_tools_ = false;           // the runtime's own tools instead of the test's write tool
  std::mutex mutex_;
  std::vector<std::string> logs_;  // guarded by mutex_
};

TEST_F(ServeRoad, DepositedWriteIsRunOnceAnsweredSignedAndDeliveredAfterThreeServerErrors) {
  relay_.deposit(write_call("call_w1", 1, "a.txt"));
  relay_.fail_results(3, 503);
  auto serve = make();

  serve->tick();
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(stored().prop("lastSeq")->eq(JsValue(1)));
  EXPECT_EQ(relay_.result_posts(), 3u);
  EXPECT_TRUE(relay_.delivered().empty());
  ASSERT_TRUE(fs::exists(retained("call_w1")));
  struct stat st {};
  ASSERT_EQ(::stat(retained("call_w1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    std::ifstream in(retained("call_w1"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const JsValue record = parsed(text);
    EXPECT_EQ(record.prop("state")->to_js_string(), "undelivered");
    EXPECT_EQ(record.prop("reason")->to_js_string(), "relay_http_503");
  }

  // The next round acknowledges the claim, delivers the owed result and runs nothing again.
  serve->tick();
  EXPECT_EQ(runs(), 1);
  const auto queries = relay_.claim_queries();
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries[0], "recover=1&wait=15");
  EXPECT_EQ(queries[1], "recover=1&ack=clm_1&wait=15");
  const auto delivered = relay_.delivered();
  ASSERT_EQ(delivered.size(), 1u);
  const JsValue& result = delivered[0];
  EXPECT_EQ(result.prop("callId")->to_js_string(), "call_w1");
  EXPECT_EQ(result.prop("result")->prop("path")->to_js_string(), "a.txt");
  const JsValue* timing = result.prop("executionTiming");
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->prop("coverage")->to_js_string(), "complete");
  // The signature covers the envelope as delivered.
  const JsObject& object = *result.get_if<JsObject>();
  EXPECT_EQ(result.prop("sig")->to_js_string(),
            envelope::hmac_hex(kRoadSecret, envelope::signed_body(object)));
  EXPECT_FALSE(fs::exists(retained("call_w1")));
  std::ifstream in(workspace_ / "a.txt");
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "hello");
}

TEST_F(ServeRoad, WithTheExecutionPoolCallsAndRedeliveriesRunAsPoolJobs) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  pool_ = pool::Pool::make(4, pool::log_report([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  }));
  relay_.deposit(write_call("call_p1", 1, "p.txt"));
  relay_.fail_results(3, 503);
  auto serve = make();
  serve->tick();
  pool_->idle();
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(relay_.delivered().empty());
  ASSERT_TRUE(fs::exists(retained("call_p1")));
  serve->tick();
  pool_->idle();
  ASSERT_EQ(relay_.delivered().size(), 1u);
  EXPECT_EQ(runs(), 1);
  EXPECT_FALSE(fs::exists(retained("call_p1")));
  std::lock_guard lock(lines_mutex);
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(ServeRoad, TheRuntimesFileToolsRunUnderTheLeasesAuthorityAndScope) {
  real_tools_ = true;
  struct Case {
    std::string_view name;
    bool owner;
    std::string_view tool;
    std::string_view args;
    std::string_view error_code;  // empty: answered with a result
    std::string_view written;     // workspace-relative file expected afterwards, or empty
    std::string_view scope = {};  // the lease's workspace scope, or none
  };
  const Case cases[] = {
      {"owner writes inside the workspace", true, "write_bytes", R"({"path":"out.bin","bytes":[104,105]})",
       "", "out.bin"},
      {"no authority: nothing is written", false, "write_bytes",
       R"({"path":"legacy.bin","bytes":[104]})", "permission_denied", ""},
      {"a path leaving the workspace", true, "write_bytes", R"({"path":"../escape.bin","bytes":[104]})",
       "?", ""},
      {"a scope the call brings does not count", false, "write_bytes",
       R"({"path":"scoped.bin","bytes":[104],"orreryWorkspaceScope":{"read":["**"],"write":["**"]}})",
       "permission_denied", ""},
      {"a tool family this runtime lacks", true, "exec", R"({"command":"true"})",
       "hand_runtime_unsupported", ""},
      {"the lease's scope allows the write", true, "write_bytes",
       R"({"path":"docs/in.bin","bytes":[104,105]})", "", "docs/in.bin",
       R"({"schema":"orrery.workspace-scope.v1","read":["**"],"write":["docs/**"],"deny":[],"limits":{"maxListEntries":100}})"},
      {"the lease's scope keeps the write out", true, "write_bytes",
       R"({"path":"outside.bin","bytes":[104]})", "workspace_scope_outside", "",
       R"({"schema":"orrery.workspace-scope.v1","read":["**"],"write":["docs/**"],"deny":[],"limits":{"maxListEntries":100}})"},
      {"the lease's scope denies the path", true, "write_bytes",
       R"({"path":"docs/secret.bin","bytes":[104]})", "workspace_scope_denied", "",
       R"({"schema":"orrery.workspace-scope.v1","read":["**"],"write":["docs/**"],"deny":["docs/secret*"],"limits":{"maxListEntries":100}})"},
  };
  auto serve = make();
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_owner_permissions(c.owner, c.scope);
    const std::string id = "call_t" + std::to_string(++seq);
    relay_.deposit(signed_call(id, seq, c.tool, c.args));
    const std::size_t before = relay_.delivered().size();
    serve->tick();
    const auto delivered = relay_.delivered();
    ASSERT_EQ(delivered.size(), before + 1) << (logs_.empty() ? "" : logs_.back());
    const JsValue& answer = delivered.back();
    EXPECT_EQ(answer.prop("callId")->to_js_string(), id);
    if (c.error_code.empty()) {
      EXPECT_EQ(answer.prop("error"), nullptr) << base::js::stringify(answer);
    } else {
      ASSERT_NE(answer.prop("error"), nullptr) << base::js::stringify(answer);
      if (c.error_code != "?") {
        EXPECT_EQ(answer.prop("error")->prop("code")->to_js_string(), c.error_code);
      }
    }
    if (!c.written.empty()) {
      std::ifstream in(workspace_ / std::string(c.written));
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "hi");
    }
  }
  EXPECT_FALSE(fs::exists(workspace_ / "legacy.bin"));
  EXPECT_FALSE(fs::exists(workspace_.parent_path() / "escape.bin"));
  EXPECT_FALSE(fs::exists(workspace_ / "scoped.bin"));
  EXPECT_FALSE(fs::exists(workspace_ / "outside.bin"));
  EXPECT_FALSE(fs::exists(workspace_ / "docs" / "secret.bin"));
}

TEST_F(ServeRoad, ForgedCallIsAnsweredWithASignedRefusalAndNothingRuns) {
  JsValue forged = write_call("call_f1", 1, "b.txt");
  forged.get_if<JsObject>()->set("sig", JsValue(std::string(64, 'a')));
  relay_.deposit(forged);
  auto serve = make();
  serve->tick();
  EXPECT_EQ(runs(), 0);
  EXPECT_FALSE(fs::exists(workspace_ / "b.txt"));
  const auto delivered = relay_.delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].prop("callId")->to_js_string(), "call_f1");
  ASSERT_NE(delivered[0].prop("error"), nullptr);
  EXPECT_EQ(delivered[0].prop("error")->prop("code")->to_js_string(), "sig_invalid");
}

constexpr const char* kRoadState = "ORRERY_TEST_ROAD_DRIVER_STATE";
constexpr const char* kRoadCloud = "ORRERY_TEST_ROAD_DRIVER_CLOUD";
constexpr const char* kRoadWorkspace = "ORRERY_TEST_ROAD_DRIVER_WORKSPACE";

// A serve driver run as a child process by the crash test: one serve loop with the live round
// services over the given store, Cloud and workspace, ticking until it is killed.
TEST(ServeRoadDriver, Child) {
  const char* state = std::getenv(kRoadState);
  const char* cloud = std::getenv(kRoadCloud);
  const char* workspace = std::getenv(kRoadWorkspace);
  if (state == nullptr || cloud == nullptr || workspace == nullptr) {
    GTEST_SKIP() << "runs only as a child serve driver";
  }
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  HostDeps deps;
  deps.env = config::ServeEnv::live(state, [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  deps.cfg.cloud = JsValue(cloud);
  deps.cfg.device_id = JsValue("dev_h");
  deps.cfg.session = JsValue("driver");
  deps.cfg.has_session = true;
  deps.relay = std::make_shared<relay::Relay>(base::system_clock());
  deps.spawn = [](std::function<void()> task) { task(); };
  deps.io = io.get_executor();
  auto live = live_ports(io.get_executor(), deps.env.instance_id);
  const fs::path root = workspace;
  live->run_tool = [root](const transport::RoundCtx&, const JsValue& call) {
    return write_tool(root, call);
  };
  deps.live_ports = live;
  auto serve = std::make_shared<BrainHandServe>(std::move(deps));
  for (;;) {
    serve->tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(ServeRoad, KilledDuringTheResultPostTheNextRunRedeliversTheSameEnvelopeAndRunsNothingAgain) {
  const std::string results = relay::lease_path(kRoadLease) + "/results";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    env.emplace_back(*e);
  }
  env.push_back(std::string(kRoadState) + "=" + env_.state_dir.string());
  env.push_back(std::string(kRoadCloud) + "=" + cloud_.base_url());
  env.push_back(std::string(kRoadWorkspace) + "=" + workspace_.string());
  auto start = [&] {
    return orrery_testing::start_program(fs::read_symlink("/proc/self/exe").string(),
                                         {.args = {"--gtest_filter=ServeRoadDriver.Child"},
                                          .env = env,
                                          .timeout = std::chrono::seconds(60)});
  };
  auto wait_until = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !done()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };

  relay_.deposit(write_call("call_k1", 1, "k.txt"));
  relay_.hold_results(true);
  auto first = start();
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(wait_until([&] { return relay_.result_posts() >= 1; })) << first->err_so_far();
  // The result is on its way and kept in the store before it was sent; the process dies.
  ASSERT_TRUE(first->signal(SIGKILL));
  (void)first->wait();
  relay_.hold_results(false);
  EXPECT_EQ(runs(), 1);
  ASSERT_TRUE(fs::exists(retained("call_k1")));
  JsValue kept;
  {
    std::ifstream in(retained("call_k1"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const JsValue record = parsed(text);
    EXPECT_EQ(record.prop("state")->to_js_string(), "pending_delivery");
    kept = *record.prop("envelope");
  }

  auto second = start();
  ASSERT_TRUE(second->started());
  ASSERT_TRUE(wait_until([&] { return !relay_.delivered().empty(); })) << second->err_so_far();
  // Let it serve the re-offered claim too before it is stopped.
  ASSERT_TRUE(wait_until([&] { return relay_.claim_queries().size() >= 3; }));
  ASSERT_TRUE(second->signal(SIGKILL));
  (void)second->wait();
  const auto delivered = relay_.delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(base::js::stringify(delivered[0]), base::js::stringify(kept));
  EXPECT_EQ(runs(), 1);
  EXPECT_FALSE(fs::exists(retained("call_k1")));
  std::ifstream in(workspace_ / "k.txt");
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "hello");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::host
