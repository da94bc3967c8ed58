#include "orrery_client/worker/relay_mcp/in_process.hpp"

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/js/json.hpp"
#include "orrery_protocol/hand/tools.hpp"
#include "testing/async_run.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::worker::relay_mcp::in_process {
namespace {

namespace js = base::js;
namespace hand = orrery_protocol::hand;

base::js::JsValue parse(std::string_view text) {
  auto v = js::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : base::js::JsValue();
}

std::string text_of(const base::js::JsValue& v) {
  return js::stringify(v);
}

constexpr std::string_view kContext =
    R"({"schema":"orrery.vuzed-avov-worker-context.v1","localStateRoot":"/srv/state",)"
    R"("leaseId":"bhl_1","epoch":3,"capabilities":["write"],"instructionId":"ins_7"})";
constexpr std::string_view kLease =
    R"({"leaseId":"bhl_1","secret":"s3cret","role":"brain","status":"active","epoch":3})";
constexpr std::string_view kDefaultTools[] = {"list_dir",     "read_file",    "exec",
                                              "stat_path",    "external_mcp", "read_image",
                                              "browser_read", "replace_text", "search_files"};

// The relay services of one test: a scripted Dezi behind the transport, a lease store holding
// one record and an instruction scope gate that records what it saw.
class FakeServices : public RelayServices {
public:
  std::vector<std::string> catalog{std::begin(kDefaultTools), std::end(kDefaultTools)};
  std::optional<base::js::JsValue> catalog_answer;  // replaces the catalog built from `catalog`
  std::deque<std::expected<base::js::JsValue, Failure>> answers;  // tool call answers, in order
  std::optional<base::js::JsValue> lease = parse(kLease);
  std::vector<Prepared> sent;  // tool calls, catalog queries left out
  int catalog_queries = 0;
  std::optional<Failure> scope_args_refusal;
  std::vector<std::string> scope_args_seen;  // "scope|tool|args|root|lease scope"
  std::vector<std::string> scope_results_seen;
  std::function<void()> on_send;

  boost::asio::awaitable<std::expected<base::js::JsValue, Failure>> send(Server&,
                                                                         Prepared& call) override {
    if (call.args.prop(hand::kCatalogQueryKey) != nullptr) {
      ++catalog_queries;
      EXPECT_EQ(call.tool, "list_dir");
      co_return catalog_answer ? *catalog_answer : catalog_value();
    }
    EXPECT_TRUE(call.prev.released());
    EXPECT_FALSE(call.own.released());
    sent.push_back(call);
    if (on_send) {
      on_send();
    }
    if (answers.empty()) {
      co_return base::js::JsValue(base::js::JsObject{});
    }
    auto answer = std::move(answers.front());
    answers.pop_front();
    co_return answer;
  }
  std::expected<std::optional<base::js::JsValue>, Failure> load_local_lease(
      const base::js::JsValue* id) override {
    EXPECT_TRUE(id != nullptr && *id == base::js::JsValue("bhl_1"));
    return lease;
  }
  std::expected<base::js::JsValue, Failure> scope_tool_args(
      const base::js::JsValue& scope,
      std::string_view tool,
      base::js::JsValue args,
      const base::js::JsValue* root,
      const base::js::JsValue& lease_scope) override {
    scope_args_seen.push_back(fmt::format("{}|{}|{}|{}|{}", text_of(scope), tool, text_of(args),
                                          root ? text_of(*root) : "-", text_of(lease_scope)));
    if (scope_args_refusal) {
      return std::unexpected(*scope_args_refusal);
    }
    args.get_if<base::js::JsObject>()->set("scoped", true);
    return args;
  }
  std::expected<base::js::JsValue, Failure> scope_tool_result(const base::js::JsValue&,
                                                              std::string_view tool,
                                                              const Prepared& call,
                                                              base::js::JsValue answer) override {
    scope_results_seen.push_back(
        fmt::format("{}|{}|{}", tool, text_of(call.args), text_of(answer)));
    answer.get_if<base::js::JsObject>()->set("filtered", true);
    return answer;
  }
  std::expected<base::js::JsValue, Failure> call_tool_result(
      std::string_view tool, const base::js::JsValue& answer) override {
    base::js::JsObject out;
    out.set("tool", tool);
    out.set("structuredContent", answer);
    return base::js::JsValue(std::move(out));
  }

private:
  base::js::JsValue catalog_value() const {
    hand::Catalog c;
    for (const std::string& name : catalog) {
      hand::ToolDefinition t;
      t.name = name;
      *t.input_schema = nlohmann::json::object();
      c.tools.push_back(std::move(t));
    }
    return parse(hand::to_json_text(c));
  }
};

// One relay runtime directory with its private context and state files.
class Runtime {
public:
  explicit Runtime(std::string_view context = kContext,
                   std::string_view state = R"({"status":"ready"})") {
    write("context.json", context);
    write("state.json", state);
    services = std::make_shared<FakeServices>();
    auto opened = HandActions::open(dir.path(), services);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    actions.emplace(std::move(*opened));
  }

  void write(std::string_view name, std::string_view text, mode_t mode = 0600) const {
    dir.write(name, text);
    ::chmod((dir.path() / name).c_str(), mode);
  }
  [[nodiscard]] std::string state() const { return dir.read("state.json"); }

  std::expected<base::js::JsValue, Failure> run(std::string name, std::string_view args = "{}") {
    boost::asio::io_context io;
    return orrery_testing::run_awaitable(io, actions->execute(std::move(name), parse(args)));
  }

  orrery_testing::TempDir dir;
  std::shared_ptr<FakeServices> services;
  std::optional<HandActions> actions;
};

std::string code_of(const Failure& f) {
  return f.code ? f.code->to_js_string() : "<none>";
}

TEST(HandActionsExecute, SendsTheDeziToolOfTheAction) {
  struct Case {
    std::string_view name;
    std::string_view action;
    std::string_view args;
    std::string_view tool;
    std::string_view sent_args;
  } cases[] = {
      {"list files is list_dir", "list_files", R"({"path":"src","maxEntries":5})", "list_dir",
       R"({"path":"src","limit":5})"},
      {"run command is exec", "run_command", R"({"command":"ls","args":[]})", "exec",
       R"({"command":"ls","args":[]})"},
      {"read file", "read_file", R"({"path":"a","offset":"12"})", "read_file",
       R"({"path":"a","offset":12})"},
      {"browser gets the owner run id", "browser_read", R"({"action":"dom","orreryRunId":"x"})",
       "browser_read", R"({"action":"dom","orreryRunId":"ins_7"})"},
      {"external_mcp text becomes an object", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":"{}"})", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":{},"orreryRunId":"ins_7"})"},
      {"external_mcp object arguments stay", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":{"k":[1]}})", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":{"k":[1]},"orreryRunId":"ins_7"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    const base::js::JsValue input = parse(c.args);
    boost::asio::io_context io;
    auto r = orrery_testing::run_awaitable(io, rt.actions->execute(std::string(c.action), input));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(rt.services->sent.size(), 1u);
    EXPECT_EQ(rt.services->sent[0].tool, c.tool);
    EXPECT_EQ(text_of(rt.services->sent[0].args), c.sent_args);
    EXPECT_EQ(text_of(rt.services->sent[0].lease), text_of(parse(kLease)));
    EXPECT_EQ(text_of(input), text_of(parse(c.args)));  // the caller's arguments are untouched
    EXPECT_EQ(rt.services->catalog_queries, 1);
  }
}

TEST(HandActionsExecute, RefusesActionsTheDeziDoesNotExpose) {
  struct Case {
    std::string_view action;
    bool reaches_catalog;
  } cases[] = {
      {"list_dir", false},     {"exec", false},
      {"read_command", false}, {"write_stdin", false},
      {"stop_command", false}, {"read_project_rules", false},
      {"hand_batch", false},   {"", false},
      {"write_file", true},  // not offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Runtime rt;
    auto r = rt.run(std::string(c.action), R"({"path":"a","content":"b"})");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().name, "Error");
    EXPECT_EQ(code_of(r.error()), "tool_unknown");
    EXPECT_EQ(r.error().message, fmt::format("VidudOdede does not expose action \"{}\"", c.action));
    EXPECT_EQ(rt.services->catalog_queries, c.reaches_catalog ? 1 : 0);
    EXPECT_TRUE(rt.services->sent.empty());
    EXPECT_EQ(rt.state(), R"({"status":"ready"})");
  }
}

TEST(HandActionsExecute, ChecksTheRuntimeStateFirst) {
  struct Case {
    std::string_view name;
    std::string_view state;
    mode_t mode;
    std::string_view code;  // empty: the check passes
    std::string_view message;
  } cases[] = {
      {"blocked alone", R"({"status":"blocked_local_state"})", 0600, "blocked_local_state",
       "blocked_local_state: prior remote call is terminal"},
      {"blocked with code and message",
       R"({"status":"blocked_local_state","code":"lease_revoked","message":"gone"})", 0600,
       "blocked_local_state", "lease_revoked: gone"},
      {"falsy code and message", R"({"status":"blocked_local_state","code":0,"message":""})", 0600,
       "blocked_local_state", "blocked_local_state: prior remote call is terminal"},
      {"false code, number message",
       R"({"status":"blocked_local_state","code":false,"message":12})", 0600, "blocked_local_state",
       "blocked_local_state: 12"},
      {"null state", "null", 0600, "TASK_LANE_JS_ONLY",
       "the runtime state is null, which Node reads as a TypeError"},
      {"not JSON", "{", 0600, "TASK_LANE_JS_ONLY",
       "the runtime state is unreadable, which Node words itself"},
      {"too broad", R"({"status":"ready"})", 0644, "TASK_LANE_JS_ONLY",
       "the runtime state is unreadable, which Node words itself"},
      {"number", "5", 0600, "", ""},
      {"string", R"("blocked_local_state")", 0600, "", ""},
      {"array", "[]", 0600, "", ""},
      {"object without status", R"({"code":"lease_revoked"})", 0600, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    rt.write("state.json", c.state, c.mode);
    auto r = rt.run("read_file", R"({"path":"a"})");
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(code_of(r.error()), c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(rt.services->catalog_queries, 0);
    EXPECT_EQ(rt.state(), c.state);  // a state-check failure is never recorded
  }
}

TEST(HandActionsExecute, RefusesInvalidArguments) {
  struct Case {
    std::string_view name;
    std::string_view action;
    std::string_view args;
    std::string_view message;
  } cases[] = {
      {"external text of an array", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":"[1]"})",
       "external_mcp arguments must be JSON object text"},
      {"external text of a number", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":"5"})",
       "external_mcp arguments must be JSON object text"},
      {"external text not JSON", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":"{nope"})",
       "external_mcp arguments must be JSON object text"},
      {"external number arguments", "external_mcp",
       R"({"action":"call_tool","server":"s","arguments":5})",
       "external_mcp arguments must encode one JSON object"},
      {"integer in words", "read_file", R"({"path":"a","offset":"twelve"})",
       "read_file offset must be an integer"},
      {"recursive listing", "list_files", R"({"recursive":true})",
       "VidudOdede list_dir is one-directory-only (depth 2 at most); recursive listing is not "
       "authorized"},
      {"arguments not an object", "read_file", "[]", "read_file arguments must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    auto r = rt.run(std::string(c.action), c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().name, "Error");
    EXPECT_EQ(code_of(r.error()), "action_args_invalid");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(rt.services->sent.empty());
  }
}

TEST(HandActionsExecute, ShapesTheAnswerForTheModel) {
  struct Case {
    std::string_view name;
    std::string_view action;
    std::string_view args;
    std::string_view answer;
    std::string_view shaped;
  } cases[] = {
      {"read_file empty content", "read_file", R"({"path":"a"})", R"({"content":""})",
       R"({"content":"","chars":0})"},
      {"read_file without content", "read_file", R"({"path":"a"})", R"({"complete":true})",
       R"({"complete":true,"chars":0,"truncated":false})"},
      {"read_file counts UTF-16 units", "read_file", R"({"path":"a"})",
       "{\"content\":\"a\xF0\x9F\x98\x80\",\"complete\":\"yes\"}",
       "{\"content\":\"a\xF0\x9F\x98\x80\",\"complete\":\"yes\",\"chars\":3}"},
      {"read_file number content", "read_file", R"({"path":"a"})", R"({"content":1234})",
       R"({"content":1234,"chars":4})"},
      {"list_dir truncated", "list_files", "{}", R"({"entries":[],"complete":false})",
       R"({"entries":[],"complete":false,"truncated":true})"},
      {"other tools get neither", "stat_path", R"({"path":"a"})",
       R"({"complete":false,"content":"x"})", R"({"complete":false,"content":"x"})"},
      {"private members removed", "stat_path", R"({"path":"a"})",
       R"({"cashExecution":1,"size":2,"physicalTermination":{}})", R"({"size":2})"},
      {"array answer", "stat_path", R"({"path":"a"})", R"([true,"x"])", R"({"0":true,"1":"x"})"},
      {"string answer", "stat_path", R"({"path":"a"})", R"("ab")", R"({"0":"a","1":"b"})"},
      {"number answer", "stat_path", R"({"path":"a"})", "5", "{}"},
      {"ignored arguments", "read_file", R"({"path":"a","bogus":1,"nil":null,"x":"y"})",
       R"({"chars":9})", R"({"chars":0,"ignoredArguments":["bogus","x"]})"},
      {"read_image becomes a tool result", "read_image", R"({"path":"a.png"})",
       R"({"data":"AA==","mimeType":"image/png"})",
       R"({"tool":"read_image","structuredContent":{"data":"AA==","mimeType":"image/png"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    rt.services->answers.push_back(parse(c.answer));
    auto r = rt.run(std::string(c.action), c.args);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(text_of(*r), c.shaped);
  }
}

TEST(HandActionsExecute, BlockingFailureStopsEveryLaterAction) {
  struct Case {
    std::string_view name;
    Failure failure;
    std::string_view recorded;  // empty: nothing recorded
    std::string_view next;      // the next action's message
  } cases[] = {
      {"lease revoked", Failure::coded("RemoteToolError", "lease_revoked", "lease is gone"),
       R"({"status":"blocked_local_state","code":"lease_revoked","message":"lease is gone"})",
       "lease_revoked: lease is gone"},
      {"unsupported", Failure::unsupported("a case only Node words"),
       R"({"status":"blocked_local_state","code":"TASK_LANE_JS_ONLY","message":"a case only Node words"})",
       "TASK_LANE_JS_ONLY: a case only Node words"},
      {"marked blocking without a code",
       [] {
         Failure f;
         f.blocks = true;
         return f;
       }(),
       R"({"status":"blocked_local_state","message":"Error"})", "blocked_local_state: Error"},
      {"numeric code", Failure::with_code("Error", base::js::JsValue(409), "conflict"), "", ""},
      {"timeout", Failure::coded("Error", "hand_timeout", "slow"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    rt.services->answers.push_back(std::unexpected(c.failure));
    auto r = rt.run("read_file", R"({"path":"a"})");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.failure.message);
    if (c.recorded.empty()) {
      EXPECT_EQ(rt.state(), R"({"status":"ready"})");
      continue;
    }
    EXPECT_EQ(rt.state(), std::string(c.recorded) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((rt.dir.path() / "state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto next = rt.run("read_file", R"({"path":"a"})");
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(code_of(next.error()), "blocked_local_state");
    EXPECT_EQ(next.error().message, c.next);
    EXPECT_EQ(rt.services->catalog_queries, 1);  // the second action never reached the catalog
    EXPECT_EQ(rt.services->sent.size(), 1u);
  }
}

TEST(HandActionsExecute, UnshapeableAnswerBlocksTheRuntime) {
  Runtime rt;
  rt.services->answers.push_back(base::js::JsValue("\xF0\x9F\x98\x80"));
  auto r = rt.run("stat_path", R"({"path":"a"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(code_of(r.error()), "TASK_LANE_JS_ONLY");
  EXPECT_EQ(r.error().unsupported_reason, std::string(js::kNonBmpSpread));
  EXPECT_NE(rt.state().find("TASK_LANE_JS_ONLY"), std::string::npos);
}

TEST(HandActionsExecute, RecordingFailureReplacesTheFailure) {
  Runtime rt;
  const std::filesystem::path moved = rt.dir.path() / "moved";
  const std::filesystem::path runtime = rt.dir.path() / "rt";
  std::filesystem::create_directory(runtime);
  rt.services->answers.push_back(
      std::unexpected(Failure::coded("Error", "epoch_fenced", "fenced")));
  // Reopen on a runtime folder that disappears while the call is out.
  orrery_testing::TempDir holder;
  holder.write("rt/context.json", kContext);
  holder.write("rt/state.json", R"({"status":"ready"})");
  ::chmod((holder.path() / "rt/context.json").c_str(), 0600);
  ::chmod((holder.path() / "rt/state.json").c_str(), 0600);
  auto opened = HandActions::open(holder.path() / "rt", rt.services);
  ASSERT_TRUE(opened.has_value());
  rt.services->on_send = [&] { std::filesystem::remove_all(holder.path() / "rt"); };
  boost::asio::io_context io;
  auto r =
      orrery_testing::run_awaitable(io, opened->execute("read_file", parse(R"({"path":"a"})")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(code_of(r.error()), "ENOENT");
  EXPECT_EQ(r.error().message.rfind("ENOENT: no such file or directory, open '", 0), 0u)
      << r.error().message;
}

TEST(HandActionsExecute, LeaseAndCatalogFailures) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> lease;  // none: the store has no record
    std::optional<std::string_view> catalog_answer;
    std::string_view code;
    std::string_view message;
    bool recorded;
  } cases[] = {
      {"no record", std::nullopt, std::nullopt, "blocked_local_state",
       "local VidudOdede transport is missing or not the admitted lease", true},
      {"other epoch", R"({"secret":"s","role":"brain","status":"active","epoch":"4"})",
       std::nullopt, "blocked_local_state",
       "local VidudOdede transport is missing or not the admitted lease", true},
      {"epoch as text", R"({"secret":"s","role":"brain","status":"active","epoch":" 3 "})",
       std::nullopt, "", "", false},
      {"revoked record", R"({"secret":"s","role":"brain","status":"revoked","epoch":3})",
       std::nullopt, "blocked_local_state",
       "local VidudOdede transport is missing or not the admitted lease", true},
      {"authorization appeared",
       R"({"secret":"s","role":"brain","status":"active","epoch":3,"authorization":{}})",
       std::nullopt, "authorization_corrupt", "binding authorization disappeared or changed format",
       false},
      {"catalog without tools", R"({"secret":"s","role":"brain","status":"active","epoch":3})",
       R"({"tools":5})", "hand_catalog_invalid", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    rt.services->lease = c.lease ? std::optional<base::js::JsValue>(parse(*c.lease)) : std::nullopt;
    if (c.catalog_answer) {
      rt.services->catalog_answer = parse(*c.catalog_answer);
    }
    auto r = rt.run("read_file", R"({"path":"a"})");
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(code_of(r.error()), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(rt.state() != R"({"status":"ready"})", c.recorded);
    EXPECT_TRUE(rt.services->sent.empty());
  }
}

TEST(HandActionsExecute, BindingAuthorizationMustDerivePermissions) {
  Runtime rt(
      R"({"localStateRoot":"/s","leaseId":"bhl_1","epoch":3,"authorization":{"schema":"nope"}})");
  rt.services->lease = parse(
      R"({"secret":"s","role":"brain","status":"active","epoch":3,"authorization":{"schema":"nope"}})");
  auto r = rt.run("read_file", R"({"path":"a"})");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(code_of(r.error()), "authorization_invalid");
  EXPECT_EQ(r.error().message, "missing field `grants`");
  EXPECT_EQ(rt.state(), R"({"status":"ready"})");
  EXPECT_TRUE(rt.services->sent.empty());
}

TEST(HandActionsExecute, InstructionScopeNarrowsArgumentsAndAnswers) {
  constexpr std::string_view kScoped =
      R"({"localStateRoot":"/s","leaseId":"bhl_1","epoch":3,"capabilities":["read"],)"
      R"("workspaceRoot":"/w","instructionWorkspaceScope":{"read":["src/**"],"write":[]}})";
  Runtime rt(kScoped);
  ASSERT_TRUE(rt.actions->server().instruction_scoped());
  rt.services->answers.push_back(parse(R"({"content":"abc","cashExecution":1})"));
  auto r = rt.run("read_file", R"({"path":"src/a"})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(text_of(*r), R"({"content":"abc","filtered":true,"chars":3})");
  ASSERT_EQ(rt.services->scope_args_seen.size(), 1u);
  EXPECT_EQ(rt.services->scope_args_seen[0],
            R"({"read":["src/**"],"write":[]}|read_file|{"path":"src/a"}|"/w"|null)");
  EXPECT_EQ(rt.services->scope_results_seen[0],
            R"(read_file|{"path":"src/a","scoped":true}|{"content":"abc"})");

  rt.services->scope_args_refusal =
      Failure::coded("Error", "workspace_scope_sandbox", "instruction-scoped Dezi call refuses x");
  auto refused = rt.run("read_file", R"({"path":"/etc/passwd"})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(code_of(refused.error()), "workspace_scope_sandbox");
  EXPECT_EQ(rt.state(), R"({"status":"ready"})");
}

TEST(HandActionsOpen, RefusesIncompleteRuntimes) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> context;
    std::string_view error;
  } cases[] = {
      {"missing", std::nullopt, "the runtime context could not be read back"},
      {"not JSON", "{", "the runtime context could not be read back"},
      {"no root", R"({"leaseId":"bhl_1"})", "the runtime context names no local state root"},
      {"root not text", R"({"localStateRoot":7})", "the runtime context names no local state root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    if (c.context) {
      dir.write("context.json", *c.context);
      ::chmod((dir.path() / "context.json").c_str(), 0600);
    }
    auto r = HandActions::open(dir.path(), std::make_shared<FakeServices>());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(InProcessSpread, SpreadsLikeJavaScript) {
  struct Case {
    std::string_view value;
    std::string_view spread;
  } cases[] = {
      {R"("ab")", R"({"0":"a","1":"b"})"},
      {"[true]", R"({"0":true})"},
      {"5", "{}"},
      {"null", "{}"},
      {"false", "{}"},
      {R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = spread(parse(c.value));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text_of(base::js::JsValue(*r)), c.spread);
  }
}

}  // namespace
}  // namespace orrery_client::worker::relay_mcp::in_process
