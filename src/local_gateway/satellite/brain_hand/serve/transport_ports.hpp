#pragma once
// The services of a serve round as this process runs them: call verification with signed
// refusals, admitted execution on a blocking thread (never on an asynchronous worker) through the
// admitted round below, the owner's confirmation, the cancellation question asked of the Cloud's
// audit route, result delivery and redelivery, and the execution pool's dispatch. What this
// runtime does not have yet (the device signer, paid calls, tools beyond the tool runner) answers
// as not started.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/js/value.hpp"
#include "local_gateway/platform/owner_dialog.hpp"
#include "local_gateway/satellite/brain_hand/serve/pool.hpp"
#include "local_gateway/satellite/brain_hand/serve/timing.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport.hpp"
#include "local_gateway/satellite/brain_hand/serve/transport_admitted.hpp"

namespace local_gateway::satellite::brain_hand::serve::transport {

inline constexpr std::string_view kNotStarted = "not_started";
inline constexpr std::string_view kNoToolRunner = "tool {} on this Dezi runtime";
inline constexpr std::string_view kNoPaidCalls = "cash Dezi calls on this Dezi runtime";
inline constexpr std::string_view kNoRelease = "owner-held resources on this Dezi runtime";

// Runs one verified, admitted call's tool on a blocking thread: its answer or how it failed.
using ToolRunner = std::function<RunOutcome(const RoundCtx& ctx, const base::js::JsValue& call)>;

// What the live round services share across rounds. Built once per serve loop.
struct LivePorts {
  // Where delivery and relay requests run (the serve loop's I/O executor).
  boost::asio::any_io_executor io;
  // Blocking threads for admitted executions when no pool is given.
  std::shared_ptr<boost::asio::thread_pool> blocking;
  // The serve loop's execution pool; null: admitted calls run inside the round (on `blocking`).
  std::shared_ptr<pool::Pool> pool;
  // The monotonic clock that times executions and the id of its instance.
  std::shared_ptr<timing::MonotonicClock> monotonic;
  std::string clock_instance_id;
  // The tool runner; empty: every tool answers as not started.
  ToolRunner run_tool;
  // The owner's dialog; null: this process's platform dialog.
  platform::OwnerDialog* dialog = nullptr;
};

// Fills every empty port of `ctx` with the live service; ports already set stay. The ports refer
// to `ctx`, which holds them; whoever calls a port holds the context.
void use_live_ports(RoundCtx& ctx, std::shared_ptr<const LivePorts> live);

}  // namespace local_gateway::satellite::brain_hand::serve::transport
