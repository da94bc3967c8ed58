// The local service in this process: serve() on a temporary home, driven over loopback HTTP.

#include "client_access/service.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/random.hpp"
#include "http_client/client.hpp"
#include "local_runtime/runtime.hpp"
#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/serve.hpp"
#include "testing/held_gate.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::http {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Reply {
  long status = 0;
  std::string body;
  std::optional<std::string> content_length;
  json doc;
};

// One running service on a temporary home and workspace; stopped by the test or at teardown.
class LocalService : public ::testing::Test {
protected:
  void SetUp() override {
    home_ = temp_.path() / "home";
    workspace_ = temp_.path() / "ws";
    fs::create_directories(workspace_);
    fs::create_directories(home_);
    std::ofstream(home_ / "config.json")
        << json{{"listen", "127.0.0.1:0"}, {"workspace_root", workspace_.string()}}.dump();
    auto config = local_runtime::config::ClientConfig::load(home_ / "config.json");
    ASSERT_TRUE(config.has_value()) << config.error().message;
    auto runtime = make_service_runtime(*config);
    ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
    runtime_ = *runtime;
    auto device =
        client_access::device::DeviceIdentity::load_or_create(home_, base::system_random());
    ASSERT_TRUE(device.has_value()) << device.error();
    device_id_ = device->local_device_id;
    files_ = client_access::service::RuntimeFiles::for_home(home_);
    done_ = std::async(std::launch::async, [this, device = *device] {
      return serve(runtime_, ListenAddress{"127.0.0.1", 0}, device, files_, home_);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!files_.read_record() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto record = files_.read_record();
    ASSERT_TRUE(record.has_value());
    bind_ = record->bind;
    token_ = record->token;
  }

  void TearDown() override {
    if (done_.valid()) {
      (void)call("POST", "/v1/stop", "{}");
      ASSERT_EQ(done_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      auto ended = done_.get();
      EXPECT_TRUE(ended.has_value()) << ended.error();
    }
  }

  Reply call(std::string method,
             std::string path,
             std::optional<std::string> body = std::nullopt,
             std::vector<http_client::Header> headers = {},
             bool with_token = true) {
    http_client::Request request;
    request.method = std::move(method);
    request.url = fmt::format("http://{}{}", bind_, path);
    if (with_token) {
      request.headers.emplace_back("Authorization", "Bearer " + token_);
    }
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
    }
    for (auto& header : headers) {
      request.headers.push_back(std::move(header));
    }
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(20);
    auto response = http_client::perform(request);
    EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().detail);
    Reply reply;
    if (!response) {
      return reply;
    }
    reply.status = response->status;
    reply.body = response->body;
    if (auto length = response->header("content-length")) {
      reply.content_length = std::string(*length);
    }
    reply.doc = json::parse(reply.body, nullptr, false);
    return reply;
  }

  json result_of(const Reply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.doc.is_object() ? reply.doc.value("result", json()) : json();
  }

  orrery_testing::TempDir temp_;
  fs::path home_;
  fs::path workspace_;
  std::shared_ptr<ServiceRuntime> runtime_;
  client_access::service::RuntimeFiles files_;
  std::future<std::expected<void, std::string>> done_;
  std::string bind_;
  std::string token_;
  std::string device_id_;
};

TEST_F(LocalService, GuardHealthAndRouting) {
  const Reply anonymous = call("GET", "/v1/health?x=1", std::nullopt, {}, false);
  EXPECT_EQ(anonymous.body,
            R"({"ok":true,"result":{"authenticated":false,"service":"orrery-client"}})");
  const json health = result_of(call("GET", "/v1/health"));
  EXPECT_EQ(health["authenticated"], true);
  EXPECT_EQ(health["home"], home_.string());
  EXPECT_EQ(health["local_device_id"], device_id_);
  EXPECT_EQ(health["pid"], ::getpid());

  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::vector<http_client::Header> headers;
    bool token;
    long status;
    std::string_view body;
  };
  const Case cases[] = {
      {"status without token",
       "GET",
       "/v1/status",
       {},
       false,
       401,
       R"({"error":{"code":"unauthorized","message":"missing or invalid local management bearer token"},"ok":false})"},
      {"unknown path without token", "GET", "/v1/nope", {}, false, 401, ""},
      {"unknown path", "GET", "/v1/nope", {}, true, 404, ""},
      {"unserved AI route", "GET", "/v1/ai/runs", {}, true, 404, ""},
      {"wrong method", "DELETE", "/v1/status", {}, true, 405, ""},
      {"foreign host", "GET", "/v1/health", {{"Host", "example.test"}}, true, 403, ""},
      {"browser origin", "GET", "/v1/status", {{"Origin", "null"}}, true, 403, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call(c.method, c.path, std::nullopt, c.headers, c.token);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty() || c.status == 404 || c.status == 405) {
      EXPECT_EQ(reply.body, c.body);
    }
  }

  const Reply bad_query = call("GET", "/v1/resources?workspace=%ZZ");
  EXPECT_EQ(bad_query.status, 400);
  EXPECT_TRUE(bad_query.body.starts_with("Failed to deserialize query string")) << bad_query.body;
  EXPECT_EQ(call("GET", "/v1/lsp/setup").doc["error"]["code"], "lsp_unavailable");

  const Reply head = call("HEAD", "/v1/status");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  ASSERT_TRUE(head.content_length.has_value());
  EXPECT_GT(std::stoul(*head.content_length), 100u);

  const json status = result_of(call("GET", "/v1/status"));
  EXPECT_EQ(status["bind"], bind_);
  EXPECT_EQ(status["listen_requested"], "127.0.0.1:0");
  EXPECT_EQ(status["device"]["local_device_id"], device_id_);
  EXPECT_EQ(status["workspace_ok"], true);
  EXPECT_EQ(status["lifecycle"]["stop"], "ends this home's backend and the executions it owns");
}

TEST_F(LocalService, ReadersRefuseBeforeHandlers) {
  http_client::Request plain;
  plain.method = "POST";
  plain.url = fmt::format("http://{}/v1/fs/write", bind_);
  plain.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "text/plain"}};
  plain.body = R"({"path":"x"})";
  auto unsupported = http_client::perform(plain);
  ASSERT_TRUE(unsupported.has_value());
  EXPECT_EQ(unsupported->status, 415);
  EXPECT_EQ(unsupported->body, "Expected request with `Content-Type: application/json`");

  struct Case {
    std::string_view name;
    std::string body;
    long status;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"not JSON", "{", 400, "Failed to parse the request body as JSON"},
      {"missing path", R"({"content":"x"})", 422,
       "Failed to deserialize the JSON body into the target type"},
      {"repeated key", R"({"path":"a","path":"b"})", 422,
       "Failed to deserialize the JSON body into the target type"},
      {"too large", fmt::format(R"({{"path":"big","content":"{}"}})", std::string(2097152, 'x')),
       413, "Failed to buffer the request body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call("POST", "/v1/fs/write", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.starts_with(c.prefix)) << reply.body;
  }
  EXPECT_FALSE(fs::exists(workspace_ / "a"));
  EXPECT_FALSE(fs::exists(workspace_ / "big"));
}

TEST_F(LocalService, DeeplyNestedBodiesAreRefusedAndTheServiceKeepsAnswering) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::string body;
    long status;
  };
  const Case cases[] = {
      {"configuration edit", "PUT", "/v1/config", R"({"ai":)" + nested(200000) + "}", 400},
      {"typed body", "POST", "/v1/fs/list", R"({"path":"","x":)" + nested(200000) + "}", 400},
      {"nesting within the limit", "PUT", "/v1/config",
       R"({"ai":{"connections":[{"id":"c","wire":"claude_cli_native","executable":"/bin/a",)"
       R"("model":"m"}],"n":)" +
           nested(100) + "}}",
       200},
      {"brackets inside a string", "POST", "/v1/fs/write",
       R"({"path":"b.txt","content":"\")" + std::string(300, '[') + R"("})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    if (c.status == 400) {
      EXPECT_TRUE(reply.body.starts_with("Failed to parse the request body as JSON")) << reply.body;
    }
  }
  EXPECT_EQ(result_of(call("GET", "/v1/health"))["authenticated"], true);
}

TEST_F(LocalService, FileRoutes) {
  const json written =
      result_of(call("POST", "/v1/fs/write", R"({"path":"a/b/c.txt","content":"é"})"));
  EXPECT_EQ(written, json::parse(R"({"bytes":2,"path":"a/b/c.txt"})"));
  EXPECT_EQ(read_text(workspace_ / "a/b/c.txt"), "é");
  EXPECT_EQ(result_of(call("POST", "/v1/fs/read", R"({"path":" a/b/c.txt"})"))["content"], "é");
  EXPECT_EQ(result_of(call("POST", "/v1/fs/write", R"({"path":"empty"})"))["bytes"], 0);

  std::ofstream(workspace_ / "B").flush();
  std::ofstream(workspace_ / "ab").flush();
  std::ofstream(workspace_ / "bin", std::ios::binary) << "\xFF\xFE";
  fs::create_directory_symlink(workspace_ / "a", workspace_ / "link");
  const json listed = result_of(call("POST", "/v1/fs/list", R"({"path":"  "})"));
  EXPECT_EQ(listed["path"], "  ");
  std::vector<std::string> names;
  for (const auto& entry : listed["entries"]) {
    names.push_back(entry["name"]);
    if (entry["name"] == "link") {
      EXPECT_EQ(entry["kind"], "symlink");
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "bin", "empty", "link"}));
  EXPECT_EQ(result_of(call("POST", "/v1/fs/list", "{}"))["path"], "");

  struct Case {
    std::string_view name;
    std::string path;
    std::string body;
    long status;
    std::string_view code;
  };
  const Case cases[] = {
      {"read a directory", "/v1/fs/read", "{}", 400, "not_a_file"},
      {"read bytes that are not text", "/v1/fs/read", R"({"path":"bin"})", 400, "not_text"},
      {"read a missing file", "/v1/fs/read", R"({"path":"none"})", 404, "not_found"},
      {"list a file", "/v1/fs/list", R"({"path":"B"})", 400, "not_a_directory"},
      {"write outside", "/v1/fs/write", R"({"path":"../x","content":"x"})", 400, "path_escape"},
      {"write a directory", "/v1/fs/write", R"({"path":"a"})", 400, "not_a_file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call("POST", c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.doc["error"]["code"], c.code);
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "x"));
}

// A file write blocked in the kernel (a FIFO whose reader does not read) leaves the other routes
// answering: neither the service's I/O threads nor the runtime's lock wait with it.
TEST_F(LocalService, ABlockedFileWriteLeavesTheOtherRoutesAnswering) {
  orrery_testing::HeldGate gate;
  orrery_client::http::local_runtime_for_test(*runtime_)->set_write_pause_for_test(gate.hook());
  auto write = std::async(std::launch::async, [&] {
    return call("POST", "/v1/fs/write", json{{"path", "held.txt"}, {"content", "held"}}.dump());
  });
  ASSERT_TRUE(gate.wait_arrived(1, std::chrono::seconds(10)));
  // More requests than the service has I/O threads, each answered while the write waits.
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Reply status = call("GET", "/v1/status");
    ASSERT_EQ(status.status, 200) << "the status waited for the write";
    EXPECT_EQ(result_of(status)["execution_count"], 0);
    EXPECT_EQ(result_of(call("GET", "/v1/commands")), json::array());
  }
  EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  gate.open();
  EXPECT_EQ(result_of(write.get())["bytes"], 4);
}

TEST_F(LocalService, CommandRoutes) {
  EXPECT_EQ(result_of(call("GET", "/v1/commands")), json::array());
  const json started =
      result_of(call("POST", "/v1/commands", R"({"argv":["sh","-c","echo out; exit 3"]})"));
  ASSERT_TRUE(started["id"].is_string());
  EXPECT_EQ(started["cwd"], workspace_.string());
  const std::string id = started["id"];
  const json waited = result_of(call("POST", "/v1/commands/" + id + "/wait"));
  EXPECT_EQ(waited["state"], "exited");
  EXPECT_EQ(waited["exit_code"], 3);
  EXPECT_EQ(waited["stdout"], "out\n");
  EXPECT_EQ(waited["encoding"], "utf8");

  const json sleeper =
      result_of(call("POST", "/v1/commands", R"({"argv":["sleep","30"],"cwd":"/"})"));
  EXPECT_EQ(sleeper["state"], "running");
  EXPECT_TRUE(sleeper["exit_code"].is_null());

  EXPECT_EQ(result_of(call("POST", "/v1/pause"))["paused"], true);
  EXPECT_EQ(result_of(call("POST", "/v1/pause"))["note"],
            "new executions are refused; in-flight executions, query and cancel continue");
  const Reply paused = call("POST", "/v1/commands", R"({"argv":["true"]})");
  EXPECT_EQ(paused.status, 409);
  EXPECT_EQ(paused.doc["error"]["message"],
            "backend is paused; new executions are refused, in-flight query and cancel still work");
  EXPECT_EQ(result_of(call("GET", "/v1/status"))["accepting"], false);

  const json canceled =
      result_of(call("POST", "/v1/commands/" + std::string(sleeper["id"]) + "/cancel"));
  EXPECT_EQ(canceled["state"], "canceled");
  EXPECT_NE(::kill(-canceled["pgid"].get<int>(), 0), 0);
  EXPECT_EQ(result_of(call("POST", "/v1/resume")),
            json::parse(R"({"accepting":true,"paused":false})"));

  const json listed = result_of(call("GET", "/v1/commands"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[1]["state"], "canceled");

  struct Case {
    std::string_view name;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    long status;
    std::string_view code;
  };
  const Case cases[] = {
      {"empty argv", "POST", "/v1/commands", R"({"argv":[]})", 400, "command_invalid"},
      {"missing program", "POST", "/v1/commands", R"({"argv":["/no/such/program"]})", 400,
       "program_not_found"},
      {"unknown id", "GET", "/v1/commands/nope", std::nullopt, 404, "operation_not_found"},
      {"unknown wait", "POST", "/v1/commands/nope/wait", std::nullopt, 404, "operation_not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.doc["error"]["code"], c.code);
  }
  EXPECT_EQ(call("GET", "/v1/commands/nope").doc["error"]["message"],
            "operation nope is not owned by this client");
}

TEST_F(LocalService, ConfigurationRoutes) {
  const json view = result_of(call("GET", "/v1/config"));
  EXPECT_EQ(view["effective"]["listen"], "unchanged; current process keeps its existing bind");
  EXPECT_EQ(view["effective"]["workspace_root"], "unchanged");
  EXPECT_EQ(view["live"]["bind"], bind_);
  EXPECT_EQ(view["supported_ai_wires"].size(), 7u);
  ASSERT_EQ(view["api_providers"].size(), 9u);
  EXPECT_EQ(view["api_providers"][0]["id"], "openai");
  EXPECT_EQ(view["api_providers"][2]["protocol"], "messages");
  const std::string before = read_text(home_ / "config.json");

  const fs::path other = temp_.path() / "other";
  fs::create_directories(other);
  const Reply refused = call("PUT", "/v1/config",
                             json{{"workspace_root", other.string()}, {"lsp_servers", 5}}.dump());
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.doc["error"]["message"], "invalid lsp_servers configuration");
  EXPECT_EQ(read_text(home_ / "config.json"), before);
  EXPECT_EQ(result_of(call("GET", "/v1/status"))["workspace_root"], other.string());

  struct Case {
    std::string_view name;
    std::string body;
    std::string_view message;
  };
  const Case cases[] = {
      {"host name listen", R"({"listen":"localhost:0"})",
       "listen must be a host:port bind address"},
      {"public listen", R"({"listen":"192.168.1.5:80"})",
       "listen 192.168.1.5:80 is not a loopback address; the local management API only binds "
       "127.0.0.1 or ::1"},
      {"not an object", "5", ""},
      {"wrong type", R"({"listen":5})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = call("PUT", "/v1/config", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.doc["error"]["code"], "config");
    const std::string message = reply.doc["error"]["message"];
    if (c.message.empty()) {
      EXPECT_TRUE(message.starts_with("invalid config patch: ")) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }

  const json edited =
      result_of(call("PUT", "/v1/config",
                     R"({"ai":{"connections":[{"id":"c","wire":"api","provider":"openai",
          "endpoint":"https://e","model":"m","api_key":"sk-1"}]},"listen":"127.0.0.2:0",
          "mcp_servers":{"m":{"executable":"/bin/true","args":["--secret"],"cwd":"/"}}})"));
  EXPECT_EQ(edited["effective"]["listen"],
            "saved now; the bind address changes only on the next backend start");
  EXPECT_EQ(edited["saved"]["ai"]["connections"][0]["api_key"], "***");
  EXPECT_EQ(edited["ai_status"]["available"], true);
  EXPECT_EQ(edited["saved"]["mcp_servers"], json::parse(R"({"m":{"configured":true}})"));
  EXPECT_EQ(edited["live"]["listen"], "127.0.0.1:0");
  const std::string saved = read_text(home_ / "config.json");
  EXPECT_NE(saved.find("127.0.0.2:0"), std::string::npos);
  EXPECT_NE(saved.find("sk-1"), std::string::npos);

  // A view sent back with its masked key keeps the stored key.
  ASSERT_EQ(call("PUT", "/v1/config",
                 json{{"ai", {{"connections", edited["saved"]["ai"]["connections"]}}}}.dump())
                .status,
            200);
  EXPECT_NE(read_text(home_ / "config.json").find("sk-1"), std::string::npos);

  const json cleared = result_of(call("PUT", "/v1/config", R"({"ai":null})"));
  EXPECT_TRUE(cleared["saved"]["ai"].is_null());
  EXPECT_EQ(cleared["effective"]["ai"],
            "already live for new AI runs; in-flight runs keep the connection, workspace and "
            "device captured at start");
}

TEST_F(LocalService, AConnectionsEditRefusalShowsNoSecret) {
  // The runtime refuses such a section, so only a hand-edited file can hold one.
  std::ofstream(home_ / "config.json") << json{{"listen", "127.0.0.1:0"},
                                               {"workspace_root", workspace_.string()},
                                               {"ai", json::parse(R"([{"apiKey":"sk-hidden-1"}])")}}
                                              .dump();
  const Reply refused = call("PUT", "/v1/config", R"({"ai":{"connections":[]}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.doc["error"]["message"],
            R"(cannot merge connections into non-object AI config: [{"apiKey":"***"}])");
  EXPECT_EQ(refused.body.find("sk-hidden-1"), std::string::npos) << refused.body;
}

TEST_F(LocalService, RunsAndStop) {
  const json runs = result_of(call("GET", "/v1/runs"));
  EXPECT_EQ(runs["schema"], "orrery.local-runs.v1");
  EXPECT_EQ(runs["runs"], json::array());
  EXPECT_EQ(runs["sync"]["state"], "not_configured");
  const Reply missing = call("GET", "/v1/runs/run_local_1_1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.doc["error"]["message"], "no local run with this id");

  const json sleeper = result_of(call("POST", "/v1/commands", R"({"argv":["sleep","30"]})"));
  const int group = sleeper["pgid"];
  EXPECT_EQ(::kill(-group, 0), 0);
  EXPECT_EQ(result_of(call("POST", "/v1/stop")), json::parse(R"({"stopping":true})"));
  ASSERT_EQ(done_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto ended = done_.get();
  EXPECT_TRUE(ended.has_value()) << ended.error();
  EXPECT_NE(::kill(-group, 0), 0);
  EXPECT_FALSE(fs::exists(home_ / "var/service.json"));
  EXPECT_FALSE(fs::exists(home_ / "var/bind"));
  EXPECT_TRUE(fs::exists(home_ / "var"));
  EXPECT_EQ(fs::status(home_ / "var").permissions() & fs::perms::all, fs::perms::owner_all);

  http_client::Request after;
  after.url = fmt::format("http://{}/v1/health", bind_);
  after.timeout = std::chrono::seconds(2);
  EXPECT_FALSE(http_client::perform(after).has_value());
}

TEST(LocalServiceStart, RefusesNonLoopbackAndTakenAddresses) {
  orrery_testing::TempDir temp;
  local_runtime::config::ClientConfig config;
  config.workspace_root = temp.path();
  auto device = client_access::device::DeviceIdentity::load_or_create(temp.path() / "home",
                                                                      base::system_random());
  ASSERT_TRUE(device.has_value());
  const auto files = client_access::service::RuntimeFiles::for_home(temp.path() / "home");
  for (const auto& [ip, shown] :
       {std::pair{"0.0.0.0", "0.0.0.0:8000"}, std::pair{"192.168.1.5", "192.168.1.5:8000"}}) {
    auto runtime = make_service_runtime(config);
    ASSERT_TRUE(runtime.has_value()) << runtime.error().message;
    auto refused = serve(*runtime, ListenAddress{ip, 8000}, *device, files, temp.path() / "home");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              fmt::format("refusing to bind {}: the local management API only binds a loopback "
                          "address",
                          shown));
  }
  EXPECT_FALSE(files.read_record().has_value());

  struct Case {
    std::string_view text;
    bool valid;
    std::string_view shown;
  };
  const Case cases[] = {{"127.0.0.2:0", true, "127.0.0.2:0"},
                        {"[::1]:0", true, "[::1]:0"},
                        {"localhost:0", false, ""},
                        {"::1:0", false, ""},
                        {"127.0.0.1", false, ""},
                        {"127.0.0.1:70000", false, ""},
                        {" 127.0.0.1:0 ", false, ""},
                        {"[::1%lo]:0", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_listen(c.text);
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), c.shown);
    }
  }
}

}  // namespace
}  // namespace orrery_client::http
