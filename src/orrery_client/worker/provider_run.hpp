#pragma once
// The provider lane run of an instruction: the agent gets a Dezi MCP server, runs the prompt on
// the bound provider (ACP session, Codex exec or app-server, or the Claude lane), the activity
// log and the caller's process record are fed, cancellation is honoured with a bounded grace,
// and the agent is always stopped before the run returns. Also the choice of the launch model.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orrery_client/worker/activity.hpp"
#include "orrery_client/worker/claude_lane.hpp"
#include "orrery_client/worker/codex_app_server.hpp"
#include "orrery_client/worker/hand_server.hpp"
#include "orrery_client/worker/lane_settings.hpp"
#include "orrery_client/worker/provider.hpp"
#include "orrery_client/worker/receipt.hpp"
#include "orrery_client/worker/tree.hpp"

namespace orrery_client::worker {

inline constexpr std::string_view kCancelledBeforeLaunch =
    "instruction cancelled before the provider was launched";
inline constexpr std::string_view kRelayLanesOnly =
    "the Vuzed-Avov relay runs only on the Claude and Codex CLI lanes";
inline constexpr std::string_view kAuthorityRefusedPrefix = "authority refused before launch: ";
inline constexpr std::string_view kLaunchFailedPrefix = "provider launch failed: ";
inline constexpr std::string_view kCancelledDuringStartup =
    "instruction cancelled during provider startup; no prompt was sent";
inline constexpr std::string_view kProviderNotStopped =
    "instruction cancelled; the provider did not stop on request and was terminated";
inline constexpr std::string_view kCancelledTurnPrefix = "instruction cancelled: ";
inline constexpr std::string_view kAnswerDiscarded =
    "instruction cancelled; the provider answer was discarded";
inline constexpr std::string_view kEmptyResponse = "provider returned an empty response";
inline constexpr std::string_view kCodexGroupStopped =
    "instruction cancelled; the Codex process group was stopped";
inline constexpr std::string_view kControlNeedsThreadFormat =
    "codex app-server control \"{}\" acts on a recorded thread only; without one it would start "
    "an unrelated session";
inline constexpr std::string_view kControlNeedsThreadCode =
    "CODEX_APP_SERVER_CONTROL_REQUIRES_THREAD";
inline constexpr std::string_view kCodexSpawnFormat = "spawn {} {}";
inline constexpr std::string_view kCodexCliSource = "codex-cli";
inline constexpr std::string_view kNoBrowser = "NO_BROWSER";

// The caller's record of the agent process: its id, the first snapshot of its tree and the tree
// observer. Internally consistent under its mutex.
struct ProcessRecord {
  std::mutex mutex;
  std::optional<std::uint32_t> pid;            // guarded by mutex
  std::vector<tree::Instance> first_snapshot;  // guarded by mutex
  std::shared_ptr<tree::ProcessTree> tree;     // guarded by mutex
};

// The receipt of a Codex app-server run: its JSON and source name.
struct ReceiptSlot {
  std::mutex mutex;
  std::optional<nlohmann::json> value;  // guarded by mutex
  std::string source;                   // guarded by mutex
};

// What a Codex exec run records for its caller, each once: its run time and the stream's final
// record.
struct CodexCells {
  std::mutex mutex;
  std::optional<double> duration_ms;           // guarded by mutex
  std::optional<nlohmann::json> final_record;  // guarded by mutex
};

// The relay runtime of an instruction under a Vuzed-Avov lease.
struct RelayRuntime {
  std::filesystem::path dir;
};
// Where the agent's Dezi server comes from: the relay runtime or the Worker's own Dezi.
using DeziSource = std::variant<RelayRuntime, HandAuthority>;

// The Codex lane of a run: exec, or app-server in its folder with the instruction's request.
struct CodexLane {
  enum class Kind { Exec, AppServer };
  Kind kind = Kind::Exec;
  std::filesystem::path app_server_dir;
  codex_app_server::Request request;
};

// Everything one run is given. The shared records are the caller's.
struct ProviderRunInputs {
  claude_lane::LaneOptions lane_options;
  std::vector<std::string> hand_extra_args;
  std::optional<CodexLane> codex_lane;
  std::optional<std::string> fixed_action_offer_json;
  std::filesystem::path worker_home;
  std::string instruction_id;
  provider::BoundProvider provider;
  std::string model;
  std::string prompt;
  std::shared_ptr<activity::SharedActivityLog> activity;
  std::shared_ptr<ProcessRecord> process;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ReceiptSlot> receipt;
  // Filled by the Codex exec lane when given.
  std::shared_ptr<CodexCells> codex_cells;
  DeziSource dezi = HandAuthority{};
  // The Claude lane's observation record (a fresh one when absent).
  std::shared_ptr<claude_lane::LockedObservation> observation;
  LaneSettings settings;
  // Starts Codex app-server sessions for the session lane (Codex drivers).
  provider::CodexLauncher codex_launcher;
  // Drives the Codex app-server lane (Codex drivers).
  std::shared_ptr<codex_app_server::Driver> app_server;
};

// Runs the instruction's prompt on its provider. Completes only after every agent process it
// started was stopped or exited. The answer (trimmed for session lanes) with the model the
// provider reported, or one error text.
[[nodiscard]] boost::asio::awaitable<std::expected<TurnOutcome, std::string>> run_provider(
    ProviderRunInputs inputs);

// The model a lane launches and, when the strict catalog lane fixed it, its resolution.
struct LaunchModel {
  std::string model;
  std::optional<orrery_protocol::receipt::catalog::CatalogResolution> resolution;
};
[[nodiscard]] std::expected<LaunchModel, std::string> launch_model(
    const nlohmann::json& packet,
    const provider::BoundProvider& bound,
    const std::filesystem::path& home,
    const receipt::StrictLane& strict_lane = {});

namespace detail {
// The Codex lanes, run by run_provider.
[[nodiscard]] boost::asio::awaitable<std::expected<TurnOutcome, std::string>> run_codex_exec(
    const ProviderRunInputs& inputs,
    const std::filesystem::path& run_dir,
    const HandServer& hand,
    const provider::SpawnObserver& spawn_observer);
[[nodiscard]] boost::asio::awaitable<std::expected<TurnOutcome, std::string>> run_codex_app_server(
    const ProviderRunInputs& inputs, const provider::SpawnObserver& spawn_observer);
}  // namespace detail

}  // namespace orrery_client::worker
