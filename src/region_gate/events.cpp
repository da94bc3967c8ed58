#include "region_gate/events.hpp"

#include <nlohmann/json.hpp>

namespace region_gate::events {

GateEvent GateEvent::verdict_changed(std::string_view cause,
                                     std::optional<verdict::VerdictKind> from,
                                     verdict::PublicVerdict verdict,
                                     std::string at) {
  GateEvent e;
  e.event = std::string(kVerdictChanged);
  e.cause = std::string(cause);
  e.from = from;
  e.verdict = std::move(verdict);
  e.at = std::move(at);
  return e;
}

GateEvent GateEvent::network_change(std::string at) {
  GateEvent e;
  e.event = std::string(kNetworkChange);
  e.at = std::move(at);
  return e;
}

GateEvent GateEvent::request_refused(verdict::PublicVerdict verdict, std::string at) {
  GateEvent e;
  e.event = std::string(kRequestRefused);
  e.verdict = std::move(verdict);
  e.at = std::move(at);
  return e;
}

nlohmann::json GateEvent::to_json() const {
  using json = nlohmann::json;
  json out = json::object();
  out["kind"] = kind;
  out["event"] = event;
  if (event == kVerdictChanged) {
    out["cause"] = cause ? json(*cause) : json(nullptr);
    out["from"] = from ? json(verdict::kind_text(*from)) : json(nullptr);
  }
  if (verdict) {
    // The verdict document's members stand beside the event's own.
    json document = verdict->to_json();
    for (auto& [key, value] : document.items()) {
      out[key] = std::move(value);
    }
  }
  out["at"] = at;
  return out;
}

std::uint64_t Listeners::on_event(Listener listener) {
  auto shared = std::make_shared<const Listener>(std::move(listener));
  std::lock_guard lock(mutex_);
  ++last_id_;
  entries_.emplace_back(last_id_, std::move(shared));
  return last_id_;
}

void Listeners::emit(const GateEvent& event) const {
  std::vector<std::shared_ptr<const Listener>> current;
  {
    std::lock_guard lock(mutex_);
    current.reserve(entries_.size());
    for (const auto& entry : entries_) {
      current.push_back(entry.second);
    }
  }
  for (const auto& listener : current) {
    (*listener)(event);
  }
}

}  // namespace region_gate::events
