#include "orrery_client/http/live_device.hpp"

#include <sys/stat.h>

#include <mutex>
#include <utility>

#include "base/clock.hpp"

namespace orrery_client::http {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

LiveDeviceFile::LiveDeviceFile(std::filesystem::path path, const base::Clock& clock)
    : path_(std::move(path)), clock_(clock) {}

std::optional<LiveDeviceFile::Version> LiveDeviceFile::version_now(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return Version{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                 nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::expected<client_access::device::DeviceIdentity, std::string> LiveDeviceFile::load() const {
  const auto before = version_now(path_);
  if (before) {
    std::shared_ptr<const Kept> kept;
    {
      std::shared_lock lock(mu_);  // guards kept_
      kept = kept_;
    }
    if (kept && kept->version == *before) {
      return kept->identity;
    }
  }
  auto loaded = client_access::device::DeviceIdentity::load(path_);
  if (!loaded || !before) {
    return loaded;
  }
  // Kept only when the file did not change around the read and is old enough that a later edit
  // must show in its times.
  const auto after = version_now(path_);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          clock_.wall_now().time_since_epoch())
                          .count();
  const auto settle_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kSettle).count();
  if (after && *after == *before && after->ctime_ns <= now_ns - settle_ns &&
      after->mtime_ns <= now_ns - settle_ns) {
    auto kept = std::make_shared<const Kept>(Kept{*after, *loaded});
    std::lock_guard lock(mu_);  // guards kept_
    kept_ = std::move(kept);
  }
  return loaded;
}

}  // namespace orrery_client::http
