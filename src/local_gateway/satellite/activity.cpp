#include "local_gateway/satellite/activity.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/js/string.hpp"
#include "base/safe_file.hpp"
#include "base/text.hpp"
#include "local_gateway/platform/host_platform.hpp"
#include "local_gateway/satellite/safe_persist.hpp"
#include "local_gateway/session.hpp"

namespace local_gateway::satellite::activity {

namespace fs = std::filesystem;

namespace {

// The asset tag one cloud writes into its machines' chassis record.
constexpr std::string_view kCloudAssetTag = "7783-7084-3265-9085-8269-3286-77";
// Hosting providers' firmware vendor names, tried in this order.
constexpr std::array<std::string_view, 14> kCloudVendors = {
    "amazon ec2", "amazon", "google",  "digitalocean", "alibaba",     "tencent", "hetzner",
    "openstack",  "vultr",  "linode",  "akamai",       "oraclecloud", "huawei",  "scaleway",
};

bool names_cloud(std::string_view raw) {
  const std::string text = base::ascii_lower(base::js::js_trim(raw));
  if (text == kCloudAssetTag) {
    return true;
  }
  for (const auto vendor : kCloudVendors) {
    if (text == vendor || (text.starts_with(vendor) && text.size() > vendor.size() &&
                           text[vendor.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

}  // namespace

Calls::Running::Running(Running&& other) noexcept : calls_(std::exchange(other.calls_, nullptr)) {}

Calls::Running& Calls::Running::operator=(Running&& other) noexcept {
  if (this != &other) {
    if (calls_ != nullptr) {
      calls_->end();
    }
    calls_ = std::exchange(other.calls_, nullptr);
  }
  return *this;
}

Calls::Running::~Running() {
  if (calls_ != nullptr) {
    calls_->end();
  }
}

Calls::Calls(const base::Clock& clock) : clock_(clock) {}

std::int64_t Calls::now_ms() const {
  return static_cast<std::int64_t>(session::clock_ms(clock_));
}

Calls::Running Calls::begin(std::string_view label) {
  running_.fetch_add(1);
  last_change_.store(now_ms());
  std::string kept(base::first_code_points(label, kLabelLimit));
  {
    std::lock_guard lock(label_mutex_);
    label_ = std::move(kept);
  }
  return Running(this);
}

void Calls::end() {
  last_change_.store(now_ms());
  running_.fetch_sub(1);
}

State Calls::state() const {
  const std::int64_t now = now_ms();
  const std::int64_t last = last_change_.load();
  if (running_.load() != 0 || (last >= 1 && now - last < kWorkingGraceMs)) {
    std::lock_guard lock(label_mutex_);
    return State{std::string(kWorking), label_};
  }
  std::lock_guard lock(needs_mutex_);
  if (needs_) {
    return State{std::string(kNeeds), *needs_};
  }
  return State{std::string(kIdle), {}};
}

void Calls::set_needs(std::optional<std::string_view> text) {
  std::optional<std::string> kept;
  if (text) {
    kept = std::string(base::first_code_points(*text, kNeedsLimit));
  }
  std::lock_guard lock(needs_mutex_);
  needs_ = std::move(kept);
}

Calls& calls() {
  static Calls process_calls(base::system_clock());
  return process_calls;
}

Running begin(std::string_view label) {
  return calls().begin(label);
}

State state() {
  return calls().state();
}

void set_needs(std::optional<std::string_view> text) {
  calls().set_needs(text);
}

bool cloud_firmware(std::span<const std::string> texts) {
  for (const auto& text : texts) {
    if (names_cloud(text)) {
      return true;
    }
  }
  return false;
}

std::string site_label(std::optional<std::string_view> variable,
                       const platform::HostPlatform& platform) {
  if (variable == kSiteCloud || variable == kSiteLocal) {
    return std::string(*variable);
  }
  const auto texts = platform.firmware_texts();
  return std::string(cloud_firmware(texts) ? kSiteCloud : kSiteLocal);
}

const std::string& site() {
  static const std::string label = [] {
    const char* value = std::getenv(std::string(kSiteVariable).c_str());
    std::optional<std::string_view> variable;
    if (value != nullptr) {
      variable = value;
    }
    return site_label(variable, platform::host_platform());
  }();
  return label;
}

Report report(const Calls& calls,
              std::string_view site,
              std::string_view os,
              const fs::path& dir) {
  State now = calls.state();
  return Report{std::move(now.text), std::move(now.name), std::string(os), std::string(site),
                desktop_allowed(dir)};
}

Report report(const fs::path& dir) {
  return report(calls(), site(), platform::host_platform().os_name(), dir);
}

bool desktop_allowed(const fs::path& dir) {
  std::ifstream in(dir / kSwitchFile, std::ios::binary);
  if (!in) {
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return false;
  }
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    return false;
  }
  const auto allowed = value.find(kAllowedKey);
  return allowed != value.end() && allowed->is_boolean() && allowed->get<bool>();
}

std::expected<void, std::string> set_desktop_allowed(const fs::path& dir, bool allowed) {
  std::error_code made;
  fs::create_directories(dir, made);
  if (made) {
    return std::unexpected(safe_persist::os_error_text(made.value()));
  }
  nlohmann::ordered_json body;
  body[std::string(kAllowedKey)] = allowed;
  body[std::string(kVersionKey)] = 1;
  base::safe_file::Options options;
  options.mode = 0666;
  options.apply_umask = true;
  options.reuse_stale_temp = true;
  options.temp_name = [](std::string_view, unsigned) { return std::string(kSwitchTempFile); };
  if (auto written = base::safe_file::replace(dir / kSwitchFile, body.dump(), options); !written) {
    if (written.error().step == base::safe_file::Step::SyncParent) {
      return {};  // the file already holds the new content
    }
    return std::unexpected(safe_persist::os_error_text(written.error().os_error));
  }
  return {};
}

}  // namespace local_gateway::satellite::activity
