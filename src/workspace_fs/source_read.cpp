#include "workspace_fs/source_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "base/sha256.hpp"

namespace workspace_fs {

std::expected<CappedRead, FsError> read_capped(const WorkspaceFs& fs,
                                               std::string_view path,
                                               std::uint64_t limit) {
  auto fd = fs.open_read_stream(path);
  if (!fd) {
    return std::unexpected(std::move(fd.error()));
  }
  const std::uint64_t cap = limit + 1;
  CappedRead out;
  std::string buf(std::min<std::uint64_t>(cap, 1 << 20), '\0');
  while (out.bytes.size() < cap) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cap - out.bytes.size()));
    const ssize_t n = ::read(fd->get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const std::error_code ec(errno, std::system_category());
      return std::unexpected(
          make_fs_error(FsErrorCode::Io, fmt::format("{} (os error {})", ec.message(), ec.value()))
              .with_source(ec));
    }
    if (n == 0) {
      break;
    }
    out.bytes.append(buf.data(), static_cast<std::size_t>(n));
  }
  out.over = out.bytes.size() > limit;
  return out;
}

std::string source_content_id(std::string_view bytes) {
  return "sha256:" + base::sha256_hex(bytes);
}

}  // namespace workspace_fs
