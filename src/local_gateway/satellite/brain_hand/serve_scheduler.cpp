// The serve scheduler: one round per lease, a working-slot limit, oldest start first.
#include <algorithm>
#include <set>
#include <utility>

#include "base/js/utf8.hpp"
#include "local_gateway/satellite/brain_hand/serve.hpp"

namespace local_gateway::satellite::brain_hand::serve {

namespace {

using base::js::JsObject;
using base::js::JsValue;

struct Candidate {
  std::string id;
  JsValue lease;
  std::optional<std::uint64_t> last;
};

}  // namespace

std::optional<std::string> scheduled_lease_id(const JsValue& lease) {
  const JsObject* object = lease.get_if<JsObject>();
  const JsValue* id = object == nullptr ? nullptr : object->get("leaseId");
  if (id == nullptr || !id->truthy()) {
    return std::nullopt;
  }
  return base::js::without_lone_surrogates(id->to_js_string());
}

std::size_t SchedulerInner::busy_locked() const {
  std::size_t taken = 0;
  for (const auto& [id, ticket] : running) {
    auto parked_it = parked.find(id);
    if (parked_it == parked.end() || parked_it->second != ticket) {
      ++taken;
    }
  }
  return taken;
}

Parked::Parked(std::shared_ptr<SchedulerInner> inner, std::string lease_id, std::uint64_t ticket)
    : inner_(std::move(inner)), lease_id_(std::move(lease_id)), ticket_(ticket) {}

Parked::~Parked() {
  if (!inner_) {
    return;  // moved from
  }
  std::lock_guard lock(inner_->mutex);
  auto it = inner_->parked.find(lease_id_);
  if (it != inner_->parked.end() && it->second == ticket_) {
    inner_->parked.erase(it);
  }
}

Scheduler::Scheduler(std::size_t limit, Spawn spawn)
    : inner_(std::make_shared<SchedulerInner>()), spawn_(std::move(spawn)) {
  inner_->limit = std::max<std::size_t>(limit, 1);
}

SchedulerTick Scheduler::run_tick(std::vector<JsValue> leases,
                                  const RoundFn& round,
                                  const std::shared_ptr<YieldCollector>& collector) {
  SchedulerTick tick;
  std::vector<std::pair<std::string, std::uint64_t>> to_start;
  std::vector<JsValue> start_leases;
  {
    std::lock_guard lock(inner_->mutex);
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    for (JsValue& lease : leases) {
      auto id = scheduled_lease_id(lease);
      if (!id) {
        continue;
      }
      if (inner_->running.contains(*id) || !seen.insert(*id).second) {
        tick.skipped.push_back(std::move(*id));
        continue;
      }
      std::optional<std::uint64_t> last;
      if (auto it = inner_->last_start.find(*id); it != inner_->last_start.end()) {
        last = it->second;
      }
      candidates.push_back(Candidate{std::move(*id), std::move(lease), last});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                       if (!a.last || !b.last) {
                         return !a.last && b.last;
                       }
                       return *a.last < *b.last;
                     });
    std::erase_if(inner_->last_start, [&](const auto& entry) {
      return !seen.contains(entry.first) && !inner_->running.contains(entry.first);
    });
    for (Candidate& c : candidates) {
      if (inner_->busy_locked() >= inner_->limit) {
        tick.deferred.push_back(std::move(c.id));
        continue;
      }
      const std::uint64_t start = ++inner_->next_start;
      const std::uint64_t ticket = ++inner_->next_ticket;
      inner_->running[c.id] = ticket;
      inner_->last_start[c.id] = start;
      to_start.emplace_back(c.id, ticket);
      start_leases.push_back(std::move(c.lease));
    }
    tick.started = to_start.size();
    tick.in_flight = inner_->running.size();
    tick.limit = inner_->limit;
  }
  // Spawned outside the lock: a spawn may run the round inline.
  for (std::size_t i = 0; i < to_start.size(); ++i) {
    std::optional<RoundYield> yield;
    if (collector) {
      auto [signal, receiver] = RoundYield::make(collector->gate);
      yield = std::move(signal);
      std::lock_guard lock(collector->mutex);
      collector->receivers.push_back(std::move(receiver));
    }
    spawn_([inner = inner_, round, lease = std::move(start_leases[i]), id = to_start[i].first,
            ticket = to_start[i].second, yield = std::move(yield)]() mutable {
      try {
        round(lease, id, yield);
      } catch (...) {
        // A round that ends abnormally still frees its lease below.
      }
      if (yield) {
        yield->fire();  // a round that ends never blocks the tick's wait
        yield.reset();
      }
      std::lock_guard lock(inner->mutex);
      if (auto it = inner->running.find(id); it != inner->running.end() && it->second == ticket) {
        inner->running.erase(it);
      }
      if (auto it = inner->parked.find(id); it != inner->parked.end() && it->second == ticket) {
        inner->parked.erase(it);
      }
    });
  }
  return tick;
}

std::size_t Scheduler::in_flight() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->running.size();
}

std::size_t Scheduler::busy() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->busy_locked();
}

std::optional<Parked> Scheduler::park(const std::string& lease_id) const {
  std::lock_guard lock(inner_->mutex);
  auto it = inner_->running.find(lease_id);
  if (it == inner_->running.end()) {
    return std::nullopt;
  }
  inner_->parked[lease_id] = it->second;
  return Parked(inner_, lease_id, it->second);
}

}  // namespace local_gateway::satellite::brain_hand::serve
