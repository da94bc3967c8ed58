#pragma once
// The shared state behind Server, private to http_server: the server's strand, listener and
// connection list, split over server.cpp (binding, running), server_accept.cpp (accepting within
// the connection cap), server_session.cpp (one connection's requests) and server_drain.cpp.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_server/server.hpp"

namespace http_server {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// A wake-up confined to one strand: notify() before the wait starts is kept, so no event is lost
// between a check and the wait that follows it.
class Event {
public:
  explicit Event(const Strand& strand) : timer_(strand) {}

  void notify() {
    pending_ = true;
    timer_.cancel();
  }
  // Completes at the next notify (at once when one is pending) or after `bound`.
  boost::asio::awaitable<void> wait(std::optional<std::chrono::milliseconds> bound) {
    if (!pending_) {
      if (bound) {
        timer_.expires_after(*bound);
      } else {
        timer_.expires_at(boost::asio::steady_timer::time_point::max());
      }
      (void)co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    pending_ = false;
  }

private:
  boost::asio::steady_timer timer_;
  bool pending_ = false;
};

// One open connection.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket open)
      : socket(std::move(open)), deadline_timer(socket.get_executor()) {
    deadline_timer.expires_at(boost::asio::steady_timer::time_point::max());
  }
  boost::asio::ip::tcp::socket socket;  // used on the connection's strand
  // The one deadline of the current phase (waiting, reading, writing); max while a handler runs
  // or a stream's producer waits. Moving it later is only a store: the timer wakes at its older
  // expiry, finds the deadline still ahead and sleeps again, so the usual request re-arms nothing.
  // The timer is re-armed only when the deadline moves before its expiry. Both on the strand.
  boost::asio::steady_timer deadline_timer;
  boost::asio::steady_timer::time_point deadline = boost::asio::steady_timer::time_point::max();
  bool ended = false;  // strand: the session is over; the watch ends too
  // Order of the moment the connection began waiting for its next request (smaller is longer
  // ago); 0 while a handler runs or an answer is written. Written on the connection's strand,
  // read on the server's.
  std::atomic<std::uint64_t> waiting_since{0};
  // The rest is touched only on the server's strand.
  std::list<std::shared_ptr<Connection>>::iterator self;
  bool chosen_to_close = false;

  void expire_at(boost::asio::steady_timer::time_point when) {
    deadline = when;
    if (when < deadline_timer.expiry()) {
      deadline_timer.expires_at(when);  // wakes the watch, which waits again for the new time
    }
  }
  void expire_after(std::chrono::milliseconds span) {
    expire_at(std::chrono::steady_clock::now() + span);
  }
  void expire_never() { deadline = boost::asio::steady_timer::time_point::max(); }
};

// The shared state of one server. Members marked "strand" are touched only on `strand`.
struct Server::Core : std::enable_shared_from_this<Server::Core> {
  Core(boost::asio::any_io_executor io, Settings bounds)
      : executor(std::move(io)),
        strand(boost::asio::make_strand(executor)),
        acceptor(strand),
        accept_event(strand),
        drain_event(strand),
        settings(std::move(bounds)) {}

  boost::asio::any_io_executor executor;
  Strand strand;
  boost::asio::ip::tcp::acceptor acceptor;  // strand
  boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
  std::expected<std::string, ServerError> bound;
  Event accept_event;  // strand: the listener is readable, room was made, or it closed
  Event drain_event;   // strand: a connection ended
  const Settings settings;
  Handler handler;  // set before accepting starts, read-only afterwards
  std::list<std::shared_ptr<Connection>> connections;  // strand
  std::size_t closing = 0;                             // strand: chosen to close, not yet ended
  bool listener_armed = false;                         // strand
  std::atomic<bool> draining{false};
  // Set while accepting waits for room; connections then report when they start waiting.
  std::atomic<bool> waiting_for_room{false};
  std::atomic<std::uint64_t> wait_order{0};

  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<Core> self);
  static boost::asio::awaitable<void> session(std::shared_ptr<Core> self,
                                              std::shared_ptr<Connection> conn);
  static boost::asio::awaitable<void> drain(std::shared_ptr<Core> self);
  // Closes the connection's socket once its deadline has passed; ends with the session.
  static boost::asio::awaitable<void> watch(std::shared_ptr<Connection> conn);

  bool at_cap() const { return connections.size() - closing >= settings.max_connections; }
  Connection* longest_waiting() const;
  bool close_longest_waiting();
  void arm_listener();
  void start_connection(int fd);
  void connection_ended(const std::shared_ptr<Connection>& conn);
  void mark_waiting(Connection& conn);
};

}  // namespace http_server
