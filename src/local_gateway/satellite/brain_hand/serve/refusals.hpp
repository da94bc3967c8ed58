#pragma once
// The per-process book of leases the Cloud refused: further attempts are spaced out with a
// doubling interval, and the book says when the Cloud answers a lease again.

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/js/value.hpp"

namespace local_gateway::satellite::brain_hand::serve::refusals {

// First interval after a refusal, and the longest.
inline constexpr std::chrono::seconds kFirstInterval{5};
inline constexpr std::chrono::seconds kLongestInterval{120};

// What a refusal left in force.
struct Refused {
  std::chrono::milliseconds every;  // the interval now in force
  bool changed = false;             // a new entry, or another reason than before
};

// The book. Not synchronised: every use holds the serve's lock for the one call. Instants come
// from the caller's monotonic clock.
class Refusals {
public:
  using Instant = std::chrono::steady_clock::time_point;

  // Records a refusal of `lease_id` with `reason` at `now`.
  Refused refused(std::string_view lease_id, std::string_view reason, Instant now);
  // True while the lease is inside its refusal interval at `now`.
  [[nodiscard]] bool waiting(std::string_view lease_id, Instant now) const;
  // Forgets the lease; true when it had an entry.
  bool answered(std::string_view lease_id);
  // Keeps only the entries of leases among `leases` (by their `leaseId`'s String(), unpaired
  // surrogates as U+FFFD).
  void retain(std::span<const base::js::JsValue> leases);
  // Number of entries.
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
  struct Entry {
    std::string reason;
    Instant until;
    std::chrono::milliseconds every;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace local_gateway::satellite::brain_hand::serve::refusals
