#include "orrery_client/worker/codex_exec.hpp"

#include <sys/wait.h>

#include <cstdlib>

#include <fmt/format.h>

#include "orrery_client/worker/claude_lane.hpp"

namespace orrery_client::worker::codex_exec {

namespace {

using nlohmann::json;

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) {
    return {};
  }
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

ExecPlan plan_args(const provider::BoundProvider& bound,
                   const std::string& model,
                   const std::string& prompt,
                   const HandServer& hand) {
  ExecPlan plan;
  plan.args = {"exec", "--json", "--skip-git-repo-check", "--model", model};
  if (bound.effort && !bound.effort->empty()) {
    plan.args.insert(plan.args.end(),
                     {"-c", fmt::format("model_reasoning_effort=\"{}\"", *bound.effort)});
  }
  const std::string server = fmt::format("mcp_servers.{}", kHandServerName);
  plan.args.insert(plan.args.end(),
                   {"-c", fmt::format("{}.command={}", server, json(hand.command).dump()), "-c",
                    fmt::format("{}.args={}", server, json(hand.args).dump()), "-"});
  plan.stdin_text = prompt;
  return plan;
}

std::map<std::string, std::string> child_env(std::string_view executable) {
  std::map<std::string, std::string> env;
  for (auto& [name, value] : claude_lane::minimal_env(executable)) {
    env.insert_or_assign(name, value);
  }
  if (const char* home = std::getenv(std::string(kCodexHome).c_str()); home != nullptr && *home) {
    env.insert_or_assign(std::string(kCodexHome), home);
  }
  return env;
}

std::expected<std::vector<json>, std::string> Stream::line(std::string_view text) {
  json event = json::parse(text, nullptr, false);
  if (event.is_discarded() || !event.is_object()) {
    return std::vector<json>{};  // not an event line (banners, warnings)
  }
  const std::string type = text_at(event, "type");
  if (auto model = text_at(event, "model"); !model.empty()) {
    model_ = model;
  }
  if (type == "error") {
    return std::unexpected(text_at(event, "message"));
  }
  if (type == "turn.failed") {
    return std::unexpected(text_at(event.value("error", json::object()), "message"));
  }
  if (type == "turn.completed") {
    final_ = event;
  }
  if (type == "item.completed") {
    const json item = event.value("item", json::object());
    if (text_at(item, "type") == "agent_message") {
      answer_ = text_at(item, "text");
    }
  }
  return std::vector<json>{std::move(event)};
}

void report(const json& row, activity::ActivityLog& log) {
  if (text_at(row, "type") == "item.completed") {
    const json item = row.value("item", json::object());
    if (text_at(item, "type") == "agent_message") {
      log.push_text(text_at(item, "text"));
      return;
    }
    log.flush_text();
    log.stamp_activity();
    log.enqueue(json{{"kind", "codex_item"}, {"type", text_at(item, "type")}});
  }
}

std::optional<std::string> exit_label(std::optional<int> wait_status) {
  if (!wait_status) {
    return std::nullopt;
  }
  if (WIFEXITED(*wait_status)) {
    return std::to_string(WEXITSTATUS(*wait_status));
  }
  if (WIFSIGNALED(*wait_status)) {
    return fmt::format("signal {}", WTERMSIG(*wait_status));
  }
  return std::nullopt;
}

std::string exit_error(std::string_view label, std::string_view tail) {
  std::string text = fmt::format(fmt::runtime(kExitErrorFormat), label);
  if (!tail.empty()) {
    text += ": ";
    text += tail;
  }
  return text;
}

std::string empty_error(std::string_view tail) {
  std::string text(kEmptyOutput);
  if (!tail.empty()) {
    text += kEmptyTailSeparator;
    text += tail;
  }
  return text;
}

void CodexReceipt::set_model(std::optional<std::string> model) {
  std::lock_guard lock(mutex_);
  if (model) {
    model_ = std::move(model);
  }
}

std::string CodexReceipt::flush() {
  return {};
}

std::optional<std::string> CodexReceipt::reported_model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

}  // namespace orrery_client::worker::codex_exec
