#pragma once
// The descriptor of a native task on an ACP agent program (Kimi or Gemini): which program,
// environment, workspace and agent kind. Builds values only; nothing is started.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orrery_client/worker/provider.hpp"

namespace orrery_client::worker::acp_task {

// The ACP agent program kind.
enum class AcpBin : std::uint8_t { Kimi, Gemini };

struct AcpTask {
  std::string executable;
  std::filesystem::path temp_dir;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::pair<std::string, std::string>> command_env;  // always empty
  std::vector<std::string> args;
  std::filesystem::path workspace;
  double timeout_ms = 900000;
  AcpBin bin = AcpBin::Kimi;
};

// The task for a Kimi or Gemini provider; nothing for every other family.
[[nodiscard]] std::optional<AcpTask> build(
    const std::filesystem::path& workspace,
    const provider::BoundProvider& bound,
    const std::string& arg,
    const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace orrery_client::worker::acp_task
