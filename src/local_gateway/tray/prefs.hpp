#pragma once
// The share-preference operations the tray's preference routes call: the sharing policy, the
// share purpose, the share schedule and its mode at a local time, the metering summary, the
// pending tray asks and the per-resource share modes. The operations are built by the sharing
// service; this is their port and the per-request context they receive.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/fail.hpp"
#include "base/js/value.hpp"
#include "local_gateway/tray/zone.hpp"

namespace local_gateway::tray::prefs {

// What one preference request works with; built once per request.
struct Context {
  std::filesystem::path state_dir;
  std::optional<std::filesystem::path> worker_config;
  std::optional<std::filesystem::path> gateway_config;
  std::shared_ptr<const zone::LocalZone> zone;
  std::uint64_t now_ms = 0;  // the gateway clock when the context was built
  std::shared_ptr<const std::atomic<std::uint64_t>> epoch;  // the local-write epoch cell
};

// Today's or this week's metering window.
enum class MeteringWindow { Today = 0, Week = 1 };

// The sharing service's preference operations. Shared by every request task; implementations
// are internally synchronised and block on file I/O. Every failure is a `Fail`: a worded error
// (with its own status when it has one) or an unsupported case.
class SharePrefs {
public:
  virtual ~SharePrefs() = default;

  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> get_policy(
      const Context& context) = 0;
  // Stores `policy`; the stored value.
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> put_policy(
      const Context& context, const base::js::JsValue& policy) = 0;
  // The operation's answer object (its `ok` member false when the purpose was refused).
  [[nodiscard]] virtual std::expected<base::js::JsObject, base::Fail> set_purpose(
      const Context& context, const base::js::JsValue& body) = 0;
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> get_schedule(
      const Context& context) = 0;
  // Stores `document`; the stored value.
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> put_schedule(
      const Context& context, const base::js::JsValue& document) = 0;
  // The schedule's mode at the local time `now`.
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> resolve_schedule_mode(
      const base::js::JsValue& schedule, const zone::LocalTime& now) = 0;
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> metering_summary(
      const Context& context, MeteringWindow window) = 0;
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> read_tray_pending(
      const Context& context) = 0;
  [[nodiscard]] virtual std::expected<void, base::Fail> clear_tray_pending(
      const Context& context) = 0;
  // The operation's answer object.
  [[nodiscard]] virtual std::expected<base::js::JsObject, base::Fail> set_resource_mode(
      const Context& context, const base::js::JsValue& body) = 0;
  [[nodiscard]] virtual std::expected<base::js::JsValue, base::Fail> get_resource_modes(
      const Context& context) = 0;
};

}  // namespace local_gateway::tray::prefs
