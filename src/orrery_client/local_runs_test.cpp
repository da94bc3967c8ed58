#include "orrery_client/local_runs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_client::local_runs {
namespace {

using nlohmann::json;

TEST(LocalRunLog, BeginNamesRunsAndKeepsTheNewestFifty) {
  LocalRunLog log;
  const std::string first = log.begin(json{{"title", ""}, {"name", "n"}}, 1700);
  const std::string second = log.begin(json{{"flowRef", "ref"}, {"origin", "cloud"}}, 1700);
  EXPECT_EQ(first, "run_local_1700_1");
  EXPECT_EQ(second, "run_local_1700_2");
  EXPECT_EQ(log.get(first)->at("title"), "");
  EXPECT_EQ(log.get(second)->at("title"), "ref");
  EXPECT_EQ(log.get(second)->at("origin"), "cloud");
  EXPECT_EQ(log.get(first)->at("origin"), "local");

  LocalRunLog copy = log;  // copies share the log
  for (int i = 0; i < 49; ++i) {
    copy.begin(json::object(), 1800);
  }
  EXPECT_FALSE(log.get(first).has_value());
  ASSERT_TRUE(log.get(second).has_value());
  EXPECT_EQ(log.list().size(), 50u);
  EXPECT_EQ(log.list().front()["id"], "run_local_1800_51");
  log.finish(first, RunOutcome::failed("x", "y"), 1900);
  EXPECT_FALSE(log.get(first).has_value());
}

TEST(LocalRunLog, NodesMoveThroughProgressAndFinish) {
  LocalRunLog log;
  const std::string id = log.begin(json{{"order", {"a", 3, "b"}}}, 10);
  EXPECT_EQ(log.get(id)->at("nodes"),
            json::parse(R"([{"node":"a","state":"pending"},{"node":"b","state":"pending"}])"));

  log.progress(id, json::parse(R"([{"node":"a","state":"waiting"}])"), 11);
  EXPECT_EQ(log.get(id)->at("state"), "waiting");
  log.progress(id, json::parse(R"([{"node":"a","state":"done"},{"node":"b","state":"run"}])"), 12);
  EXPECT_EQ(log.get(id)->at("state"), "waiting");

  log.finish(id,
             RunOutcome::answered(json::parse(
                 R"({"succeeded":true,"nodes":[{"node":"b","state":"ok"},{"node":"c","x":1}]})")),
             13);
  const json done = *log.get(id);
  EXPECT_EQ(done["state"], "succeeded");
  EXPECT_EQ(done["finishedUnixMs"], 13);
  EXPECT_EQ(done["nodes"], json::parse(R"([{"node":"a","state":"done"},{"node":"b","state":"ok"},
                                            {"node":"c","x":1}])"));

  struct Case {
    std::string_view name;
    RunOutcome outcome;
    std::string_view state;
  };
  const Case cases[] = {
      {"no succeeded member", RunOutcome::answered(json::object()), "failed"},
      {"not started", RunOutcome::answered(json{{"started", false}, {"check", 1}}), "not_started"},
      {"error", RunOutcome::failed("boom", "it broke"), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string run = log.begin(json{{"order", {"a"}}}, 20);
    log.finish(run, c.outcome, 21);
    const json record = *log.get(run);
    EXPECT_EQ(record["state"], c.state);
    EXPECT_EQ(record["nodes"].size(), 1u);
  }
  const json not_started = log.list()[1];
  EXPECT_EQ(not_started["check"], 1);
  EXPECT_TRUE(not_started["unsupported"].is_null());
  EXPECT_EQ(log.list()[0]["error"], json::parse(R"({"code":"boom","message":"it broke"})"));
}

TEST(RunsBody, MergesTasksAndReadsTheSyncState) {
  const std::vector<json> local = {json{{"id", "run_local_5_1"}, {"updatedUnixMs", 5}}};
  const std::vector<json> tasks = {
      json{{"task_id", "t1"},
           {"goal", "g"},
           {"updated_unix_ms", 5},
           {"latest_execution", {{"state", ""}}}},
      json{{"task_id", "t2"}, {"updated_unix_ms", 9}, {"latest_execution", {{"state", "done"}}}},
  };
  const json body = runs_body(local, tasks, json{{"connection", {{"state", "connected"}}}});
  EXPECT_EQ(body["schema"], "orrery.local-runs.v1");
  ASSERT_EQ(body["runs"].size(), 3u);
  EXPECT_EQ(body["runs"][0]["id"], "t2");
  EXPECT_EQ(body["runs"][1]["id"], "run_local_5_1");
  EXPECT_EQ(body["runs"][2]["state"], "queued");
  EXPECT_EQ(body["runs"][2]["kind"], "ai-task");
  EXPECT_EQ(body["sync"], json::parse(R"({"connection":"connected","lastError":null,
                                          "pending":null,"state":"synced"})"));

  struct Case {
    json status;
    std::string_view state;
    std::string_view connection;
  };
  const Case cases[] = {
      {nullptr, "not_configured", ""},
      {json{{"connection", {{"state", "connecting"}}}}, "not_connected", "connecting"},
      {json{{"connection", {{"state", "not_configured"}}}}, "not_configured", "not_configured"},
      {json{{"connection", {{"state", ""}}}}, "not_configured", ""},
  };
  for (const auto& c : cases) {
    const json sync = runs_body({}, {}, c.status)["sync"];
    EXPECT_EQ(sync["state"], c.state);
    EXPECT_EQ(sync["connection"], c.connection);
  }
  EXPECT_EQ(runs_body({}, {}, nullptr)["runs"], json::array());
}

}  // namespace
}  // namespace orrery_client::local_runs
