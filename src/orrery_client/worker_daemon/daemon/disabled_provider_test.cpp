#include "orrery_client/worker_daemon/daemon/disabled_provider.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker_daemon/lifecycle/json_for_test.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::worker_daemon::daemon {
namespace {

using base::js::JsValue;


struct Written {
  std::string home;
  std::string lifecycle;
  std::string time_text;
  int wait;
};
struct Posted {
  std::string url;
  std::optional<std::string> bearer;
  std::string body;
};

// A daemon whose Worker Home is a real ".orrery-worker-t" folder; writes, posts and lines are
// recorded.
class DisabledProvider : public ::testing::Test {
protected:
  DisabledProvider() {
    temp_.write(".orrery-worker-t/config.json", "{}");
    clock_.set_wall(std::chrono::system_clock::time_point(
        std::chrono::milliseconds(1714557600000)));  // 2024-05-01T10:00:00Z
    facts_.worker_home = (temp_.path() / ".orrery-worker-t").string();
    facts_.home_env.home = temp_.path().string();
    facts_.home_env.base_dir = "/";
    facts_.cloud_base = "https://cloud.example";
    facts_.node_id = "wn_1";
    facts_.connection = &connection_;
    facts_.stored_lifecycle = [this]() { return stored_; };
    facts_.clock = &clock_;
    facts_.write_home_lifecycle = [this](std::string_view home, const JsValue& lifecycle,
                                         std::string_view time_text, int wait) {
      written_.push_back({std::string(home), base::js::stringify(lifecycle),
                          std::string(time_text), wait});
    };
    facts_.post_heartbeat = [this](std::string_view url, const std::optional<std::string>& bearer,
                                   const JsValue& body) {
      posted_.push_back({std::string(url), bearer, base::js::stringify(body)});
    };
    facts_.lines = [this](std::string_view line) { lines_.emplace_back(line); };
  }

  orrery_testing::TempDir temp_;
  orrery_testing::FakeClock clock_;
  JsValue connection_ = lifecycle::json_for_test(
      R"({"connectionId":"c1","credentialRef":{"kind":"api-key","envName":"KEY"}})");
  std::optional<JsValue> stored_;
  std::vector<Written> written_;
  std::vector<Posted> posted_;
  std::vector<std::string> lines_;
  ReportFacts facts_;
};

TEST_F(DisabledProvider, ReportsToHomeCloudAndOperator) {
  stored_ = lifecycle::json_for_test(R"({"lastReadyAt":"2024-04-01T00:00:00Z"})");
  post_disabled_lifecycle(facts_, nullptr, "", std::string("orws_x"), "offline");
  const std::string record =
      R"({"status":"disabled","connectionId":"c1","credentialRef":"VudoruDada:KEY",)"
      R"("checkedAt":"2024-05-01T10:00:00.000Z","lastReadyAt":"2024-04-01T00:00:00Z",)"
      R"("error":{"code":"provider_unavailable","message":"provider connection is not ready"}})";
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].lifecycle, record);
  EXPECT_EQ(written_[0].wait, 20);
  EXPECT_EQ(written_[0].time_text, "2024-05-01T10:00:00.000Z");
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].url, "https://cloud.example/api/worker-nodes/wn_1/heartbeat");
  EXPECT_EQ(posted_[0].bearer, std::optional<std::string>("orws_x"));
  EXPECT_EQ(posted_[0].body, R"({"status":"offline","providerLifecycle":)" + record + "}");
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "[worker] provider c1 disabled: provider connection is not ready"});
}

TEST_F(DisabledProvider, RecordAndLogText) {
  const std::string long_message(300, 'm');
  struct Case {
    std::string_view name;
    std::string_view connection;
    std::optional<std::string_view> prior;
    std::string message;
    std::string record_tail;  // the record from checkedAt on
    std::string line;
  };
  const Case cases[] = {
      {"falsy prior time replaced", "{}", R"({"checkedAt":0,"lastReadyAt":""})", "boom",
       R"("checkedAt":"2024-05-01T10:00:00.000Z","lastReadyAt":null,)"
       R"("error":{"code":"provider_unavailable","message":"boom"}})",
       "[worker] provider null disabled: boom"},
      {"prior error kept and logged", R"({"id":"c2"})",
       R"({"checkedAt":"t0","error":{"code":"x","message":"prior says"}})", "ignored",
       R"("checkedAt":"t0","lastReadyAt":null,"error":{"code":"x","message":"prior says"}})",
       "[worker] provider c2 disabled: prior says"},
      {"prior error without message logs the whole text", "{}", R"({"error":{"code":"x"}})",
       long_message,
       R"("checkedAt":"2024-05-01T10:00:00.000Z","lastReadyAt":null,"error":{"code":"x"}})",
       "[worker] provider null disabled: " + long_message},
      {"long message cut in record and line", "{}", std::nullopt, long_message,
       R"("checkedAt":"2024-05-01T10:00:00.000Z","lastReadyAt":null,)"
       R"("error":{"code":"provider_unavailable","message":")" + std::string(240, 'm') + "\"}}",
       "[worker] provider null disabled: " + std::string(240, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written_.clear();
    lines_.clear();
    connection_ = lifecycle::json_for_test(c.connection);
    std::optional<JsValue> prior;
    if (c.prior) {
      prior = lifecycle::json_for_test(*c.prior);
    }
    post_disabled_lifecycle(facts_, prior ? &*prior : nullptr, c.message, std::nullopt, "online");
    ASSERT_EQ(written_.size(), 1u);
    const std::string& record = written_[0].lifecycle;
    EXPECT_EQ(record.substr(record.find("\"checkedAt\"")), c.record_tail);
    EXPECT_EQ(lines_, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(posted_.back().bearer, std::nullopt);
}

TEST_F(DisabledProvider, PersistsObjectsIntoWorkerHomesOnly) {
  const JsValue object = lifecycle::json_for_test(R"({"status":"ready"})");
  const JsValue text("ready"), array = lifecycle::json_for_test("[1]");
  persist_home_lifecycle(facts_, &text);
  persist_home_lifecycle(facts_, &array);
  persist_home_lifecycle(facts_, nullptr);
  EXPECT_TRUE(written_.empty());
  persist_home_lifecycle(facts_, &object);
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].wait, 0);
  EXPECT_EQ(written_[0].lifecycle, R"({"status":"ready"})");

  written_.clear();
  facts_.home_env.home = "/elsewhere";
  persist_home_lifecycle(facts_, &object);
  post_disabled_lifecycle(facts_, nullptr, "x", std::nullopt, "online");
  EXPECT_TRUE(written_.empty());
  EXPECT_EQ(posted_.size(), 1u);

  // The default writer merges the record into the Home's config.json.
  facts_.home_env.home = temp_.path().string();
  facts_.write_home_lifecycle = write_worker_home_lifecycle;
  post_disabled_lifecycle(facts_, nullptr, "gone", std::nullopt, "online");
  const JsValue config = lifecycle::json_for_test(temp_.read(".orrery-worker-t/config.json"));
  const JsValue* stored = config.prop("providerLifecycle");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored->prop("status"), JsValue("disabled"));
  EXPECT_EQ(base::js::stringify(*stored->prop("error")),
            R"({"code":"provider_unavailable","message":"gone"})");

  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
  EXPECT_EQ(report_time_text(clock_), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace orrery_client::worker_daemon::daemon
