#include "local_runtime/runtime/release.hpp"

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/runtime.hpp"
#include "local_runtime/runtime/fixture_for_test.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_runtime::runtime {
namespace {

using namespace std::chrono_literals;
using orrery_protocol::hand::binding_command_owner;
using Release = test::RuntimeFixture;
namespace asio = boost::asio;

std::vector<std::string> release_sh(std::string script) {
  return {"/bin/sh", "-c", std::move(script)};
}

// A subscription whose reader confirms as soon as it is told to stop.
std::shared_ptr<hand_http::sse::Subscription> confirming_sse(std::string owner) {
  auto sub = std::make_shared<hand_http::sse::Subscription>();
  sub->owner = std::move(owner);
  (void)sub->cancel->subscribe([released = sub->released] { released->confirm(); });
  return sub;
}

std::shared_ptr<hand_http::websocket::Connection> silent_ws(std::string owner) {
  auto c = std::make_shared<hand_http::websocket::Connection>();
  c->owner = std::move(owner);
  return c;
}

std::shared_ptr<hand_browser::BrowserSession> browser(std::string id, std::string owner, bool ok) {
  auto s = std::make_shared<hand_browser::BrowserSession>();
  s->id = std::move(id);
  s->owner = std::move(owner);
  s->stop = [ok]() -> asio::awaitable<std::expected<void, hand_files::HandFileError>> {
    if (!ok) {
      co_return std::unexpected(hand_files::HandFileError{"browser_stop_failed", "boom"});
    }
    co_return std::expected<void, hand_files::HandFileError>();
  };
  return s;
}

// Whether `pid` is a live process (a zombie awaiting its reaper counts as gone).
bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return false;
  }
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(Release, EmptyRuntimeReleasesAtOnceWithoutLines) {
  std::vector<std::string> lines;
  runtime_->set_line_sink_for_test([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(run(runtime_->cancel_hand_binding("L1")).has_value());
  run(runtime_->cancel_running());
  EXPECT_TRUE(run(release_runtime(runtime_)).empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(Release, BindingStopsItsCommandsWithTheirWholeProcessGroups) {
  const std::string r7 = binding_command_owner("L1", "R7");
  const std::string other_lease = binding_command_owner("L10", "R1");
  // Each command leaves a grandchild in its group, so only a group-wide stop ends it.
  const std::string script = "sleep 60 & echo $!; wait";
  auto a = runtime_->start_hand_command(release_sh(script), std::nullopt, r7);
  auto b = runtime_->start_hand_command(release_sh(script), std::nullopt, "L1");
  auto c = runtime_->start_hand_command(release_sh(script), std::nullopt, other_lease);
  auto d = runtime_->start_hand_command(release_sh(script), std::nullopt, "L2");
  ASSERT_TRUE(a && b && c && d);
  auto grandchild = run(runtime_->wait_command_output(a->id, r7, 0, 0, 100, 5000ms));
  ASSERT_TRUE(grandchild.has_value());
  const pid_t sleeper = std::stoi(grandchild->stdout_text);
  runtime_->sse().insert("s1", confirming_sse(r7));
  runtime_->sse().insert("s2", confirming_sse("L2"));

  auto released = run(runtime_->cancel_hand_binding("L1"));
  ASSERT_TRUE(released.has_value()) << released.error().message;
  EXPECT_EQ(runtime_->sse().size(), 1u);
  for (const auto& [id, owner, alive] :
       {std::tuple{a->id, r7, false}, std::tuple{b->id, std::string("L1"), false},
        std::tuple{c->id, other_lease, true}, std::tuple{d->id, std::string("L2"), true}}) {
    SCOPED_TRACE(owner);
    EXPECT_EQ(runtime_->owned_process_group_alive(id).value(), alive);
    EXPECT_EQ(runtime_->command(id)->state == "running", alive);
  }
  EXPECT_FALSE(process_alive(sleeper));  // the grandchild went with its group
  // Records stay listed after the stop.
  EXPECT_EQ(runtime_->list_commands().size(), 4u);
  ASSERT_TRUE(run(runtime_->stop_all_hand_commands()).has_value());
  EXPECT_FALSE(runtime_->owned_process_group_alive(c->id).value());
  EXPECT_FALSE(runtime_->owned_process_group_alive(d->id).value());
}

TEST_F(Release, BindingReportsEveryFailedFamilyInOrder) {
  // MCP: facts carrying a cleanup error; a second entry is not waited for.
  auto mcp = std::make_shared<hand_mcp::Entry>();
  mcp->owner = "L1";
  mcp->server = "a";
  mcp->facts = config::JsonValue(nlohmann::json{{"cleanup_error", "kill failed"}});
  runtime_->mcp().insert(mcp);
  // LSP: the monitor ends without confirming.
  auto lsp = std::make_shared<hand_lsp::Entry>();
  lsp->owner = binding_command_owner("L1", "R2");
  lsp->server = "rust";
  lsp->monitor = std::make_shared<ReleaseSignal>();
  lsp->monitor->drop();
  runtime_->lsp().insert(lsp);
  // WebSockets: two connections that never confirm.
  runtime_->websockets().insert("w1", silent_ws("L1"));
  runtime_->websockets().insert("w2", silent_ws("L1"));
  runtime_->websockets().insert("w3", silent_ws("L2"));
  // SSE: one that confirms.
  runtime_->sse().insert("s1", confirming_sse("L1"));
  // Browsers: the first close fails, the second stays.
  runtime_->browser().insert(browser("b1", "L1", false));
  // Desktop: the native thread is gone.
  auto sender = std::make_shared<hand_desktop::DesktopSender>();
  sender->owner = "L1";
  sender->release = []() -> asio::awaitable<bool> { co_return false; };
  runtime_->desktop().insert("d1", sender);

  const auto t0 = std::chrono::steady_clock::now();
  auto released = run(runtime_->cancel_hand_binding("L1"));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(released.has_value());
  EXPECT_EQ(released.error().code_text(), "stop_unconfirmed");
  EXPECT_EQ(released.error().message,
            R"(mcp_release_failed: {"cleanup_error":"kill failed"}; )"
            "lsp_cleanup_failed: LSP monitor ended without release confirmation; "
            "websocket_release_failed: websocket_release_failed: socket release not confirmed "
            "within 3s; websocket_release_failed: socket release not confirmed within 3s; "
            "browser_stop_failed: boom; "
            "desktop_executor_stopped: native desktop thread stopped; no action was replayed");
  EXPECT_GE(took, 6s);  // both connections waited their 3 s, one after the other
  EXPECT_LT(took, 12s);
  EXPECT_EQ(runtime_->mcp().size(), 0u);
  EXPECT_EQ(runtime_->lsp().size(), 0u);
  EXPECT_EQ(runtime_->websockets().size(), 1u);  // the other binding's connection
  EXPECT_EQ(runtime_->sse().size(), 0u);
  EXPECT_EQ(runtime_->desktop().size(), 0u);
}

TEST_F(Release, CancelRunningReportsFamiliesAndCancelsEveryCommand) {
  std::vector<std::string> lines;
  runtime_->set_line_sink_for_test([&](std::string_view l) { lines.emplace_back(l); });
  auto mcp = std::make_shared<hand_mcp::Entry>();
  mcp->owner = "x";
  mcp->server = "a";
  mcp->monitor = std::make_shared<ReleaseSignal>();
  mcp->monitor->drop();
  runtime_->mcp().insert(mcp);
  runtime_->websockets().insert("w", silent_ws("anyone"));
  runtime_->sse().insert("s", confirming_sse("someone"));
  runtime_->browser().insert(browser("b", "x", true));
  auto client = runtime_->start_command(release_sh("sleep 60"), std::nullopt);
  auto hand = runtime_->start_hand_command(release_sh("sleep 60"), std::nullopt, "o");
  ASSERT_TRUE(client && hand);

  // The Dezi command stop leaves client commands alone.
  ASSERT_TRUE(run(runtime_->stop_all_hand_commands()).has_value());
  EXPECT_EQ(runtime_->command(client->id)->state, "running");

  run(runtime_->cancel_running());
  const std::vector<std::string> expected = {
      "Dezi MCP cleanup failed: mcp_release_failed: MCP resource monitor ended without release "
      "confirmation",
      "Dezi WebSocket cleanup failed: websocket_release_failed: websocket_release_failed: socket "
      "release not confirmed within 3s"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(runtime_->command(client->id)->state, "canceled");
  EXPECT_EQ(runtime_->sse().size(), 0u);
  EXPECT_EQ(runtime_->websockets().size(), 0u);
  EXPECT_EQ(runtime_->browser().size(), 1u);  // only the per-runtime release closes browsers
  EXPECT_TRUE(runtime_->is_accepting());
}

TEST_F(Release, InFlightCallsAreOnlySignalled) {
  auto mine = std::make_shared<CancelSignal>();
  auto other = std::make_shared<CancelSignal>();
  auto a = runtime_->io_calls().track(binding_command_owner("L1", "R1"), mine);
  auto b = runtime_->io_calls().track(binding_command_owner("L10", "R1"), other);
  ASSERT_TRUE(run(runtime_->cancel_hand_binding("L1")).has_value());
  EXPECT_TRUE(mine->raised());
  EXPECT_FALSE(other->raised());
  EXPECT_EQ(runtime_->io_calls().size(), 2u);  // calls leave the registry when they end
}

TEST_F(Release, EmptyBindingTakesEveryHandleButOnlyUnownedRuns) {
  runtime_->sse().insert("s1", confirming_sse("anyone"));
  runtime_->browser().insert(browser("b1", "", true));
  runtime_->browser().insert(browser("b2", "L1", true));
  runtime_->browser().insert(browser("b3", binding_command_owner("", "R"), true));
  ASSERT_TRUE(run(runtime_->cancel_hand_binding("")).has_value());
  EXPECT_EQ(runtime_->sse().size(), 0u);
  EXPECT_EQ(runtime_->browser().size(), 1u);  // only L1's session stays
}

TEST_F(Release, PerRuntimeReleaseListsFailedStepsAndGoesOn) {
  runtime_->browser().insert(browser("a-first", "x", false));
  runtime_->browser().insert(browser("b-second", "y", true));
  auto hand = runtime_->start_hand_command(release_sh("sleep 60"), std::nullopt, "o");
  ASSERT_TRUE(hand.has_value());
  auto failures = run(release_runtime(runtime_));
  const std::vector<std::string> expected = {"browser_stop_failed: boom"};
  EXPECT_EQ(failures, expected);
  EXPECT_EQ(runtime_->browser().size(), 1u);
  EXPECT_FALSE(runtime_->owned_process_group_alive(hand->id).value());
}

}  // namespace
}  // namespace local_runtime::runtime
