#pragma once
// The graceful shutdown sequence of the local service: waits for the first of Ctrl-C, SIGTERM
// or the stop flag, publishes the stop, then stops the work the service started before the
// server drains.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "orrery_client/http/runtime_bridge.hpp"
#include "orrery_client/http/stop_flag.hpp"

namespace orrery_client::http {

// Completes once a stop cause arrived and the runtime's commands are cancelled (each cleanup
// failure is reported and the sequence goes on). `signals` is made for SIGINT and SIGTERM by
// the caller before the service accepts anyone: it needs descriptors of its own, which a flood
// of connections could otherwise exhaust before the wait begins. Runs at most once per service;
// `runtime` is shared with the handlers.
[[nodiscard]] boost::asio::awaitable<void> serve_shutdown(
    StopFlag stop,
    std::shared_ptr<ServiceRuntime> runtime,
    std::shared_ptr<boost::asio::signal_set> signals);

}  // namespace orrery_client::http
