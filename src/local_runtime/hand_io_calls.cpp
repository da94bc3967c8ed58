#include "local_runtime/hand_io_calls.hpp"

#include <vector>

#include "base/random.hpp"
#include "orrery_protocol/hand/tools.hpp"

namespace local_runtime {

void CancelSignal::raise() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    raised_ = true;
    for (const auto& [_, w] : wakers_) {
      wake.push_back(w);
    }
  }
  for (const auto& w : wake) {
    w();
  }
}

bool CancelSignal::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

std::uint64_t CancelSignal::subscribe(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wakers_[++next_] = std::move(wake);
  return next_;
}

void CancelSignal::unsubscribe(std::uint64_t token) {
  std::lock_guard lock(mu_);
  wakers_.erase(token);
}

HandIoCalls::Active::~Active() {
  if (table_ != nullptr) {
    std::lock_guard lock(table_->mu_);
    table_->calls_.erase(id_);
  }
}

HandIoCalls::Active HandIoCalls::track(std::string owner, std::shared_ptr<CancelSignal> cancel) {
  std::string id = base::uuid_v4(random_);
  {
    std::lock_guard lock(mu_);
    calls_[id] = Call{std::move(owner), std::move(cancel)};
  }
  return Active(*this, std::move(id));
}

void HandIoCalls::raise_matching(const std::function<bool(const std::string&)>& match) {
  std::vector<std::shared_ptr<CancelSignal>> hit;
  {
    std::lock_guard lock(mu_);
    for (const auto& [_, call] : calls_) {
      if (match(call.owner)) {
        hit.push_back(call.cancel);
      }
    }
  }
  for (const auto& c : hit) {
    c->raise();
  }
}

void HandIoCalls::cancel(std::string_view owner) {
  raise_matching([&](const std::string& o) { return owner.empty() || o == owner; });
}

void HandIoCalls::cancel_binding(std::string_view binding) {
  raise_matching([&](const std::string& o) {
    return orrery_protocol::hand::command_belongs_to_binding(o, binding);
  });
}

std::size_t HandIoCalls::size() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

}  // namespace local_runtime
