#include "workspace_fs/source_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>
#include <openssl/evp.h>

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
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out = "sha256:";
  constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace workspace_fs
