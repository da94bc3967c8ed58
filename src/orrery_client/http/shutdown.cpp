#include "orrery_client/http/shutdown.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orrery_client::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> serve_shutdown(StopFlag stop,
                                     std::shared_ptr<ServiceRuntime> runtime,
                                     std::shared_ptr<asio::signal_set> signals) {
  auto signal_wait = [&signals]() -> asio::awaitable<void> {
    // An error while waiting counts as an interrupt.
    (void)co_await signals->async_wait(asio::as_tuple(asio::use_awaitable));
  };
  (void)co_await (signal_wait() || stop.wait());
  boost::system::error_code ignored;
  signals->clear(ignored);
  stop.set();
  // No device collaboration and no AI task service run in this service; what remains is the
  // runtime's command sessions, each stopped with its process group.
  co_await runtime->cancel_running();
}

}  // namespace orrery_client::http
