// The one-shot yield of a round and the tick gate the command-line loop holds its rounds at.
#include "local_gateway/satellite/brain_hand/serve.hpp"

// g++ 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace local_gateway::satellite::brain_hand::serve {

namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kGatePoll{5};

}  // namespace

// The sending side: when the last copy of a RoundYield goes, the receiver sees it gone.
struct RoundYield::Sender {
  explicit Sender(std::shared_ptr<YieldReceiver::State> s) : state(std::move(s)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    {
      std::lock_guard lock(state->mutex);
      state->dropped = true;
    }
    state->changed.notify_all();
  }
  std::shared_ptr<YieldReceiver::State> state;
};

bool YieldReceiver::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [this] { return state_->sent || state_->dropped; });
}

std::pair<RoundYield, YieldReceiver> RoundYield::make(std::shared_ptr<GateState> gate) {
  auto state = std::make_shared<YieldReceiver::State>();
  RoundYield yield;
  yield.sender_ = std::make_shared<Sender>(state);
  yield.gate_ = std::move(gate);
  return {std::move(yield), YieldReceiver(std::move(state))};
}

void RoundYield::fire() const {
  if (!sender_) {
    return;
  }
  {
    std::lock_guard lock(sender_->state->mutex);
    if (sender_->state->sent) {
      return;
    }
    sender_->state->sent = true;
  }
  sender_->state->changed.notify_all();
}

asio::awaitable<void> RoundYield::pass() const {
  fire();
  std::shared_ptr<GateState> gate = gate_;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (gate && !gate->open.load()) {
    timer.expires_after(kGatePoll);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      break;
    }
  }
}

}  // namespace local_gateway::satellite::brain_hand::serve
