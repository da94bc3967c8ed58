#pragma once
// Runs the directory inventory on a blocking thread under a time limit: concurrent callers share
// one scan, and no new scan starts while one abandoned at its limit still runs. Internally
// locked; `run` may be called from any task at once.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/inventory_env.hpp"
#include "local_gateway/satellite/presence.hpp"

namespace local_gateway::satellite::inventory {

using InventoryRows = std::expected<std::vector<base::js::JsValue>, std::string>;
// Where a scan takes its environment; nothing when there is no home folder. Called on a
// blocking thread.
using EnvSource = std::function<std::optional<inventory_env::InventoryEnv>()>;

class InventoryRunner {
public:
  // An idle runner whose callers wait at most `timeout` for one scan.
  InventoryRunner(std::chrono::milliseconds timeout, EnvSource env_source);
  // Waits for a scan job still running (also an abandoned one) to end.
  ~InventoryRunner();
  InventoryRunner(const InventoryRunner&) = delete;
  InventoryRunner& operator=(const InventoryRunner&) = delete;

  // The rows of a scan: joins the scan in flight, or starts one. Errors: "directory-inventory-
  // timeout" (the scan passed the limit; its job keeps running), "directory-inventory-unreaped"
  // (such a job still runs), "directory-inventory-invalid-header" (no environment, rows too
  // large, the job failed, or the scan ended without an answer). Runs on the caller's executor;
  // the runner must outlive the call.
  [[nodiscard]] boost::asio::awaitable<InventoryRows> run();

  // What the runner shares with its scan task, which may outlive one `run` call.
  struct State;

private:
  std::shared_ptr<State> state_;
};

// How long the presence reporter waits for one scan.
inline constexpr std::chrono::seconds kPresenceScanTimeout{5};

// The presence reporter's directory inventory over a runner: each report runs one scan (or
// joins the one in flight) and reports its rows as a list. Shared by the reporter's timers.
class RunnerInventory final : public presence::DirectoryInventory {
public:
  explicit RunnerInventory(std::shared_ptr<InventoryRunner> runner) : runner_(std::move(runner)) {}

  // DirectoryInventory
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsArray, std::string>> run()
      override;

private:
  std::shared_ptr<InventoryRunner> runner_;
};

}  // namespace local_gateway::satellite::inventory
