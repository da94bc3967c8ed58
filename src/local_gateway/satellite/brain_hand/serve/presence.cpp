#include "local_gateway/satellite/brain_hand/serve/presence.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/js/json.hpp"
#include "base/node_path_posix.hpp"
#include "base/safe_file.hpp"
#include "region_gate/time.hpp"

namespace local_gateway::satellite::brain_hand::serve {
namespace {

using base::js::JsObject;
using base::js::JsValue;

constexpr mode_t kPresenceDirMode = 0700;
constexpr std::size_t kPrettyIndent = 2;

JsValue text_or_null(const std::optional<JsValue>& value) {
  return value && value->truthy() ? JsValue(value->to_js_string()) : JsValue(nullptr);
}

// Creates `dir` and its missing parents with mode 0700 (as mkdir -p with that mode would).
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), kPresenceDirMode) != 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("mkdir {}: {}", partial.string(), std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace

HandServePresence::HandServePresence(PresenceFacts facts, const base::Clock& clock)
    : facts_(std::move(facts)), clock_(clock) {
  if (facts_.dir) {
    path_ = *facts_.dir / fmt::format("{}.json", facts_.pid);
  }
}

std::unique_ptr<HandServePresence> HandServePresence::publish(PresenceFacts facts,
                                                              const base::Clock& clock,
                                                              const Log& log) {
  std::unique_ptr<HandServePresence> presence(new HandServePresence(std::move(facts), clock));
  if (auto written = presence->write(); written) {
    presence->last_ = std::move(*written);
  } else if (log) {
    log(std::string(kPresenceNotPublished) + written.error());
  }
  return presence;
}

JsValue HandServePresence::document() const {
  const std::string_view state_dir[] = {facts_.state_dir};
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wall_now().time_since_epoch())
          .count();
  JsObject doc;
  doc.set("schema", JsValue(kPresenceSchema));
  doc.set("pid", JsValue(facts_.pid));
  doc.set("stateDir", JsValue(base::node_path_posix::resolve(state_dir)));
  doc.set("deviceId", text_or_null(facts_.device_id));
  doc.set("tenantId", text_or_null(facts_.tenant_id));
  doc.set("cloud", text_or_null(facts_.cloud));
  doc.set("workerHome", facts_.worker_home && !facts_.worker_home->empty()
                            ? JsValue(*facts_.worker_home)
                            : JsValue(nullptr));
  doc.set("heartbeatAt", JsValue(region_gate::time::iso_from_ms(now)));
  return JsValue(std::move(doc));
}

std::expected<JsValue, std::string> HandServePresence::write() {
  if (!path_) {
    return std::unexpected(std::string(kNoPresenceHome));
  }
  if (auto made = make_dirs(*facts_.dir); !made) {
    return std::unexpected(std::move(made.error()));
  }
  JsValue doc = document();
  // A fixed sibling per process, truncated when a killed writer left it; the content reaches the
  // final name only through the rename.
  base::safe_file::Options options;
  options.mode = 0600;
  options.reuse_stale_temp = true;
  options.temp_name = [pid = facts_.pid](std::string_view name, unsigned) {
    return fmt::format("{}.tmp-{}", name, pid);
  };
  const auto replaced =
      base::safe_file::replace(*path_, base::js::stringify_pretty(doc, kPrettyIndent), options);
  if (!replaced) {
    return std::unexpected(
        fmt::format("write {}: {}", path_->string(), std::strerror(replaced.error().os_error)));
  }
  return doc;
}

void HandServePresence::refresh() {
  if (auto written = write(); written) {
    const std::lock_guard lock(mutex_);
    last_ = std::move(*written);
  }
}

void HandServePresence::retire() {
  if (path_) {
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }
}

std::optional<JsValue> HandServePresence::last_document() const {
  const std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace local_gateway::satellite::brain_hand::serve
