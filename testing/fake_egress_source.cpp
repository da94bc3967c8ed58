#include "testing/fake_egress_source.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orrery_testing {

namespace asio = boost::asio;
using region_gate::egress_source::ObservationContext;

FakeEgressSource::FakeEgressSource(std::string id, SourceOutcome fallback)
    : id_(std::move(id)), fallback_(std::move(fallback)) {}

FakeEgressSource::SourceOutcome FakeEgressSource::answer(std::optional<std::string> country,
                                                         std::optional<std::string> ip) {
  region_gate::verdict::ParsedAnswer parsed;
  parsed.country = std::move(country);
  parsed.ip = std::move(ip);
  return SourceOutcome{SourceOutcome::Answer{std::move(parsed)}};
}

void FakeEgressSource::push(SourceOutcome outcome) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(outcome));
}

void FakeEgressSource::set_fallback(SourceOutcome outcome) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(outcome);
}

void FakeEgressSource::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void FakeEgressSource::set_hang(bool hang) {
  std::lock_guard lock(mutex_);
  hang_ = hang;
}

std::size_t FakeEgressSource::calls() const {
  std::lock_guard lock(mutex_);
  return contexts_.size();
}

std::vector<ObservationContext> FakeEgressSource::contexts() const {
  std::lock_guard lock(mutex_);
  return contexts_;
}

asio::awaitable<FakeEgressSource::SourceOutcome> FakeEgressSource::observe(
    ObservationContext context) const {
  SourceOutcome outcome;
  std::chrono::milliseconds delay{0};
  bool hang = false;
  {
    std::lock_guard lock(mutex_);
    contexts_.push_back(std::move(context));
    if (queue_.empty()) {
      outcome = fallback_;
    } else {
      outcome = std::move(queue_.front());
      queue_.pop_front();
    }
    delay = delay_;
    hang = hang_;
  }
  if (hang || delay.count() > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (hang) {
      timer.expires_at(asio::steady_timer::time_point::max());
    } else {
      timer.expires_after(delay);
    }
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return outcome;
}

}  // namespace orrery_testing
