#pragma once
// The device identity file of a home as it is now, parsed once per version of the file: the
// status and configuration answers show the live identity on every request, and re-reading and
// parsing the file each time was a tenth of the service's work.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "client_access/device.hpp"

namespace base {
class Clock;
}  // namespace base

namespace orrery_client::http {

// Loads `device.json` through DeviceIdentity::load and keeps the result keyed by the file's
// metadata (device, inode, size, modification and change times), so an unchanged file is not
// read again while any replacement or edit is seen on the next call. A version younger than
// kSettle by `clock` is never kept: a second edit within one file-system timestamp tick could
// otherwise leave the metadata unchanged. Internally locked; one value serves every thread.
class LiveDeviceFile {
public:
  // How old a version must be, by its change time, before it is kept.
  static constexpr std::chrono::seconds kSettle{2};

  // `path` is the device file; `clock` must outlive this value.
  LiveDeviceFile(std::filesystem::path path, const base::Clock& clock);
  LiveDeviceFile(const LiveDeviceFile&) = delete;
  LiveDeviceFile& operator=(const LiveDeviceFile&) = delete;

  // The identity in the file now, or the error text of DeviceIdentity::load. Blocks on one
  // stat, or on the file's read when it changed or was not kept yet.
  [[nodiscard]] std::expected<client_access::device::DeviceIdentity, std::string> load() const;

private:
  struct Version {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct Kept {
    Version version;
    client_access::device::DeviceIdentity identity;
  };

  [[nodiscard]] static std::optional<Version> version_now(const std::filesystem::path& path);

  std::filesystem::path path_;
  const base::Clock& clock_;
  // Every status request looks the copy up and it changes only with the file: readers share mu_
  // and take just the pointer under it, so they neither queue behind each other nor copy the
  // identity while holding it.
  mutable std::shared_mutex mu_;
  mutable std::shared_ptr<const Kept> kept_;  // guarded by mu_
};

}  // namespace orrery_client::http
