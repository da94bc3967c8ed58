#include "local_runtime/live_config.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/utf8_lossy.hpp"
#include "local_runtime/config/ai.hpp"
#include "local_runtime/config/ai_edit.hpp"
#include "local_runtime/config/cloud.hpp"
#include "local_runtime/hand_watch/subscriptions.hpp"
#include "local_runtime/permission_sweep.hpp"
#include "local_runtime/runtime.hpp"
#include "local_runtime/share_files.hpp"
#include "workspace_fs/path.hpp"

namespace local_runtime::live_config {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string shown(const fs::path& path) {
  return base::utf8_lossy::decode(path.native());
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<config::JsonValue> value_of(const Json* section) {
  if (section == nullptr || section->is_null()) {
    return std::nullopt;
  }
  return config::JsonValue(*section);
}

// Judges every file watch against the live permissions without holding the table lock: a kept
// watch's waiters are woken, a refused one leaves the table and is closed with
// "permission_changed". Gives the display texts of the closes that failed, in sweep order.
std::vector<std::string> sweep_file_watches(runtime::LocalRuntime& runtime) {
  auto& watches = runtime.file_watches();
  std::vector<std::string> failures;
  for (const auto& [id, watch] : watches.snapshot()) {
    if (permission_sweep::file_watch_allowed(runtime.config(), *watch)) {
      watch->changes->advance();
      continue;
    }
    watches.remove_if_same(id, watch);  // its owner may have removed it meanwhile
    if (auto closed = watch->close(hand_watch::end_reasons::kPermissionChanged); !closed) {
      failures.push_back(closed.error().display());
    }
  }
  return failures;
}

// Closes every handle the live permissions no longer allow. Each session decision reads a fresh
// configuration snapshot under the family's table lock ("runtime map" inside it, never the
// reverse); closing raises the handle's shutdown signal after it left its table. Fails with
// stop_unconfirmed when a file watch could not be closed; every other close is a signal.
std::expected<void, RuntimeError> sweep(runtime::LocalRuntime& runtime) {
  const auto raise_all = [](const auto& taken) {
    for (const auto& handle : taken) {
      handle->cancel->raise();
    }
  };
  raise_all(runtime.lsp().take_if([&runtime](const hand_lsp::Entry& entry) {
    // Sessions of this build hold no documents yet, so only the server is judged.
    return !permission_sweep::keep_lsp_session(runtime.config(), entry.owner, entry.server,
                                               entry.config.workspace_root, std::nullopt);
  }));
  raise_all(runtime.mcp().take_if([&runtime](const hand_mcp::Entry& entry) {
    return !permission_sweep::keep_mcp_session(runtime.config(), entry.owner, entry.server);
  }));
  raise_all(runtime.websockets().take_if([&runtime](const hand_http::websocket::Connection& c) {
    return !permission_sweep::keep_network_handle(runtime.config(), c.owner, c.target);
  }));
  raise_all(runtime.sse().take_if([&runtime](const hand_http::sse::Subscription& s) {
    return !permission_sweep::keep_network_handle(runtime.config(), s.owner, s.target);
  }));
  const auto failures = sweep_file_watches(runtime);
  if (failures.empty()) {
    return {};
  }
  return std::unexpected(make_runtime_error(
      RuntimeErrorCode::StopUnconfirmed,
      fmt::format(kWatchSweepFailedFormat, hand_watch::watch_codes::kReleaseFailed,
                  fmt::join(failures, "; "))));
}

}  // namespace

config::RuntimeStatus status(runtime::LocalRuntime& runtime) {
  config::RuntimeStatus out;
  // The document's workspace folders as they are now; canonicalised below, outside the lock.
  config::ClientConfig folders;
  {
    auto inner = runtime.lock();
    out.accepting = runtime.is_accepting();
    out.workspace_root = inner->root.root();
    folders.workspace_root = inner->config.workspace_root;
    folders.workspaces = inner->config.workspaces;
    out.listen = inner->config.listen;
    const auto& ai = inner->config.ai;
    const auto& cloud = inner->config.cloud;
    out.ai = config::capability_status(config::kCapabilityAi, ai ? &ai->get() : nullptr);
    out.cloud =
        config::capability_status(config::kCapabilityCloud, cloud ? &cloud->get() : nullptr);
    out.execution_count = inner->commands.size();
  }
  // File-system queries: every status request holding "runtime map" through them made status
  // requests queue behind each other and behind every other user of the lock.
  out.workspace_ok = is_dir(out.workspace_root);
  out.workspaces = folders.authorized_workspaces();
  out.paused = !out.accepting;
  return out;
}

std::expected<std::vector<fs::path>, RuntimeError> apply_workspaces(
    runtime::LocalRuntime& runtime, const std::vector<fs::path>& entries) {
  std::vector<fs::path> list;
  for (const auto& entry : entries) {
    if (entry.empty() || !entry.is_absolute()) {
      return std::unexpected(
          config_error(fmt::format(kWorkspaceEntryAbsoluteFormat, shown(entry))));
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(entry, ec);
    if (ec) {
      return std::unexpected(config_error(fmt::format(kWorkspaceEntryErrorFormat, shown(entry),
                                                      share_files::os_error_text(ec.value()))));
    }
    if (!is_dir(canonical)) {
      return std::unexpected(
          config_error(fmt::format(kWorkspaceEntryNotDirFormat, shown(canonical))));
    }
    if (std::find(list.begin(), list.end(), canonical) == list.end()) {
      list.push_back(canonical);
    }
  }
  auto inner = runtime.lock();
  inner->config.workspaces = list;
  return list;
}

std::expected<fs::path, RuntimeError> apply_workspace_root(runtime::LocalRuntime& runtime,
                                                           const fs::path& root) {
  config::ClientConfig candidate = config::ClientConfig::example(root);
  // One snapshot per copied section, as concurrent edits are last-writer-wins.
  candidate.listen = runtime.config().listen;
  candidate.ai = runtime.config().ai;
  candidate.cloud = runtime.config().cloud;
  candidate.workspaces = runtime.config().workspaces;
  auto valid = config::ClientConfig::validate(std::move(candidate));
  if (!valid) {
    return std::unexpected(std::move(valid.error()));
  }
  const fs::path& validated = valid->workspace_root;
  struct stat st {};
  if (::stat(validated.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(validated, ec);
    if (ec) {
      return std::unexpected(RuntimeError::from_io(ec));
    }
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(validated, ec);
  if (ec) {
    return std::unexpected(config_error(
        fmt::format(kRootErrorFormat, shown(validated), share_files::os_error_text(ec.value()))));
  }
  if (!is_dir(canonical)) {
    return std::unexpected(config_error(std::string(kRootNotDirectory)));
  }
  auto admitted = workspace_fs::canonicalize_existing_dir(canonical);
  if (!admitted) {
    return std::unexpected(RuntimeError::from_fs(admitted.error()));
  }
  runtime.replace_root(*admitted);
  return *admitted;
}

std::expected<void, RuntimeError> apply_ai(runtime::LocalRuntime& runtime, const Json* section) {
  auto next = value_of(section);
  const Json* next_json = next ? &next->get() : nullptr;
  if (auto parsed = config::parse_ai_config(next_json); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  const auto current = runtime.config().ai;
  if (auto checked = config::validate_ai_edit(current ? &current->get() : nullptr, next_json);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto inner = runtime.lock();
  inner->config.ai = std::move(next);
  return {};
}

bool apply_mcp_servers(runtime::LocalRuntime& runtime,
                       const std::map<std::string, config::McpServerConfig>& servers) {
  {
    auto inner = runtime.lock();
    if (inner->config.mcp_servers == servers) {
      return false;
    }
    inner->config.mcp_servers = servers;
  }  // "runtime map" is released before "MCP sessions" is taken
  auto dropped = runtime.mcp().take_if([&servers](const hand_mcp::Entry& entry) {
    const auto it = servers.find(entry.server);
    return it == servers.end() || !(it->second == entry.config);
  });
  for (const auto& entry : dropped) {
    if (!servers.contains(entry->server)) {
      entry->cancel->raise();
    }
  }
  return true;
}

std::expected<void, RuntimeError> apply_cloud(runtime::LocalRuntime& runtime, const Json* section) {
  auto next = value_of(section);
  if (auto parsed = config::parse_cloud_config(next ? &next->get() : nullptr); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  {
    auto inner = runtime.lock();
    inner->config.cloud = std::move(next);
  }
  return sweep(runtime);
}

}  // namespace local_runtime::live_config
