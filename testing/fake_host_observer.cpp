#include "testing/fake_host_observer.hpp"

namespace orrery_testing {

using region_gate::policy::EgressRoute;

FakeHostObserver::FakeHostObserver(Answer fallback) : fallback_(std::move(fallback)) {}

FakeHostObserver::Answer FakeHostObserver::verified(std::string country) {
  region_gate::policy::HostObservation observation;
  observation.country = std::move(country);
  observation.verified = true;
  return observation;
}

void FakeHostObserver::answer(const region_gate::policy::EgressRoute& route, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(route.proxy, std::move(answer));
}

std::vector<region_gate::policy::EgressRoute> FakeHostObserver::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::size_t FakeHostObserver::calls() const {
  std::lock_guard lock(mutex_);
  return asked_.size();
}

boost::asio::awaitable<FakeHostObserver::Answer> FakeHostObserver::observe(
    region_gate::policy::EgressRoute route) const {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(route.proxy);
    answer = it == answers_.end() ? fallback_ : it->second;
    asked_.push_back(std::move(route));
  }
  co_return answer;
}

}  // namespace orrery_testing
