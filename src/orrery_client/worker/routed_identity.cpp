#include "orrery_client/worker/routed_identity.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/fsio.hpp"
#include "base/sha256.hpp"

namespace orrery_client::worker::routed_identity {

namespace {

std::string system_refusal(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return fmt::format("{}: {}", base::fsio::errno_name(error), text);
}

}  // namespace

std::expected<Identity, std::string> probe(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return std::unexpected(system_refusal(errno));
  }
  struct stat info {};
  if (::stat(resolved, &info) != 0) {
    return std::unexpected(system_refusal(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(fmt::format(fmt::runtime(kNotRegularFormat), path));
  }
  std::ifstream in(resolved, std::ios::binary);
  if (!in) {
    return std::unexpected(system_refusal(errno));
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Identity identity;
  identity.realpath = resolved;
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.mtime_ms = static_cast<double>(info.st_mtim.tv_sec) * 1000.0 +
                      static_cast<double>(info.st_mtim.tv_nsec) / 1'000'000.0;
  identity.digest = base::sha256_hex(bytes);
  return identity;
}

}  // namespace orrery_client::worker::routed_identity
