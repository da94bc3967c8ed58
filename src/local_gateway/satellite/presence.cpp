#include "local_gateway/satellite/presence.hpp"

#include <cstdio>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "base/js/json.hpp"
#include "base/js/string.hpp"
#include "base/js/uri.hpp"
#include "local_gateway/satellite/cloud.hpp"
#include "local_gateway/satellite/timers.hpp"
#include "local_gateway/session.hpp"
#include "region_gate/time.hpp"
#include "region_gate/time.hpp"

// g++ 12 misreads the coroutine frame's sized delete as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::satellite::presence {

namespace asio = boost::asio;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;

DevicePresence::DevicePresence(PresenceConfig config, host::HostFactsSource host_facts)
    : config_(std::move(config)),
      host_facts_(std::move(host_facts)),
      client_(cloud::cloud_http_client()),
      clock_([] { return static_cast<std::int64_t>(session::system_clock()); }),
      resources_(std::make_shared<resources::PresenceResources>(resources::ManifestSource::off(),
                                                                resources::BuildContext{})) {}

DevicePresence& DevicePresence::with_live_session(std::shared_ptr<session::LiveSession> live) {
  live_ = std::move(live);
  return *this;
}

DevicePresence& DevicePresence::with_resources(resources::ManifestSource source,
                                               resources::BuildContext context) {
  resources_ =
      std::make_shared<resources::PresenceResources>(std::move(source), std::move(context));
  return *this;
}

DevicePresence& DevicePresence::with_activity(ActivitySource activity) {
  activity_ = std::move(activity);
  return *this;
}

DevicePresence& DevicePresence::with_inventory(std::shared_ptr<DirectoryInventory> inventory) {
  inventory_ = std::move(inventory);
  return *this;
}

DevicePresence& DevicePresence::with_clock(Clock clock) {
  clock_ = std::move(clock);
  return *this;
}

PresenceHealth DevicePresence::health() const {
  std::lock_guard lock(mutex_);
  return health_;
}

std::string DevicePresence::now_iso() const {
  return region_gate::time::iso_from_ms(clock_());
}

std::string DevicePresence::failure_line(const PresenceHealth& health, std::string_view message) {
  return fmt::format("[gateway] device presence failed {}\u00d7 (last ok {}): {}\n",
                     health.consecutive_failures, health.ok_at.value_or("never"), message);
}

void DevicePresence::arm(const std::shared_ptr<DevicePresence>& self,
                         const asio::any_io_executor& executor,
                         std::shared_ptr<timers::TickClock> clock,
                         timers::Timers& list) {
  const timers::BusyFlag busy = timers::make_busy_flag();
  auto repeating = timers::set_interval(executor, clock, kPeriod, [self, executor, busy] {
    timers::spawn_guarded(executor, busy, [self]() -> asio::awaitable<void> {
      const Outcome outcome = co_await self->report();
      if (const auto* failed = std::get_if<Failed>(&outcome)) {
        std::fputs(failure_line(self->health(), failed->message).c_str(), stderr);
      }
    });
  });
  auto first = timers::set_timeout(executor, std::move(clock), kFirstReport, [self, executor] {
    asio::co_spawn(
        executor, [self]() -> asio::awaitable<void> { (void)co_await self->report(); },
        asio::detached);
  });
  list.push(std::move(repeating));
  list.push(std::move(first));
}

asio::awaitable<std::expected<std::optional<JsValue>, std::string>> DevicePresence::cloud_json(
    std::string method, std::string path, std::optional<std::string> body) const {
  std::string credential = session::current(live_.get(), config_.credential);
  co_return co_await cloud::cloud_json_deadline(client_, config_.cloud_base, std::move(credential),
                                                std::move(method), std::move(path),
                                                std::move(body), true, kCloudTimeout);
}

asio::awaitable<DevicePresence::Resolved> DevicePresence::resolve_device(
    const std::string& hostname) const {
  std::optional<JsValue> device;
  const std::string configured(
      base::js::js_trim(config_.device_id.value_or(std::string())));
  if (!configured.empty()) {
    JsObject object;
    object.set("id", configured);
    object.set("name", hostname);
    device = JsValue(std::move(object));
  } else {
    auto answer = co_await cloud_json(
        "GET", std::string(kDevicesPath) + base::js::encode_uri_component(*config_.tenant_id),
        std::nullopt);
    if (!answer) {
      co_return Failed{std::move(answer.error())};
    }
    const JsValue* list = *answer ? (*answer)->prop("devices") : nullptr;
    if (list != nullptr && list->truthy()) {
      const JsArray* rows = list->get_if<JsArray>();
      if (rows == nullptr) {
        co_return Failed{std::string(kFindNotFunction)};
      }
      for (const JsValue& row : *rows) {
        if (row.is<std::nullptr_t>()) {
          co_return Failed{std::string(kNullName)};
        }
        const JsValue* name = row.prop("name");
        if (name != nullptr && name->is<std::string>() &&
            *name->get_if<std::string>() == hostname) {
          device = row;
          break;
        }
      }
    }
  }
  if (!device) {
    co_return NotRegistered{};
  }
  const JsValue* id = device->prop("id");
  if (id == nullptr || !id->truthy()) {
    co_return NotRegistered{};
  }
  co_return id->to_js_string();
}

asio::awaitable<Outcome> DevicePresence::report() {
  {
    std::string at = now_iso();
    std::lock_guard lock(mutex_);
    health_.attempted_at = std::move(at);
  }
  if (!config_.tenant_id || config_.tenant_id->empty()) {
    co_return Skipped{};
  }
  Outcome outcome = co_await report_inner();
  std::string at = now_iso();
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<NotRegistered>(outcome)) {
    health_.failed_at = std::move(at);
    health_.error = std::string(kNotRegistered);
    ++health_.consecutive_failures;
  } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
    health_.failed_at = std::move(at);
    health_.error = base::js::js_slice_utf16(failed->message, kMessageLimit);
    ++health_.consecutive_failures;
  } else {
    health_.ok_at = std::move(at);
    health_.error.reset();
    health_.consecutive_failures = 0;
  }
  co_return outcome;
}

asio::awaitable<Outcome> DevicePresence::report_inner() {
  host::HostFacts facts = host_facts_();
  Resolved resolved = co_await resolve_device(facts.hostname);
  if (std::holds_alternative<NotRegistered>(resolved)) {
    co_return NotRegistered{};
  }
  if (auto* failed = std::get_if<Failed>(&resolved)) {
    co_return std::move(*failed);
  }
  const std::string device_id = std::get<std::string>(std::move(resolved));

  std::optional<JsArray> directories;
  if (inventory_) {
    auto listed = co_await inventory_->run();
    std::string at = now_iso();
    if (listed) {
      directories = std::move(*listed);
      std::lock_guard lock(mutex_);
      health_.inventory_ok_at = std::move(at);
      health_.inventory_failed_at.reset();
      health_.inventory_error.reset();
    } else {
      std::string message = base::js::js_slice_utf16(listed.error(), kMessageLimit);
      std::fputs(fmt::format("{}{}\n", kInventoryLogPrefix, message).c_str(), stderr);
      std::lock_guard lock(mutex_);
      health_.inventory_failed_at = std::move(at);
      health_.inventory_error = std::move(message);
      health_.inventory_ok_at.reset();
    }
  }

  JsObject body;
  body.set("hostname", facts.hostname);
  body.set("bundleVersion", facts.bundle_version);
  JsArray addresses;
  for (std::string& address : facts.network_addresses) {
    addresses.emplace_back(std::move(address));
  }
  body.set("networkAddresses", std::move(addresses));
  if (directories) {
    body.set("directories", std::move(*directories));
  }
  const auto fields =
      co_await resources_->fields(device_id, static_cast<double>(clock_()));
  if (fields) {
    body.set("resourcesDigest", fields->digest);
    if (fields->manifest) {
      body.set("resources", *fields->manifest);
    }
  }
  if (activity_) {
    const activity::Report report = activity_();
    JsObject object;
    object.set("state", report.state);
    object.set("text", report.text);
    object.set("os", report.os);
    object.set("site", report.site);
    object.set("desktopAllowed", report.desktop_allowed);
    body.set("activity", std::move(object));
  }
  std::string text;
  base::js::write_value(text, JsValue(std::move(body)));
  auto answer = co_await cloud_json(
      "POST", "/api/devices/" + base::js::encode_uri_component(device_id) + "/presence",
      std::move(text));
  if (!answer) {
    co_return Failed{std::move(answer.error())};
  }
  JsValue value = answer->value_or(JsValue());
  if (fields) {
    resources_->note_answer(device_id, *fields, *answer, static_cast<double>(clock_()));
  }
  co_return Succeeded{std::move(value)};
}

}  // namespace local_gateway::satellite::presence
