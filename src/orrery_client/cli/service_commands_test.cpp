// The commands that talk to a home's local service, driven through the real program against a
// fake service whose runtime files are written into a temporary home.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_cloud.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::cli {
namespace {

using nlohmann::json;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeRequest;
using orrery_testing::FakeResponse;
using orrery_testing::ProgramResult;

constexpr const char* kToken = "test-token";

FakeResponse ok(const json& result) {
  return FakeResponse::json(200, json{{"ok", true}, {"result", result}}.dump());
}

// A temporary home whose runtime files point at the fake service; the fake confirms ownership
// through /v1/health with `pid` (by default this test process).
class ServiceHome : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = temp_.path("home");
    std::filesystem::create_directories(home_);
    publish(static_cast<std::uint32_t>(::getpid()));
  }

  void publish(std::uint32_t pid) {
    const std::string bind = fmt::format("127.0.0.1:{}", fake_.port());
    temp_.write_file("home/var/bind", bind + "\n");
    temp_.write_file("home/var/pid", fmt::format("{}\n", pid));
    temp_.write_file(
        "home/var/service.json",
        json{{"pid", pid}, {"bind", bind}, {"token", kToken}, {"home", home_.string()}, {"exe", ""}}
            .dump());
    const std::string home = home_.string();
    fake_.handle(exact("GET", "/v1/health"), [pid, home](const FakeRequest& r) {
      return ok({{"authenticated", r.header("authorization") == std::string("Bearer ") + kToken},
                 {"pid", pid},
                 {"home", home}});
    });
  }

  ProgramResult run(std::vector<std::string> args, bool with_home = true) {
    if (with_home) {
      args.insert(args.begin(), {"--home", home_.string()});
    }
    orrery_testing::ProgramOptions options;
    options.args = std::move(args);
    options.env = temp_.env();
    options.timeout = std::chrono::seconds(20);
    return orrery_testing::run_client(options);
  }

  json body_of(const std::string& path) {
    auto requests = fake_.requests_to(path);
    EXPECT_FALSE(requests.empty()) << path;
    return requests.empty() ? json() : json::parse(requests.back().body);
  }

  orrery_testing::TempHome temp_;
  FakeCloud fake_;
  std::filesystem::path home_;
};

TEST_F(ServiceHome, StatusPrintsSortedIndentedJsonWithTheBearerToken) {
  fake_.answer(exact("GET", "/v1/status"), ok({{"b", 1}, {"a", json::array()}, {"c", {}}}));
  auto r = run({"status"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": null\n}\n");
  EXPECT_EQ(r.err, "");
  auto requests = fake_.requests_to("/v1/status");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer test-token");
}

TEST_F(ServiceHome, ClientErrorsBecomeOneErrorLine) {
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    FakeResponse answer;
    std::string err;
  };
  const Case cases[] = {
      {"coded refusal with status",
       {"pause"},
       FakeResponse::json(409, R"({"ok":false,"error":{"code":"busy","message":"try later"}})"),
       "error: busy: try later (http 409)\n"},
      {"plain text error status",
       {"pause"},
       FakeResponse::text(502, "bad gateway"),
       "error: error: bad gateway (http 502)\n"},
      {"2xx that is not ok",
       {"pause"},
       FakeResponse::json(200, R"({"ok":false,"x":1})"),
       "error: error: {\"ok\":false,\"x\":1}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer(exact("POST", "/v1/pause"), c.answer);
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ServiceHome, CommandsNeedTheHomeAndARunningService) {
  auto missing = run({"status"}, false);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: missing required --home <dir>\n");
  EXPECT_TRUE(fake_.requests().empty());

  const auto empty_home = temp_.path("other");
  for (const auto& args :
       {std::vector<std::string>{"exec", "true"}, std::vector<std::string>{"wait", "x"},
        std::vector<std::string>{"config"}, std::vector<std::string>{"ai", "list"}}) {
    std::vector<std::string> full = {"--home", empty_home.string()};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run(full, false);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: not_running: client is not running (missing bind file); start it first\n");
  }
}

TEST_F(ServiceHome, ExecFollowsOutputOnceAndPassesTheExitCodeOn) {
  fake_.answer(exact("POST", "/v1/commands"), ok({{"id", "c1"}}));
  auto polls = std::make_shared<std::atomic<int>>(0);
  fake_.handle(exact("GET", "/v1/commands/c1"), [polls](const FakeRequest&) {
    const int n = (*polls)++;
    if (n == 0) {
      return ok({{"state", "running"}, {"stdout", "a"}, {"stderr", ""}});
    }
    if (n == 1) {
      return ok({{"state", "running"}, {"stdout", "ab"}, {"stderr", "e"}});
    }
    return ok({{"state", "exited"}, {"exit_code", 3}, {"stdout", "ab\nc"}, {"stderr", "e"}});
  });
  auto r = run({"exec", "--cwd", "/tmp", "sh", "-c", "x"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "ab\nc");
  EXPECT_EQ(r.err, "e");
  EXPECT_EQ(body_of("/v1/commands"), (json{{"argv", {"sh", "-c", "x"}}, {"cwd", "/tmp"}}));
}

// A record turns to base64 once the output stops being UTF-8; the offsets count the decoded
// bytes, so nothing already printed is printed again.
TEST_F(ServiceHome, ExecDecodesBase64RecordsAndCountsDecodedBytes) {
  fake_.answer(exact("POST", "/v1/commands"), ok({{"id", "c1"}}));
  auto polls = std::make_shared<std::atomic<int>>(0);
  fake_.handle(exact("GET", "/v1/commands/c1"), [polls](const FakeRequest&) {
    const int n = (*polls)++;
    if (n == 0) {
      return ok({{"state", "running"}, {"stdout", "ok\n"}, {"stderr", ""}, {"encoding", "utf8"}});
    }
    // "ok\n\xFF" and "\xFE"
    return ok({{"state", "exited"},
               {"exit_code", 0},
               {"stdout", "b2sK/w=="},
               {"stderr", "/g=="},
               {"encoding", "base64"}});
  });
  auto r = run({"exec", "sh"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n\xff");
  EXPECT_EQ(r.err, "\xfe");

  fake_.answer(exact("POST", "/v1/commands/c2/wait"),
               ok({{"state", "exited"},
                   {"exit_code", 0},
                   {"stdout", "YWL/Y2QK"},
                   {"stderr", ""},
                   {"encoding", "base64"}}));
  auto waited = run({"wait", "c2"});
  EXPECT_EQ(waited.exit_code, 0) << waited.err;
  EXPECT_EQ(waited.out, "ab\xff" "cd\n");
}

TEST_F(ServiceHome, ExecDetachPrintsTheIdAndSendsNullCwd) {
  fake_.answer(exact("POST", "/v1/commands"), ok({{"id", "c9"}}));
  auto r = run({"exec", "--detach", "--", "ls", "-la"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "c9\n");
  EXPECT_EQ(body_of("/v1/commands"), (json{{"argv", {"ls", "-la"}}, {"cwd", nullptr}}));
}

TEST_F(ServiceHome, WaitAndCancelExitByTheRecordState) {
  struct Case {
    std::string_view name;
    std::string verb;
    json record;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exited",
       "wait",
       {{"state", "exited"}, {"exit_code", 4}, {"stdout", "o"}, {"stderr", "e"}},
       4,
       "o",
       "e"},
      {"exit code too large", "wait", {{"state", "exited"}, {"exit_code", 300}}, 1, "", ""},
      {"negative exit code", "wait", {{"state", "exited"}, {"exit_code", -2}}, 1, "", ""},
      {"canceled", "wait", {{"state", "canceled"}}, 143, "", "canceled\n"},
      {"still running",
       "wait",
       {{"state", "running"}},
       1,
       "",
       "error: unexpected command state Some(\"running\")\n"},
      {"no state", "wait", json::object(), 1, "", "error: unexpected command state None\n"},
      {"cancel prints the record",
       "cancel",
       {{"state", "canceled"}, {"id", "c1"}},
       143,
       "{\n  \"id\": \"c1\",\n  \"state\": \"canceled\"\n}\n",
       "canceled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer(exact("POST", "/v1/commands/c1/" + c.verb), ok(c.record));
    auto r = run({c.verb, "c1"});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ServiceHome, AiRunSendsTrimmedOptionalsAndFollowsTheRun) {
  fake_.answer(exact("POST", "/v1/ai/runs"), ok({{"id", "r1"}}));
  fake_.answer(exact("GET", "/v1/ai/runs/r1"), ok({{"state", "completed"}, {"output", "done"}}));
  auto r = run({"ai", "run", "--connection", "c", "--prompt", " p ", "--model", "  m  ",
                "--workspace", "   ", "--lease", "l"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(body_of("/v1/ai/runs"), (json{{"prompt", " p "},
                                          {"connection_id", "c"},
                                          {"allow_commands", false},
                                          {"read_only", false},
                                          {"model", "m"},
                                          {"lease_id", "l"}}));
}

TEST_F(ServiceHome, AiRunEndStates) {
  struct Case {
    std::string_view name;
    json run;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"completed without output",
       {{"state", "completed"}},
       0,
       "{\n  \"state\": \"completed\"\n}\n",
       ""},
      {"canceled", {{"state", "canceled"}}, 143, "", "canceled\n"},
      {"failed", {{"state", "failed"}}, 1, "{\n  \"state\": \"failed\"\n}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer(exact("GET", "/v1/ai/runs/r2"), ok(c.run));
    auto r = run({"ai", "get", "r2"});
    EXPECT_EQ(r.exit_code, 0);  // get prints whatever state the run is in
    fake_.answer(exact("POST", "/v1/ai/tasks/r2/continue"), ok({{"id", "r2"}}));
    auto followed = run({"ai", "continue", "r2", "--prompt", "go"});
    EXPECT_EQ(followed.exit_code, c.code);
    EXPECT_EQ(followed.out, c.out);
    EXPECT_EQ(followed.err, c.err);
  }
}

TEST_F(ServiceHome, AiContinueFallsBackToTheRunAndPrefersTheExecutionId) {
  fake_.answer(exact("POST", "/v1/ai/tasks/x/continue"),
               FakeResponse::json(404, R"({"error":{"code":"task_not_found","message":"no"}})"));
  fake_.answer(exact("POST", "/v1/ai/runs/x/continue"), ok({{"id", "x"}, {"execution_id", "e7"}}));
  auto r = run({"ai", "continue", "x", "--prompt", "more", "--submit-key", " k ", "--detach"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "e7\n");
  EXPECT_EQ(body_of("/v1/ai/tasks/x/continue"), (json{{"prompt", "more"}, {"submit_key", "k"}}));
  EXPECT_EQ(body_of("/v1/ai/runs/x/continue"), (json{{"prompt", "more"}}));
}

TEST_F(ServiceHome, FsReadEndsWithOneNewlineAndWriteChecksLocallyFirst) {
  struct Case {
    std::string content;
    std::string out;
  };
  for (const Case& c : {Case{"a\n", "a\n"}, Case{"a", "a\n"}, Case{"", "\n"}}) {
    fake_.answer(exact("POST", "/v1/fs/read"), ok({{"content", c.content}}));
    auto r = run({"fs", "read", "f"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
  }
  fake_.answer(exact("POST", "/v1/fs/list"), ok(json::array()));
  EXPECT_EQ(run({"fs", "list"}).out, "[]\n");
  EXPECT_EQ(body_of("/v1/fs/list"), (json{{"path", "."}}));

  const std::size_t before = fake_.requests().size();
  auto both = run({"fs", "write", "p", "--content", "x", "--file", "y"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err, "error: provide exactly one of --content or --file\n");
  auto missing = run({"fs", "write", "p", "--file", temp_.path("nope").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("error: read " + temp_.path("nope").string() + ": "));
  EXPECT_EQ(fake_.requests().size(), before);

  fake_.answer(exact("POST", "/v1/fs/write"), ok({{"written", true}}));
  EXPECT_EQ(run({"fs", "write", "p", "--content", ""}).exit_code, 0);
  EXPECT_EQ(body_of("/v1/fs/write"), (json{{"path", "p"}, {"content", ""}}));
}

TEST_F(ServiceHome, ConfigSetSendsThePatchAndHidesSecrets) {
  fake_.answer(exact("PUT", "/v1/config"), ok({{"ai", {{"API_KEY", "k"}, {"token_ref", "env:T"}}},
                                               {"list", {{{"token", "t"}, {"n", 1}}}}}));
  auto r = run({"config", "set", "--workspaces", "/a,/b", "--workspaces", "/c", "--listen",
                "127.0.0.1:9", "--ai", R"({"x":1})"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), (json{{"ai", {{"token_ref", "env:T"}}}, {"list", {{{"n", 1}}}}}));
  EXPECT_EQ(
      body_of("/v1/config"),
      (json{{"workspaces", {"/a", "/b", "/c"}}, {"listen", "127.0.0.1:9"}, {"ai", {{"x", 1}}}}));

  const std::size_t before = fake_.requests().size();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case refusals[] = {
      {{"config", "set"},
       "error: provide --workspace, --listen, --workspaces, --ai/--ai-file and/or "
       "--cloud/--cloud-file\n"},
      {{"config", "set", "--ai", "{}", "--ai-file", "f"},
       "error: provide exactly one of --ai or --ai-file\n"},
      {{"config", "set", "--cloud", "{}", "--cloud-file", "f"},
       "error: provide exactly one of --cloud or --cloud-file\n"},
      {{"config", "set", "--cloud", "[]"}, "error: config: cloud must be an object\n"},
  };
  for (const Case& c : refusals) {
    auto refused = run(c.args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, c.err);
  }
  const auto bad_ai = temp_.write_file("ai.json", "{");
  const auto bad_cloud = temp_.write_file("cloud.json", "[1,");
  // The parser's complaint is put in the program's own words, without library internals.
  auto ai_file = run({"config", "set", "--ai-file", bad_ai.string()});
  EXPECT_EQ(ai_file.err, "error: invalid AI JSON " + bad_ai.string() +
                             ": the text ends before the JSON value is complete\n");
  auto cloud_file = run({"config", "set", "--cloud-file", bad_cloud.string()});
  EXPECT_EQ(cloud_file.err, "error: invalid cloud JSON " + bad_cloud.string() +
                                ": the text ends before the JSON value is complete\n");
  auto bad_ai_text = run({"config", "set", "--ai", "{x}"});
  EXPECT_EQ(bad_ai_text.err, "error: invalid --ai JSON: unexpected 'x' at line 1, column 2\n");
  auto no_file = run({"config", "set", "--ai-file", temp_.path("none").string()});
  EXPECT_EQ(no_file.err,
            "error: read " + temp_.path("none").string() + ": No such file or directory\n");
  auto bad_json = run({"config", "set", "--cloud", "{"});
  EXPECT_EQ(bad_json.err,
            "error: invalid --cloud: the text ends before the JSON value is complete\n");
  EXPECT_EQ(fake_.requests().size(), before);
}

TEST_F(ServiceHome, OrreryCommandsValidateBeforeSendingAndRedactAnswers) {
  const std::size_t before = fake_.requests().size();
  auto wire = run({"orrery", "configure", "--base-url", "b", "--tenant-id", "t", "--token-ref",
                   "env:T", "--device-name", "d", "--wire", "orrery_0_99"});
  EXPECT_EQ(wire.exit_code, 1);
  EXPECT_EQ(wire.err,
            "error: config: unsupported cloud wire orrery_0_99; expected orrery_0_100_66\n");
  auto both = run({"orrery", "files", "--lease-id", "l", "--tool", "read_file", "--path", "p",
                   "--content", "c", "--file", "f"});
  EXPECT_EQ(both.err, "error: provide at most one of --content or --file\n");
  auto tool = run({"orrery", "files", "--lease-id", "l", "--tool", "exec", "--path", "p"});
  EXPECT_EQ(tool.err,
            "error: unsupported_tool: tool \"exec\" is not a this-stage file tool; only "
            "list_dir/read_file/write_file (not exec, not local fallback)\n");
  EXPECT_EQ(fake_.requests().size(), before + 1);  // the health probe of the connection

  fake_.answer(exact("PUT", "/v1/config"), ok({{"cloud", {{"token_ref", "env:T"}}}}));
  auto saved = run({"orrery", "configure", "--base-url", " b ", "--tenant-id", "t", "--token-ref",
                    "env:T", "--device-name", "d", "--wire", " orrery_0_100_66 "});
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.err, "保存连接配置只写入凭据引用，不等于已连接或已登记。\n");
  EXPECT_EQ(body_of("/v1/config"), (json{{"cloud",
                                          {{"wire", "orrery_0_100_66"},
                                           {"base_url", "b"},
                                           {"tenant_id", "t"},
                                           {"token_ref", "env:T"},
                                           {"device_name", "d"}}}}));

  fake_.answer(
      exact("POST", "/v1/orrery/files"),
      ok({{"call_id", "k"}, {"result", {{"Authorization", "x"}, {"n", 1}}}, {"extra", 2}}));
  auto files = run({"orrery", "files", "--lease-id", "l", "--tool", "read_file", "--path", "p"});
  EXPECT_EQ(files.exit_code, 0) << files.err;
  EXPECT_EQ(json::parse(files.out), (json{{"call_id", "k"},
                                          {"error", nullptr},
                                          {"hand_device_id", nullptr},
                                          {"lease_id", nullptr},
                                          {"receipt", nullptr},
                                          {"result", {{"n", 1}}},
                                          {"tool", nullptr}}));

  fake_.answer(exact("POST", "/v1/orrery/leases"), ok({{"lease", {{"id", "L"}}}}));
  auto lease = run({"orrery", "lease", "create", "--hand-device-id", "d", "--workspace-root", "/w",
                    "--capabilities", "read"});
  EXPECT_EQ(lease.exit_code, 0) << lease.err;
  EXPECT_TRUE(lease.err.starts_with("许可密钥已由后台保存为引用")) << lease.err;
}

TEST_F(ServiceHome, OrreryStatusRegisterAndAdmit) {
  fake_.answer(
      exact("GET", "/v1/orrery/status"),
      ok({{"configured", true}, {"connection", {{"state", "connected"}}}, {"token", "hidden"}}));
  auto status = run({"orrery", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(json::parse(status.out),
            (json{{"configured", true}, {"connection", {{"state", "connected"}}}}));

  fake_.answer(exact("POST", "/v1/orrery/register"),
               FakeResponse::json(502, R"({"error":{"code":"cloud_down","message":"later"}})"));
  auto registered = run({"orrery", "register"});
  EXPECT_EQ(registered.exit_code, 1);
  EXPECT_EQ(registered.err, "error: cloud_down: later (http 502)\n");
  EXPECT_EQ(body_of("/v1/orrery/register"), json::object());

  const std::size_t before = fake_.requests_to("/v1/orrery/leases/admit").size();
  auto raw = run({"orrery", "lease", "admit", "--role", "hand", "--lease-id", "L", "--secret-ref",
                  std::string(64, 'f'), "--workspace-root", "/w", "--capabilities", "read"});
  EXPECT_EQ(raw.exit_code, 1);
  EXPECT_EQ(raw.err,
            "error: config: admit requires secret_ref (a saved reference), not the lease secret "
            "itself\n");
  EXPECT_EQ(fake_.requests_to("/v1/orrery/leases/admit").size(), before);

  fake_.answer(exact("POST", "/v1/orrery/leases/admit"), ok({{"admitted", true}}));
  auto admitted =
      run({"orrery", "lease", "admit", "--role", "hand", "--lease-id", " L ", "--secret-ref",
           "env:S", "--workspace-root", "/w", "--capabilities", "read, write"});
  EXPECT_EQ(admitted.exit_code, 0) << admitted.err;
  EXPECT_EQ(body_of("/v1/orrery/leases/admit"), (json{{"role", "hand"},
                                                      {"lease_id", "L"},
                                                      {"secret_ref", "env:S"},
                                                      {"workspace_root", "/w"},
                                                      {"capabilities", {"read", "write"}}}));
}

TEST_F(ServiceHome, DagCommandsReadTheFileAndExitByTheRunOutcome) {
  auto missing = run({"dag-projection", temp_.path("none.json").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("error: dag_projection: " + temp_.path("none.json").string()))
      << missing.err;
  const auto broken = temp_.write_file("broken.json", "{\"dag\": tru}");
  auto unparsed = run({"dag-bundle", broken.string()});
  EXPECT_EQ(unparsed.exit_code, 1);
  EXPECT_EQ(unparsed.err, "error: dag_bundle: " + broken.string() +
                              ": unexpected '}' at line 1, column 12\n");

  const auto file = temp_.write_file("p.json", R"({"dag":1})");
  struct Case {
    std::string_view name;
    std::vector<std::string> args;
    std::string route;
    json result;
    int code;
  };
  const Case cases[] = {
      {"check only", {"dag-projection", file.string()}, "/v1/dag-projections/check", {{"x", 1}}, 0},
      {"run succeeded",
       {"dag-projection", file.string(), "--run"},
       "/v1/dag-projections/run",
       {{"started", true}, {"succeeded", true}},
       0},
      {"run failed",
       {"dag-projection", file.string(), "--orrery-run", "R"},
       "/v1/dag-projections/run",
       {{"started", true}, {"succeeded", false}},
       2},
      {"run not started",
       {"dag-projection", file.string(), "--run"},
       "/v1/dag-projections/run",
       {{"started", false}},
       2},
      {"bundle with plan succeeded",
       {"dag-bundle", file.string(), "--plan", file.string()},
       "/v1/dag-bundles/run",
       {{"succeeded", true}},
       0},
      {"bundle with plan missing outcome",
       {"dag-bundle", file.string(), "--plan", file.string()},
       "/v1/dag-bundles/run",
       json::object(),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answer(exact("POST", c.route), ok(c.result));
    auto r = run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(json::parse(r.out), c.result);
  }
  EXPECT_EQ(body_of("/v1/dag-bundles/run"),
            (json{{"bundle", {{"dag", 1}}}, {"plan", {{"dag", 1}}}, {"orreryRunId", nullptr}}));
}

}  // namespace
}  // namespace orrery_client::cli
