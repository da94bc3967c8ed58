#pragma once
// The descriptor of a native Claude seat task: the program and its identity, environment and
// folders, and the catalog operations its runner calls. Builds values only; starts nothing.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery_client/worker/effort.hpp"
#include "orrery_client/worker/grok_task.hpp"
#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker {

inline constexpr std::string_view kClaudePathNotUtf8 = "the Claude executable path is not UTF-8";
inline constexpr std::string_view kSeatStateVariable = "ORRERY_CLAUDE_SEAT_STATE_DIR";
inline constexpr std::string_view kSeatFolder = "claude-personal-seat";
// Models the seat may always use besides the catalog's, appended in this order.
inline constexpr std::string_view kSeatExtraModels[] = {"claude-opus-5", "claude-fable-5-1",
                                                        "claude-fable-5"};

struct ClaudeTask {
  std::string executable;
  std::filesystem::path temp_dir;
  TaskEnv env;
  std::vector<std::string> args;
  std::optional<std::string> model;
  std::filesystem::path seat_dir;
  // {"realpath", "inode", "size", "mtimeMs", "digest"} or the refusal text.
  std::variant<nlohmann::ordered_json, std::string> identity;
  ModelOperation default_model;
  std::function<std::expected<std::vector<std::string>, std::string>()> allowed_models;
  std::function<std::expected<effort::CatalogSeries, std::string>()> series;
  double timeout_ms = kNativeTaskTimeoutMs;
};

// The seat's state folder: "ORRERY_CLAUDE_SEAT_STATE_DIR", else the local share state folder
// followed by "/claude-personal-seat".
[[nodiscard]] std::filesystem::path seat_dir(const TaskEnv& env);

// The Claude seat task for `bound` in `workspace`. Never fails: an unusable program shows in
// `identity`.
[[nodiscard]] ClaudeTask claude_seat_task(const std::filesystem::path& workspace,
                                          const provider::BoundProvider& bound,
                                          const std::string& arg,
                                          const TaskEnv& env);

}  // namespace orrery_client::worker
