#include "local_runtime/hand_watch/tool.hpp"

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_io_calls.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_random.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::hand_watch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orrery_protocol::hand::Capability;
using orrery_protocol::hand::Grant;
using orrery_protocol::hand::Policy;

class FileWatchTool : public ::testing::Test {
public:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "ws/dir/sub");
    root_ = fs::canonical(tmp_.path() / "ws");
    authority_.device.grants = {Grant{Capability::FileRead, Policy::Allow, {root_.native()}}};
    authority_.binding = authority_.device;
  }

  WatchCall make_call(const json& args,
                      std::string owner = "run-1",
                      std::shared_ptr<CancelSignal> cancel = nullptr) {
    WatchCall c;
    c.owner = std::move(owner);
    c.workspace_root = root_;
    c.cancel = std::move(cancel);
    c.args = std::make_shared<const json>(args);
    c.authority = [this]() -> AuthorityResult {
      return std::optional<orrery_protocol::hand::Authority>(authority_);
    };
    return c;
  }
  // Runs one ready handler of the test's io_context, waiting for one if needed.
  void step() {
    if (io_.stopped()) {
      io_.restart();
    }
    io_.run_one_for(std::chrono::milliseconds(50));
  }
  std::expected<json, hand_files::HandFileError> run(WatchCall c) {
    return orrery_testing::run_awaitable(
        io_, execute_hand_watch(watches_, io_calls_, random_, std::move(c)));
  }
  std::expected<json, hand_files::HandFileError> call(
      const json& args,
      std::string owner = "run-1",
      std::shared_ptr<CancelSignal> cancel = nullptr) {
    return run(make_call(args, std::move(owner), std::move(cancel)));
  }
  std::string start(const std::string& path, bool recursive = true) {
    auto r = call({{"action", "start"}, {"path", path}, {"recursive", recursive}});
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r ? (*r)["subscription_id"].get<std::string>() : "";
  }
  std::shared_ptr<Changes> changes(const std::string& id) { return watches_.find(id)->changes; }
  workspace_fs::FileChange record(const std::string& rel) {
    workspace_fs::FileChange c;
    c.kind = "modify";
    c.detail = "Modify(Data(Content))";
    c.paths = {root_ / rel};
    return c;
  }

  orrery_testing::TempDir tmp_;
  fs::path root_;
  orrery_protocol::hand::Authority authority_;
  FileWatches watches_;
  orrery_testing::FakeRandom random_;
  HandIoCalls io_calls_{random_};
  boost::asio::io_context io_;
};

TEST_F(FileWatchTool, Refusals) {
  struct Case {
    const char* name;
    json args;
    const char* code;
    const char* message;
  };
  const std::string id = start("dir");
  const Case cases[] = {
      {"not an object", json::array(), "args_invalid", "action must be a string"},
      {"no action", json::object(), "args_invalid", "action must be a string"},
      {"bad action",
       {{"action", "stop"}},
       "args_invalid",
       "action must be start, next or unsubscribe"},
      {"no recursive",
       {{"action", "start"}, {"path", "dir"}},
       "args_invalid",
       "start requires explicit recursive:boolean"},
      {"recursive text",
       {{"action", "start"}, {"path", "dir"}, {"recursive", "true"}},
       "args_invalid",
       "start requires explicit recursive:boolean"},
      {"no path",
       {{"action", "start"}, {"recursive", true}},
       "args_invalid",
       "path must be a string"},
      {"missing target",
       {{"action", "start"}, {"path", "nope"}, {"recursive", true}},
       "watch_failed",
       "No such file or directory (os error 2)"},
      {"outside",
       {{"action", "start"}, {"path", "../x"}, {"recursive", true}},
       "path_escape",
       nullptr},
      {"unknown id",
       {{"action", "next"}, {"subscription_id", "x"}},
       "watch_not_owned",
       "subscription is not owned by this run/lease, or has been released"},
      {"timeout too big",
       {{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 5000}},
       "args_invalid",
       "timeout_ms must be 0..4000"},
      {"timeout negative",
       {{"action", "next"}, {"subscription_id", id}, {"timeout_ms", -1}},
       "args_invalid",
       "timeout_ms must be 0..4000"},
      {"timeout float",
       {{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 1.0}},
       "args_invalid",
       "timeout_ms must be 0..4000"},
      {"timeout null",
       {{"action", "next"}, {"subscription_id", id}, {"timeout_ms", nullptr}},
       "args_invalid",
       "timeout_ms must be 0..4000"},
      {"max events zero",
       {{"action", "next"}, {"subscription_id", id}, {"max_events", 0}},
       "args_invalid",
       "max_events must be at least 1"},
      {"max events 300",
       {{"action", "next"}, {"subscription_id", id}, {"max_events", 300}},
       "args_invalid",
       "max_events must be 0..256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.args);
    ASSERT_FALSE(r.has_value()) << r->dump();
    EXPECT_EQ(r.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  auto other = call({{"action", "next"}, {"subscription_id", id}}, "run-2");
  EXPECT_EQ(other.error().code, "watch_not_owned");
  auto empty_owner = call({{"action", "start"}}, "");
  EXPECT_EQ(empty_owner.error().message, "file subscriptions need the existing run/lease owner");
  auto raised = std::make_shared<CancelSignal>();
  raised->raise();
  EXPECT_EQ(call({{"action", "start"}}, "run-1", raised).error().message,
            "file watch call canceled before execution");

  WatchCall no_auth = make_call({{"action", "start"}, {"path", "dir"}, {"recursive", false}});
  no_auth.authority = []() -> AuthorityResult {
    return std::optional<orrery_protocol::hand::Authority>{};
  };
  EXPECT_EQ(run(no_auth).error().message, "file_watch requires explicit FileRead permissions");
  no_auth.authority = []() -> AuthorityResult {
    return std::unexpected(
        hand_files::HandFileError::make("permission_config_invalid", "bad section"));
  };
  EXPECT_EQ(run(no_auth).error().code, "permission_config_invalid");
  EXPECT_EQ(watches_.size(), 1u);
}

TEST_F(FileWatchTool, StartNextAndUnsubscribe) {
  auto started = call({{"action", "start"}, {"path", "."}, {"recursive", true}});
  ASSERT_TRUE(started.has_value()) << started.error().display();
  EXPECT_EQ((*started)["path"], ".");
  EXPECT_EQ((*started)["native"], true);
  EXPECT_EQ((*started)["history"],
            "native notifications may coalesce or duplicate; not an exact operation log");
  const std::string id = (*started)["subscription_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(start("."), id);

  auto quiet = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 0}});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->dump(),
            R"({"ended":false,"events":[],"lost":false,"more":false,"reason":null,"skipped":0,)"
            R"("subscription_id":")" +
                id + R"(","timeout":true})");

  tmp_.write("ws/dir/sub/new.txt", "x");
  auto got = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 4000}});
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_FALSE((*got)["events"].empty()) << got->dump();
  EXPECT_EQ((*got)["events"][0]["paths"][0], "dir/sub/new.txt");
  EXPECT_EQ((*got)["timeout"], false);

  auto bye = call({{"action", "unsubscribe"}, {"subscription_id", id}});
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->dump(),
            R"({"released":true,"subscription_id":")" + id + R"(","unsubscribed":true})");
  EXPECT_EQ(call({{"action", "next"}, {"subscription_id", id}}).error().code, "watch_not_owned");
}

TEST_F(FileWatchTool, PagingLossAndScopeSkips) {
  const std::string id = start("dir");
  for (int i = 0; i < 100; ++i) {
    changes(id)->push(record("dir/f" + std::to_string(i)));
  }
  auto first = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 0}});
  EXPECT_EQ((*first)["events"].size(), 64u);
  EXPECT_EQ((*first)["more"], true);
  auto rest = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 0}});
  EXPECT_EQ((*rest)["events"].size(), 36u);
  EXPECT_EQ((*rest)["more"], false);
  for (int i = 0; i < 513; ++i) {
    changes(id)->push(record("dir/g"));
  }
  auto lost = call({{"action", "next"}, {"subscription_id", id}, {"max_events", 256}});
  EXPECT_EQ((*lost)["lost"], true);
  EXPECT_EQ((*lost)["more"], true);
  auto drained = call({{"action", "next"}, {"subscription_id", id}, {"max_events", 256}});
  EXPECT_EQ((*drained)["more"], false);
  EXPECT_EQ((*drained)["lost"], false);

  // Every path refused by the scope: no event, but the call returns at once with skipped.
  changes(id)->push(record("dir/sub/secret.txt"));
  const json scope = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"dir/**"}}, {"deny", {"dir/sub/**"}}};
  const auto t0 = std::chrono::steady_clock::now();
  auto skipped = call({{"action", "next"},
                       {"subscription_id", id},
                       {"timeout_ms", 4000},
                       {"orreryWorkspaceScope", scope}});
  ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
  EXPECT_TRUE((*skipped)["events"].empty());
  EXPECT_EQ((*skipped)["skipped"], 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(FileWatchTool, WaitingNextEndsOnUnsubscribeReleaseAndCancel) {
  struct Ender {
    const char* name;
    std::function<void(FileWatchTool&, const std::string&)> end;
    const char* reason;
  };
  const Ender enders[] = {
      {"unsubscribe",
       [](FileWatchTool& t, const std::string& id) {
         ASSERT_TRUE(t.call({{"action", "unsubscribe"}, {"subscription_id", id}}).has_value());
       },
       "unsubscribed"},
      {"owner release",
       [](FileWatchTool& t, const std::string&) {
         ASSERT_TRUE(t.watches_.close_matching("run-1", false).has_value());
       },
       "canceled"},
      {"in-flight cancel",
       [](FileWatchTool& t, const std::string&) { t.io_calls_.cancel("run-1"); }, "canceled"},
  };
  for (const auto& e : enders) {
    SCOPED_TRACE(e.name);
    const std::string id = start("dir");
    std::optional<std::expected<json, hand_files::HandFileError>> waiting;
    boost::asio::co_spawn(
        io_,
        execute_hand_watch(
            watches_, io_calls_, random_,
            make_call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 4000}})),
        [&](std::exception_ptr, std::expected<json, hand_files::HandFileError> r) {
          waiting = std::move(r);
        });
    // Run until the first call holds the permit and is registered as in flight.
    while (!watches_.find(id)->next_busy.load() || io_calls_.size() == 0) {
      step();
    }
    auto busy = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 0}});
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error().code, "watch_busy");
    e.end(*this, id);
    while (!waiting) {
      step();
    }
    auto r = std::move(*waiting);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ((*r)["ended"], true);
    EXPECT_EQ((*r)["reason"], e.reason);
    EXPECT_EQ(io_calls_.size(), 0u);
    EXPECT_EQ(call({{"action", "next"}, {"subscription_id", id}}).error().code, "watch_not_owned");
  }
}

TEST_F(FileWatchTool, RemovedRootEndsTheSubscription) {
  const std::string id = start("dir/sub", false);
  fs::remove_all(root_ / "dir/sub");
  auto r = call({{"action", "next"}, {"subscription_id", id}, {"timeout_ms", 4000}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["ended"], true);
  EXPECT_EQ((*r)["reason"], "root_removed_or_replaced");
  EXPECT_EQ(call({{"action", "next"}, {"subscription_id", id}}).error().code, "watch_not_owned");
}

}  // namespace
}  // namespace local_runtime::hand_watch
