#include "orrery_client/local_runs.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orrery_client::local_runs {

using nlohmann::json;

struct LocalRunLog::Inner {
  std::mutex mutex;
  std::deque<json> runs;      // guarded by mutex; newest at the front
  std::uint64_t counter = 0;  // guarded by mutex
};

namespace {

json* find_locked(std::deque<json>& runs, std::string_view id) {
  for (auto& run : runs) {
    const auto it = run.find("id");
    if (it != run.end() && it->is_string() && it->get_ref<const std::string&>() == id) {
      return &run;
    }
  }
  return nullptr;
}

json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

std::uint64_t sort_time(const json& row) {
  const auto it = row.find("updatedUnixMs");
  if (it != row.end() && it->is_number_unsigned()) {
    return it->get<std::uint64_t>();
  }
  if (it != row.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return 0;
}

void merge_nodes(json& record, const json& answer_nodes) {
  json merged =
      record.contains("nodes") && record["nodes"].is_array() ? record["nodes"] : json::array();
  for (const auto& node : answer_nodes) {
    const json key = member_or_null(node, "node");
    auto same = std::find_if(merged.begin(), merged.end(), [&](const json& known) {
      return member_or_null(known, "node") == key;
    });
    if (same != merged.end()) {
      *same = node;
    } else {
      merged.push_back(node);
    }
  }
  record["nodes"] = std::move(merged);
}

}  // namespace

RunOutcome RunOutcome::failed(std::string code, std::string message) {
  RunOutcome out;
  out.error = Failure{std::move(code), std::move(message)};
  return out;
}

RunOutcome RunOutcome::answered(const json& answer) {
  RunOutcome out;
  out.answer = std::make_shared<const json>(answer);
  return out;
}

LocalRunLog::LocalRunLog() : inner_(std::make_shared<Inner>()) {}

std::string LocalRunLog::begin(const json& flow, std::uint64_t now_ms) const {
  std::string title;
  for (const char* key : {"title", "name", "flowRef"}) {
    if (flow.is_object() && flow.contains(key) && flow[key].is_string()) {
      title = flow[key].get<std::string>();
      break;
    }
  }
  std::string origin = "local";
  if (flow.is_object() && flow.contains("origin") && flow["origin"].is_string()) {
    origin = flow["origin"].get<std::string>();
  }
  json nodes = json::array();
  if (flow.is_object() && flow.contains("order") && flow["order"].is_array()) {
    for (const auto& name : flow["order"]) {
      if (name.is_string()) {
        nodes.push_back({{"node", name}, {"state", "pending"}});
      }
    }
  }
  std::lock_guard lock(inner_->mutex);
  const std::uint64_t counter = ++inner_->counter;
  std::string id = fmt::format("{}{}_{}", kRunIdPrefix, now_ms, counter);
  inner_->runs.push_front(json{{"id", id},
                               {"kind", "dag"},
                               {"origin", std::move(origin)},
                               {"title", std::move(title)},
                               {"state", "running"},
                               {"startedUnixMs", now_ms},
                               {"updatedUnixMs", now_ms},
                               {"nodes", std::move(nodes)}});
  while (inner_->runs.size() > kMaxRuns) {
    inner_->runs.pop_back();
  }
  return id;
}

void LocalRunLog::progress(std::string_view id, const json& nodes, std::uint64_t now_ms) const {
  std::lock_guard lock(inner_->mutex);
  json* record = find_locked(inner_->runs, id);
  if (record == nullptr) {
    return;
  }
  (*record)["updatedUnixMs"] = now_ms;
  (*record)["nodes"] = nodes;
  if (nodes.is_array()) {
    for (const auto& node : nodes) {
      if (member_or_null(node, "state") == "waiting") {
        (*record)["state"] = "waiting";
        break;
      }
    }
  }
}

void LocalRunLog::finish(std::string_view id,
                         const RunOutcome& outcome,
                         std::uint64_t now_ms) const {
  std::lock_guard lock(inner_->mutex);
  json* record = find_locked(inner_->runs, id);
  if (record == nullptr) {
    return;
  }
  (*record)["updatedUnixMs"] = now_ms;
  (*record)["finishedUnixMs"] = now_ms;
  if (outcome.error) {
    (*record)["state"] = "failed";
    (*record)["error"] = {{"code", outcome.error->code}, {"message", outcome.error->message}};
    return;
  }
  const json& answer = outcome.answer ? *outcome.answer : json(nullptr);
  if (member_or_null(answer, "started") == json(false)) {
    (*record)["state"] = "not_started";
    (*record)["check"] = member_or_null(answer, "check");
    (*record)["unsupported"] = member_or_null(answer, "unsupported");
    return;
  }
  (*record)["state"] = member_or_null(answer, "succeeded") == json(true) ? "succeeded" : "failed";
  const json nodes = member_or_null(answer, "nodes");
  merge_nodes(*record, nodes.is_array() ? nodes : json::array());
}

std::optional<json> LocalRunLog::get(std::string_view id) const {
  std::lock_guard lock(inner_->mutex);
  if (json* record = find_locked(inner_->runs, id)) {
    return *record;
  }
  return std::nullopt;
}

std::vector<json> LocalRunLog::list() const {
  std::lock_guard lock(inner_->mutex);
  return {inner_->runs.begin(), inner_->runs.end()};
}

json ai_task_row(const json& view) {
  std::string state = "queued";
  const json latest = member_or_null(view, "latest_execution");
  const json latest_state = member_or_null(latest, "state");
  if (latest_state.is_string() && !latest_state.get<std::string>().empty()) {
    state = latest_state.get<std::string>();
  }
  return json{{"id", member_or_null(view, "task_id")},
              {"kind", "ai-task"},
              {"origin", "local"},
              {"title", member_or_null(view, "goal")},
              {"state", std::move(state)},
              {"startedUnixMs", member_or_null(view, "created_unix_ms")},
              {"updatedUnixMs", member_or_null(view, "updated_unix_ms")},
              {"executionCount", member_or_null(view, "execution_count")}};
}

json runs_body(const std::vector<json>& local,
               const std::vector<json>& ai_tasks,
               const json& collab_status) {
  std::vector<json> rows(local.begin(), local.end());
  for (const auto& view : ai_tasks) {
    rows.push_back(ai_task_row(view));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const json& a, const json& b) { return sort_time(a) > sort_time(b); });
  const json connection = member_or_null(member_or_null(collab_status, "connection"), "state");
  std::string connection_text;
  std::string sync_state = "not_configured";
  if (connection.is_string()) {
    connection_text = connection.get<std::string>();
    if (connection_text == "connected") {
      sync_state = "synced";
    } else if (!connection_text.empty() && connection_text != "not_configured") {
      sync_state = "not_connected";
    }
  }
  return json{{"schema", kRunsSchema},
              {"runs", rows},
              {"sync",
               {{"state", sync_state},
                {"connection", connection_text},
                {"pending", nullptr},
                {"lastError", member_or_null(collab_status, "last_error")}}}};
}

}  // namespace orrery_client::local_runs
