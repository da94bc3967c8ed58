#include "orrery_client/cli/ai.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "orrery_client/cli/output.hpp"

namespace orrery_client::cli {
namespace {

using client_access::client::LocalClient;
using nlohmann::json;
using namespace std::chrono_literals;

std::optional<std::string> text_member(const json& value, const char* key) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

// Prints the id of a detached run, or follows it.
int detach_or_follow(const LocalClient& client, const std::string& id, bool detach) {
  if (detach) {
    write_out(id + "\n");
    return 0;
  }
  return finish_ai_run(client, id);
}

int run_continue(const LocalClient& client, const AiContinue& c) {
  auto answer = client.continue_task(c.id, c.prompt, c.submit_key);
  if (!answer && answer.error().code == "task_not_found") {
    answer = client.continue_ai_run(c.id, c.prompt);
  }
  if (!answer) {
    return print_json(answer);
  }
  std::string id = text_member(*answer, "execution_id")
                       .value_or(text_member(*answer, "id").value_or(std::string()));
  return detach_or_follow(client, id, c.detach);
}

}  // namespace

int finish_ai_run(const LocalClient& client, const std::string& id) {
  for (;;) {
    auto run = client.ai_run(id);
    if (!run) {
      return print_json(run);
    }
    const std::optional<std::string> state = text_member(*run, "state");
    if (state == "running") {
      std::this_thread::sleep_for(20ms);
      continue;
    }
    if (state == "canceled") {
      write_err("canceled\n");
      return 143;
    }
    if (state == "completed") {
      if (auto output = text_member(*run, "output")) {
        write_out(*output + "\n");
      } else {
        write_out(pretty_json(*run) + "\n");
      }
      return 0;
    }
    write_out(pretty_json(*run) + "\n");
    return 1;
  }
}

int ai_command(const Path& home, const AiCommand& command) {
  auto client = LocalClient::connect(home);
  if (!client) {
    return print_json(std::unexpected(client.error()));
  }
  const LocalClient& c = *client;
  return std::visit(
      base::Overloaded{
          [&](const AiRun& r) {
            auto started = c.start_ai_run_select(r.prompt, r.connection, r.allow_commands, false,
                                                 r.lease, r.workspace, r.model, r.submit_key);
            if (!started) {
              return print_json(started);
            }
            return detach_or_follow(c, text_member(*started, "id").value_or(""), r.detach);
          },
          [&](const AiGet& r) { return print_json(c.ai_run(r.id)); },
          [&](const AiList&) { return print_json(c.get("/v1/ai/runs")); },
          [&](const AiCancel& r) { return print_json(c.cancel_ai_run(r.id)); },
          [&](const AiTasks&) { return print_json(c.get("/v1/ai/tasks")); },
          [&](const AiTask& r) { return print_json(c.ai_task(r.id)); },
          [&](const AiContinue& r) { return run_continue(c, r); },
          [&](const AiAccept& r) { return print_json(c.accept_task(r.id, r.decision, r.note)); },
          [&](const AiCapabilities&) { return print_json(c.get("/v1/ai/capabilities")); },
      },
      command);
}

}  // namespace orrery_client::cli
