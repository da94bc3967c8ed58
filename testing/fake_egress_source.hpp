#pragma once
// The shared fake of the region gate's egress source port: scripted outcomes, an optional delay
// or a hang until cancelled, and a record of every call. Internally locked; callable from any
// thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "region_gate/egress_source.hpp"
#include "region_gate/verdict.hpp"

namespace orrery_testing {

class FakeEgressSource final : public region_gate::egress_source::EgressSource {
public:
  using SourceOutcome = region_gate::verdict::SourceOutcome;

  // A source named `id` that answers `fallback` whenever nothing is queued.
  explicit FakeEgressSource(std::string id = "cloudflare-trace",
                            SourceOutcome fallback = answer("US", "203.0.113.7"));

  // An answer with the given country and address, no region, no anonymizer.
  [[nodiscard]] static SourceOutcome answer(std::optional<std::string> country,
                                            std::optional<std::string> ip = std::nullopt);

  // Queues outcomes given by the next calls, in order.
  void push(SourceOutcome outcome);
  // Replaces the outcome given when the queue is empty.
  void set_fallback(SourceOutcome outcome);
  // Each call waits this long on a timer of the caller's executor before it answers.
  void set_delay(std::chrono::milliseconds delay);
  // Each call waits until it is cancelled (a source that never answers).
  void set_hang(bool hang);

  // The number of calls so far and the contexts they received.
  [[nodiscard]] std::size_t calls() const;
  [[nodiscard]] std::vector<region_gate::egress_source::ObservationContext> contexts() const;

  // EgressSource
  [[nodiscard]] std::string_view id() const override { return id_; }
  [[nodiscard]] boost::asio::awaitable<SourceOutcome> observe(
      region_gate::egress_source::ObservationContext context) const override;

private:
  std::string id_;
  mutable std::mutex mutex_;  // guards the members below
  mutable std::deque<SourceOutcome> queue_;
  SourceOutcome fallback_;
  std::chrono::milliseconds delay_{0};
  bool hang_ = false;
  mutable std::vector<region_gate::egress_source::ObservationContext> contexts_;
};

}  // namespace orrery_testing
