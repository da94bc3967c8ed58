// The one stand-in for the outside coding agents in tests. Installed under an agent's name (a
// copy of this program), it reads its script from "<its own path>.scenario" (its environment is
// emptied by the code under test, so the file beside it is the only way in), records what it was
// given in "<its own path>.record" (one JSON object per line: first argv, env, cwd, pid and
// process group; then every line it receives, and the pids of helpers it started), and speaks
// the agent's framing on its standard streams.
//
// Framings: "acp" (newline-delimited JSON-RPC 2.0, version 1); "app-server" (the same lines
// without a "jsonrpc" member, with the app-server's default answers); "exec" and "stream-json"
// (event lines the scenario writes with "send", usually from "start"). A framing is the default
// answers plus the shape of replies.
//
// Scenario (JSON): {"framing", "ignore_sigterm", "grandchild_holds_stdout", "start": [actions],
// "methods": {method: [actions]}, "exit_at_eof" (default true)}. Actions, run in order:
//   {"reply": result} | {"error": {"code", "message"}}   answer the current request
//   {"send": frame}           a frame; an "id" of "$id" becomes the current request's id
//   {"chunk": text}           an agent_message_chunk update for the current session
//   {"update": object}        a session/update with this update for the current session
//   {"mcp_status": {"server", "status", "sessionId"?}}   the vendor MCP status notification
//   {"request": {"method", "params", "id"?}}   a request from the agent (ids "agent-1", ...
//                             unless given)
//   {"raw": text} | {"raw_hex": hex}    bytes as they stand (partial lines, bad UTF-8)
//   {"stderr": text}          text on standard error
//   {"sleep_ms": n}           a pause
//   {"wait_for": method, "timeout_ms": n}   read until that method arrives (others are queued)
//   {"exit": code}            end at once, mid-request if need be

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

std::string g_self;
std::ofstream g_record;
json g_scenario;
std::string g_session_id = "sess-1";
int g_agent_request_counter = 0;
std::deque<std::string> g_queued;
std::string g_input_buffer;
bool g_input_eof = false;

void record(const json& entry) {
  g_record << entry.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  g_record.flush();
}

void write_out(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      std::exit(3);
    }
    done += static_cast<std::size_t>(n);
  }
}

void send_frame(const json& frame) {
  write_out(frame.dump() + "\n");
}

// One line of input, waiting at most until `deadline`; none at the end or the deadline.
std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (auto at = g_input_buffer.find('\n'); at != std::string::npos) {
      std::string line = g_input_buffer.substr(0, at);
      g_input_buffer.erase(0, at + 1);
      record({{"received", line}});
      return line;
    }
    if (g_input_eof) {
      return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) <= 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) {
      g_input_eof = true;
    } else {
      g_input_buffer.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

std::string g_framing = "acp";

bool is_json_rpc() {
  return g_framing == "acp";
}

json app_server_answer(const std::string& method) {
  if (method == "initialize") {
    return {{"userAgent", "fake-codex/0.0.0"}};
  }
  if (method == "thread/start") {
    return {{"thread", {{"id", "thr-1"}}}};
  }
  if (method == "turn/start") {
    return {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}};
  }
  if (method == "mcpServerStatus/list") {
    return {{"data", json::array()}};
  }
  return json::object();
}

json default_answer(const std::string& method, const json& params) {
  if (g_framing == "app-server") {
    return app_server_answer(method);
  }
  if (method == "initialize") {
    return {{"agentCapabilities", {{"loadSession", true}}},
            {"authMethods", json::array()},
            {"protocolVersion", 1}};
  }
  if (method == "session/new") {
    return {{"sessionId", g_session_id}};
  }
  if (method == "session/prompt") {
    return {{"stopReason", "end_turn"}};
  }
  if (method == "session/set_config_option") {
    return {{"configOptions", json::array({{{"currentValue", params.value("value", "")},
                                            {"id", params.value("configId", "")}}})}};
  }
  return json::object();
}

json reply_frame(const json& id, const json& result) {
  json frame{{"id", id}, {"result", result}};
  if (is_json_rpc()) {
    frame["jsonrpc"] = "2.0";
  }
  return frame;
}

void run_actions(const json& actions, const json& id, const std::string& method);

void remember_session(const std::string& method, const json& result) {
  if (method == "session/new" && result.is_object() && result.contains("sessionId") &&
      result["sessionId"].is_string()) {
    g_session_id = result["sessionId"].get<std::string>();
  }
}

void handle_message(const std::string& line) {
  json message = json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("method")) {
    return;  // replies to the agent's own requests are only recorded
  }
  const std::string method = message["method"].get<std::string>();
  const json params = message.value("params", json());
  if (method == "session/load" || method == "session/resume") {
    g_session_id = params.value("sessionId", g_session_id);
  }
  const bool is_request = message.contains("id");
  const json& methods = g_scenario["methods"];
  if (methods.is_object() && methods.contains(method)) {
    run_actions(methods[method], is_request ? message["id"] : json(), method);
    return;
  }
  if (is_request) {
    const json result = default_answer(method, params);
    remember_session(method, result);
    send_frame(reply_frame(message["id"], result));
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

void run_actions(const json& actions, const json& id, const std::string& method) {
  for (const json& action : actions) {
    if (action.contains("reply")) {
      remember_session(method, action["reply"]);
      send_frame(reply_frame(id, action["reply"]));
    } else if (action.contains("error")) {
      json frame{{"error", action["error"]}, {"id", id}};
      if (is_json_rpc()) {
        frame["jsonrpc"] = "2.0";
      }
      send_frame(frame);
    } else if (action.contains("send")) {
      json frame = action["send"];
      if (frame.contains("id") && frame["id"] == "$id") {
        frame["id"] = id;
      }
      send_frame(frame);
    } else if (action.contains("chunk")) {
      send_frame({{"jsonrpc", "2.0"},
                  {"method", "session/update"},
                  {"params",
                   {{"sessionId", g_session_id},
                    {"update",
                     {{"content", {{"text", action["chunk"]}, {"type", "text"}}},
                      {"sessionUpdate", "agent_message_chunk"}}}}}});
    } else if (action.contains("update")) {
      send_frame({{"jsonrpc", "2.0"},
                  {"method", "session/update"},
                  {"params", {{"sessionId", g_session_id}, {"update", action["update"]}}}});
    } else if (action.contains("mcp_status")) {
      json params = action["mcp_status"];
      if (!params.contains("sessionId")) {
        params["sessionId"] = g_session_id;
      }
      send_frame({{"jsonrpc", "2.0"}, {"method", "_x.ai/mcp/server_status"}, {"params", params}});
    } else if (action.contains("request")) {
      json frame = action["request"];
      if (!frame.contains("id")) {
        frame["id"] = "agent-" + std::to_string(++g_agent_request_counter);
      }
      if (is_json_rpc()) {
        frame["jsonrpc"] = "2.0";
      }
      send_frame(frame);
    } else if (action.contains("raw")) {
      write_out(action["raw"].get<std::string>());
    } else if (action.contains("raw_hex")) {
      write_out(from_hex(action["raw_hex"].get<std::string>()));
    } else if (action.contains("stderr")) {
      const std::string text = action["stderr"].get<std::string>();
      (void)::write(2, text.data(), text.size());
    } else if (action.contains("sleep_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(action["sleep_ms"].get<int>()));
    } else if (action.contains("wait_for")) {
      const std::string wanted = action["wait_for"].get<std::string>();
      const auto deadline = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(action.value("timeout_ms", 10000));
      while (auto line = read_line(deadline)) {
        json message = json::parse(*line, nullptr, false);
        if (!message.is_discarded() && message.is_object() &&
            message.value("method", "") == wanted) {
          break;
        }
        g_queued.push_back(*line);
      }
    } else if (action.contains("exit")) {
      std::_Exit(action["exit"].get<int>());
    }
  }
}

void start_grandchild() {
  // A helper that inherits standard output and outlives nothing on its own: it holds the pipe
  // open until it is killed with the group.
  char program[] = "/bin/sleep";
  char seconds[] = "300";
  char* argv[] = {program, seconds, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp) == 0) {
    record({{"grandchild", pid}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  g_self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  g_record.open(g_self + ".record", std::ios::app);
  {
    std::ifstream in(g_self + ".scenario");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    g_scenario = text.empty() ? json::object() : json::parse(text, nullptr, false);
    if (g_scenario.is_discarded()) {
      std::cerr << "fake agent: unreadable scenario\n";
      return 2;
    }
  }
  // Each framing is its default answers and reply shape.
  g_framing = g_scenario.value("framing", "acp");
  if (g_framing != "acp" && g_framing != "app-server" && g_framing != "exec" &&
      g_framing != "stream-json") {
    std::cerr << "fake agent: unknown framing " << g_framing << "\n";
    return 2;
  }
  json args = json::array();
  for (int i = 0; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  json env = json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  record({{"argv", args},
          {"env", env},
          {"cwd", std::filesystem::current_path(ec).string()},
          {"pid", ::getpid()},
          {"pgid", ::getpgrp()}});
  if (g_scenario.value("ignore_sigterm", false)) {
    ::signal(SIGTERM, SIG_IGN);
  }
  if (g_scenario.value("grandchild_holds_stdout", false)) {
    start_grandchild();
  }
  if (g_scenario.contains("start")) {
    run_actions(g_scenario["start"], json(), "");
  }
  for (;;) {
    std::optional<std::string> line;
    if (!g_queued.empty()) {
      line = g_queued.front();
      g_queued.pop_front();
    } else {
      line = read_line(std::chrono::steady_clock::time_point::max());
    }
    if (!line) {
      break;
    }
    handle_message(*line);
  }
  if (!g_scenario.value("exit_at_eof", true)) {
    for (;;) {
      ::pause();
    }
  }
  return 0;
}
