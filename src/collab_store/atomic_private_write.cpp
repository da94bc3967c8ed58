#include "collab_store/atomic_private_write.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/random.hpp"
#include "base/safe_file.hpp"

namespace collab_store {
namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomChars = 6;
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".tmp" and six letters and digits drawn from the system generator; a collision is retried by
// the writer's exclusive create with a fresh draw.
std::string temp_name(std::string_view, unsigned) {
  std::array<std::uint8_t, kTempRandomChars> bytes{};
  if (!base::system_random().fill(bytes)) {
    // Without entropy the exclusive create still never opens another file; only the name is
    // less varied.
    bytes.fill(0);
  }
  std::string name(kTempPrefix);
  for (const std::uint8_t b : bytes) {
    name.push_back(kAlphanumeric[b % kAlphanumeric.size()]);
  }
  return name;
}

}  // namespace

std::string system_error_text(int err) {
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::expected<void, std::string> atomic_private_write(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  // A bare name has the working directory as its parent; only a path without a last name
  // (empty, or the root) has none.
  if (!path.has_filename()) {
    return std::unexpected(std::string(kMissingParent));
  }
  base::safe_file::Options options;
  options.temp_name = temp_name;
  const auto written = base::safe_file::replace(path, bytes, options);
  if (written) {
    return {};
  }
  const auto& error = written.error();
  using base::safe_file::Step;
  switch (error.step) {
    case Step::SyncParent:
      // The new content is in place; only the folder's flush failed.
      return {};
    case Step::Rename:
      return std::unexpected(fmt::format("{}: {}", kPersistFailed, system_error_text(error.os_error)));
    default: {
      const std::filesystem::path parent =
          path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
      return std::unexpected(fmt::format("{} at path \"{}\"", system_error_text(error.os_error),
                                         (parent / error.temp_name).string()));
    }
  }
}

}  // namespace collab_store
