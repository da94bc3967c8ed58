#include "local_gateway/satellite/tray_intents/enable_detected/provider.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <thread>
#include <utility>

#include "base/fsio.hpp"
#include "base/unique_fd.hpp"
#include "local_gateway/satellite/tray_intents/enable_detected/lifecycle.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::provider {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr auto kLockRetry = std::chrono::milliseconds(100);
constexpr std::string_view kIdentitiesMember = "identities";

Stop item_failure(std::string code, std::string message) {
  return Stop{std::move(code), std::move(message)};
}

Stop hand_back(std::string message) {
  return Stop{std::nullopt, std::move(message)};
}

// The Home's duty lock, held exclusively until destruction; empty when it was not obtained
// within the wait. Only this blocking wait reads the real clock.
base::UniqueFd acquire_duty_lock(const std::string& home, int wait_seconds) {
  const std::string path = home + "/" + std::string(kDutyLockFile);
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) {
    return fd;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::UniqueFd();
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  return fd;
}

// The write's failure: an item failure named by the Node error code, else a hand-back.
Stop write_stop(const base::Fail& fail) {
  if (const auto* error = std::get_if<base::Fail::Error>(&fail.kind)) {
    const std::size_t colon = error->message.find(':');
    if (colon != std::string::npos && colon > 0) {
      return item_failure(error->message.substr(0, colon), error->message);
    }
    return hand_back(error->message);
  }
  return hand_back(std::get<base::Fail::Unsupported>(fail.kind).reason);
}

}  // namespace

std::expected<LifecycleTarget, std::string> lifecycle_target(const JsValue& config) {
  const JsObject* object = config.get_if<JsObject>();
  if (object == nullptr) {
    return std::unexpected(std::string(kConfigNotObject));
  }
  const JsValue* identities = object->get(kIdentitiesMember);
  if (identities == nullptr || !identities->truthy()) {
    return LifecycleTarget(NoIdentities{});
  }
  const JsObject* entries = identities->get_if<JsObject>();
  if (entries == nullptr) {
    return std::unexpected(std::string(kIdentitiesNotObject));
  }
  if (entries->empty()) {
    return LifecycleTarget(NoIdentities{});
  }
  const auto& first = entries->entries.front();
  if (first.value.is<base::js::JsArray>()) {
    return std::unexpected(std::string(kFirstIdentityList));
  }
  if (first.value.is<JsObject>()) {
    return LifecycleTarget(IdentityKey{first.key});
  }
  return LifecycleTarget(FirstIdentityNotObject{});
}

std::expected<void, Stop> set_home_lifecycle(std::string_view home,
                                             const JsObject& lifecycle,
                                             std::string_view time_text,
                                             int wait_seconds) {
  const std::string dir(home);
  const base::UniqueFd lock = acquire_duty_lock(dir, wait_seconds);
  if (!lock) {
    return std::unexpected(item_failure(std::string(kEnableFailedCode),
                                        std::string(kLockTimedOutPrefix) +
                                            std::string(kDutyLockFile)));
  }
  const std::string file = dir + "/" + std::string(base::fsio::kConfigFileName);
  auto loaded = base::fsio::read_json(file);
  if (!loaded) {
    return std::unexpected(write_stop(loaded.error()));
  }
  JsValue config = *loaded && (*loaded)->truthy() ? std::move(**loaded) : JsValue(JsObject{});
  auto target = lifecycle_target(config);
  if (!target) {
    return std::unexpected(hand_back(std::move(target.error())));
  }
  if (std::holds_alternative<FirstIdentityNotObject>(*target)) {
    return std::unexpected(
        item_failure(std::string(kEnableFailedCode), std::string(kIdentityMissing)));
  }
  JsObject& object = *config.get_if<JsObject>();
  const std::optional<JsValue> device_id =
      object.get("deviceId") != nullptr ? std::optional<JsValue>(*object.get("deviceId"))
                                        : std::nullopt;
  const JsValue* device = device_id ? &*device_id : nullptr;
  if (const auto* key = std::get_if<IdentityKey>(&*target)) {
    JsValue* identities = object.get(kIdentitiesMember);
    if (identities == nullptr || !identities->is<JsObject>()) {
      return std::unexpected(hand_back(std::string(kIdentitiesChanged)));
    }
    JsValue* identity = identities->get_if<JsObject>()->get(key->key);
    if (identity == nullptr || !identity->is<JsObject>()) {
      return std::unexpected(hand_back(std::string(kIdentityChanged)));
    }
    JsObject merged = *identity->get_if<JsObject>();
    if (auto done = lifecycle::merge_lifecycle(merged, device, lifecycle, time_text); !done) {
      return std::unexpected(hand_back(std::move(done.error())));
    }
    *identity = JsValue(std::move(merged));
  } else if (auto done = lifecycle::merge_lifecycle(object, device, lifecycle, time_text);
             !done) {
    return std::unexpected(hand_back(std::move(done.error())));
  }
  if (auto written = base::fsio::write_json(dir, file, config); !written) {
    return std::unexpected(write_stop(written.error()));
  }
  return {};
}

std::expected<void, std::string> set_worker_home_lifecycle(std::string_view home,
                                                           const JsObject& lifecycle,
                                                           std::string_view time_text) {
  auto done = set_home_lifecycle(home, lifecycle, time_text, kWorkerHomeLockWaitSeconds);
  if (!done) {
    return std::unexpected(std::move(done.error().message));
  }
  return {};
}

std::expected<void, std::string> set_worker_home_lifecycle_now(std::string_view home,
                                                               const JsObject& lifecycle,
                                                               std::string_view time_text) {
  auto done = set_home_lifecycle(home, lifecycle, time_text, 0);
  if (!done) {
    return std::unexpected(std::move(done.error().message));
  }
  return {};
}

}  // namespace local_gateway::satellite::tray_intents::enable_detected::provider
