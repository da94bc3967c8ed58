#pragma once
// The record in which the gateway mode keeps its running device loops: their timer lists, the
// Dezi serve pieces and the direct-connect handle; and the ordered shutdown of all of them. The
// Dezi serve loop and the direct-connect service are reached through the narrow ports below.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "local_gateway/satellite/timers.hpp"

namespace local_gateway::satellite {

// What the record needs of the Dezi serve loop: its gate, its presence file and whether it is
// executing anything. Implemented by the serve loop; any thread.
class HandServe {
public:
  // The two counts of the serve's call pool.
  struct PoolState {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
  };

  virtual ~HandServe() = default;
  // Releases the serve gate so no further call is admitted. Never blocks.
  virtual void release_gate() = 0;
  // The path of the serve's presence file, when its presence record holds one.
  [[nodiscard]] virtual std::optional<std::filesystem::path> presence_file() const = 0;
  // The counts of the serve's call pool, read without waiting.
  [[nodiscard]] virtual PoolState pool_state() const = 0;
  // How many commands of the serve's native command hub are live.
  [[nodiscard]] virtual std::size_t live_commands() const = 0;
};

// The sending side of the direct-connect service's stop signal (a watched boolean).
class DirectConnectStop {
public:
  virtual ~DirectConnectStop() = default;
  // How many listeners watch the signal.
  [[nodiscard]] virtual std::size_t listener_count() const = 0;
  // Sets the signal to true and wakes every listener. Never blocks.
  virtual void send_stop() = 0;
};

// The running device loops. Owned by the gateway mode while it runs; `stop` may be called from
// any thread (once is enough; later calls find the lists empty). Dropping the record cancels
// whatever timers are still in its lists.
class Satellite {
public:
  Satellite() = default;
  Satellite(const Satellite&) = delete;
  Satellite& operator=(const Satellite&) = delete;

  // Timers of the sharing schedule, AI auto-connect, model catalog, device presence, keep-awake
  // and Dezi serve loops.
  timers::Timers loop_timers;
  // Timers and tasks of the tray intents loop.
  timers::Timers tray_timers;
  // The Dezi serve loop, when it is armed.
  std::unique_ptr<HandServe> hand_serve;
  // The direct-connect service's stop signal, when it runs.
  std::unique_ptr<DirectConnectStop> direct_connect;

  // Stops the loop timers; signals direct connect when anything listens; releases the Dezi serve
  // gate and removes its presence file (errors ignored); then stops the tray timers. Ticks
  // already running run to their end.
  void stop();
  // Whether the Dezi executes anything: a call counted in its pool or a live command; false
  // without a Dezi serve.
  [[nodiscard]] bool hand_busy() const;
};

}  // namespace local_gateway::satellite
