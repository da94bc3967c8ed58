#include "orrery_client/cli/ai.hpp"

#include <chrono>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "orrery_client/cli/output.hpp"
#include "orrery_client/cli/registry.hpp"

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

void register_ai(CommandRegistry& registry) {
  CLI::App& app = registry.add_command("ai", kAboutAi, Listing::Listed);
  auto run = std::make_shared<AiRun>();
  CLI::App* run_app = add_sub(app, "run", "Start an AI run and follow it to its end");
  add_required(*run_app, "--connection", run->connection, "<CONNECTION>",
               "Id of a configured AI connection (see ai capabilities)");
  add_required(*run_app, "--prompt", run->prompt, "<PROMPT>", "What to ask");
  add_switch(*run_app, "--allow-commands", run->allow_commands,
             "Let the run execute commands in the workspace");
  add_optional(*run_app, "--lease", run->lease, "<LEASE>", "Lease id the run works under");
  add_optional(*run_app, "--workspace", run->workspace, "<WORKSPACE>",
               "Authorized workspace root for this task (default: configured workspace)");
  add_optional(*run_app, "--model", run->model, "<MODEL>",
               "Explicit model for this task (default: the connection's model)");
  add_optional(*run_app, "--submit-key", run->submit_key, "<SUBMIT_KEY>",
               "Stable caller key: a retried submission returns the accepted task");
  add_switch(*run_app, "--detach", run->detach, "Print the run and return at once");

  auto get = std::make_shared<AiGet>();
  CLI::App* get_app = add_sub(app, "get", "Show one AI run");
  get_app->add_option("ID", get->id, "Run id")->required();
  CLI::App* list_app = add_sub(app, "list", "List AI runs");
  auto cancel = std::make_shared<AiCancel>();
  CLI::App* cancel_app = add_sub(app, "cancel", "Cancel an AI run");
  cancel_app->add_option("ID", cancel->id, "Run id")->required();
  CLI::App* tasks_app = add_sub(app, "tasks", "List local tasks with their latest execution state");
  auto task = std::make_shared<AiTask>();
  CLI::App* task_app = add_sub(app, "task", "Show one task with all executions and tool receipts");
  task_app->add_option("ID", task->id, "Task id")->required();

  auto cont = std::make_shared<AiContinue>();
  CLI::App* cont_app = add_sub(app, "continue",
                               "Continue a task (or any of its execution ids) with a follow-up "
                               "prompt; resumes the same native session");
  cont_app->add_option("ID", cont->id, "Task id or one of its execution ids")->required();
  add_required(*cont_app, "--prompt", cont->prompt, "<PROMPT>", "The follow-up prompt");
  add_optional(*cont_app, "--submit-key", cont->submit_key, "<SUBMIT_KEY>",
               "Stable caller key: a retried submission returns the accepted execution");
  add_switch(*cont_app, "--detach", cont->detach, "Print the execution and return at once");

  auto accept = std::make_shared<AiAccept>();
  CLI::App* accept_app =
      add_sub(app, "accept", "Mark the user's acceptance decision on a task outcome");
  accept_app->add_option("ID", accept->id, "Task id")->required();
  add_required(*accept_app, "--decision", accept->decision, "<DECISION>", "The user's decision");
  add_optional(*accept_app, "--note", accept->note, "<NOTE>", "A note kept with the decision");
  CLI::App* caps_app =
      add_sub(app, "capabilities",
              "List authorized workspaces and configured connections selectable per task");
  registry.make_group(app);
  const auto parsed = [](AiCommand command) {
    return with_home(Ai{std::move(command)},
                     [](const Path& home, const Ai& ai) { return ai_command(home, ai.command); });
  };
  registry.add_group_entry(app, {{run_app, [=] { return parsed(*run); }},
                                 {get_app, [=] { return parsed(*get); }},
                                 {list_app, [=] { return parsed(AiList{}); }},
                                 {cancel_app, [=] { return parsed(*cancel); }},
                                 {tasks_app, [=] { return parsed(AiTasks{}); }},
                                 {task_app, [=] { return parsed(*task); }},
                                 {cont_app, [=] { return parsed(*cont); }},
                                 {accept_app, [=] { return parsed(*accept); }},
                                 {caps_app, [=] { return parsed(AiCapabilities{}); }}});
}

}  // namespace orrery_client::cli
