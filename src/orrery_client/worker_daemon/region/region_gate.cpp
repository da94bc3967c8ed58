#include "orrery_client/worker_daemon/region/region_gate.hpp"

#include <pthread.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "region_gate/gate.hpp"
#include "region_gate/policy/ai_access.hpp"
#include "region_gate/policy/proxy.hpp"

// g++ 12 reports Asio's coroutine frame allocator as mismatched in large coroutines (a false
// positive: the frame's own operator new and delete are paired).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orrery_client::worker_daemon::region {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kVerdictChanged = "verdict_changed";

std::optional<std::string> json_text(const nlohmann::json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::shared_ptr<region_gate::gate::BrainRegionGate> production_factory(
    const std::filesystem::path& state_file,
    const region_gate::policy::EgressRoute& route,
    const std::string& base) {
  return region_gate::gate::production_gate(state_file, route,
                                            [base] { return std::optional<std::string>(base); });
}

// The listener's seed: used once, at the first "verdict_changed".
struct Seed {
  std::mutex mutex;  // guards hint
  std::optional<RegionHint> hint;
};

}  // namespace

struct RegionGate::Impl {
  std::shared_ptr<region_gate::gate::BrainRegionGate> gate;
  asio::io_context io;
  std::jthread thread;
};

std::optional<RegionHint> RegionHint::from_value(const base::js::JsValue* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  const auto text = [&](std::string_view key) -> const std::string* {
    const base::js::JsValue* member = value->prop(key);
    return member == nullptr ? nullptr : member->get_if<std::string>();
  };
  const std::string* verdict = text("verdict");
  const std::string* country = text("country");
  const std::string* reason = text("reason");
  if (verdict == nullptr || country == nullptr || reason == nullptr) {
    return std::nullopt;
  }
  return RegionHint{*verdict, *country, *reason};
}

RegionGate::Started RegionGate::start(std::string_view cloud,
                                      std::string_view state_dir,
                                      std::optional<RegionHint> hint,
                                      GateFactory factory,
                                      std::chrono::milliseconds tick,
                                      LineSink sink) {
  if (!region_gate::policy::brain_region_gate_applies(cloud)) {
    return {};
  }
  std::string base(cloud);
  while (base.ends_with('/')) {
    base.pop_back();
  }
  const auto proxy =
      region_gate::policy::proxy_for_url(base, region_gate::policy::process_proxy_env());
  const auto route = region_gate::policy::EgressRoute::from_proxy(proxy);
  if (!factory) {
    factory = production_factory;
  }
  if (!sink) {
    sink = [](const std::string& line) {
      fmt::print("{}\n", line);
      std::fflush(stdout);
    };
  }
  auto impl = std::make_unique<Impl>();
  impl->gate = factory(std::filesystem::path(state_dir) / kStateFile, route, base);
  auto seed = std::make_shared<Seed>();
  seed->hint = std::move(hint);
  impl->gate->on_event([seed, sink](const region_gate::events::GateEvent& event) {
    const nlohmann::json form = event.to_json();
    if (event.event == kVerdictChanged) {
      std::optional<RegionHint> taken;
      {
        std::lock_guard lock(seed->mutex);
        taken.swap(seed->hint);
      }
      if (taken && json_text(form, "verdict") == taken->verdict &&
          json_text(form, "country") == taken->country &&
          json_text(form, "reason") == taken->reason) {
        return;
      }
    }
    if (auto line = event_line(form)) {
      sink(*line);
    }
  });
  std::promise<void> ready;
  auto ready_future = ready.get_future();
  Impl* raw = impl.get();
  try {
    impl->thread = std::jthread([raw, tick, ready = std::move(ready)]() mutable {
      pthread_setname_np(pthread_self(), std::string(kThreadName).c_str());
      auto gate = raw->gate;
      asio::co_spawn(
          raw->io,
          [gate, tick, &ready]() -> asio::awaitable<void> {
            (void)co_await gate->ensure();
            ready.set_value();
            std::int64_t last = gate->now();
            asio::steady_timer timer(co_await asio::this_coro::executor);
            for (;;) {
              timer.expires_after(tick);
              co_await timer.async_wait(asio::use_awaitable);
              last = gate->note_tick(last, static_cast<std::uint64_t>(kTickInterval.count()));
              (void)co_await gate->ensure();
            }
          },
          asio::detached);
      raw->io.run();
    });
  } catch (const std::system_error& error) {
    return Started{nullptr, std::string(error.what())};
  }
  ready_future.wait();
  return Started{std::shared_ptr<RegionGate>(new RegionGate(std::move(impl))), std::nullopt};
}

RegionGate::RegionGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RegionGate::~RegionGate() {
  impl_->io.stop();
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

std::shared_ptr<region_gate::gate::BrainRegionGate> RegionGate::gate() const {
  return impl_->gate;
}

base::js::JsValue RegionGate::report() const {
  return base::js::from_json_value(impl_->gate->report().to_json());
}

std::optional<std::string> event_line(const nlohmann::json& event) {
  const auto name = json_text(event, "event");
  if (!name ||
      (*name != kVerdictChanged && *name != "request_refused" && *name != "network_change")) {
    return std::nullopt;
  }
  std::string line = fmt::format("[worker] {} {}", json_text(event, "kind").value_or(""), *name);
  if (auto verdict = json_text(event, "verdict"); verdict && !verdict->empty()) {
    line += ": " + *verdict;
  }
  if (auto country = json_text(event, "country"); country && !country->empty()) {
    line += " " + *country;
  }
  if (auto reason = json_text(event, "reason"); reason && !reason->empty()) {
    line += " (" + *reason + ")";
  }
  if (auto list = json_text(event, "listVersion"); list && !list->empty()) {
    line += " list=" + *list;
  }
  return line;
}

}  // namespace orrery_client::worker_daemon::region
