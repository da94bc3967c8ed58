#include "local_gateway/satellite/brain_hand/serve/refusals.hpp"

#include <algorithm>
#include <string>

#include "base/js/utf8.hpp"
#include "orrery_protocol/wire/envelope.hpp"

namespace local_gateway::satellite::brain_hand::serve::refusals {

Refused Refusals::refused(std::string_view lease_id, std::string_view reason, Instant now) {
  const auto it = entries_.find(lease_id);
  if (it == entries_.end()) {
    entries_.emplace(std::string(lease_id),
                     Entry{std::string(reason), now + kFirstInterval, kFirstInterval});
    return Refused{kFirstInterval, true};
  }
  Entry& entry = it->second;
  entry.every = std::min<std::chrono::milliseconds>(entry.every * 2, kLongestInterval);
  entry.until = now + entry.every;
  const bool changed = entry.reason != reason;
  if (changed) {
    entry.reason = std::string(reason);
  }
  return Refused{entry.every, changed};
}

bool Refusals::waiting(std::string_view lease_id, Instant now) const {
  const auto it = entries_.find(lease_id);
  return it != entries_.end() && it->second.until > now;
}

bool Refusals::answered(std::string_view lease_id) {
  const auto it = entries_.find(lease_id);
  if (it == entries_.end()) {
    return false;
  }
  entries_.erase(it);
  return true;
}

void Refusals::retain(std::span<const base::js::JsValue> leases) {
  std::erase_if(entries_, [&leases](const auto& entry) {
    return std::none_of(leases.begin(), leases.end(), [&entry](const base::js::JsValue& lease) {
      const base::js::JsValue* id = lease.prop(orrery_protocol::wire::keys::kLeaseId);
      return id != nullptr && base::js::without_lone_surrogates(id->to_js_string()) == entry.first;
    });
  });
}

}  // namespace local_gateway::satellite::brain_hand::serve::refusals
