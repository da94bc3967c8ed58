#pragma once
// The shared fake of the admission's host observer port: an answer per egress route (a default
// for the others) and a record of the routes asked. Internally locked; any thread.

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "region_gate/host_observer.hpp"

namespace orrery_testing {

class FakeHostObserver final : public region_gate::host_observer::HostObserver {
public:
  using Answer = std::expected<region_gate::policy::HostObservation, std::string>;

  // Answers `fallback` for every route without an answer of its own; by default a verified US
  // host.
  explicit FakeHostObserver(Answer fallback = verified("US"));

  // A verified observation of `country`.
  [[nodiscard]] static Answer verified(std::string country);

  // The answer for `route` from now on.
  void answer(const region_gate::policy::EgressRoute& route, Answer answer);

  // The routes asked, in call order.
  [[nodiscard]] std::vector<region_gate::policy::EgressRoute> asked() const;
  [[nodiscard]] std::size_t calls() const;

  // HostObserver
  [[nodiscard]] boost::asio::awaitable<Answer> observe(
      region_gate::policy::EgressRoute route) const override;

private:
  mutable std::mutex mutex_;  // guards the members below
  Answer fallback_;
  std::map<std::optional<std::string>, Answer> answers_;
  mutable std::vector<region_gate::policy::EgressRoute> asked_;
};

}  // namespace orrery_testing
