#include "workspace_fs/document/zip.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>
#include <zlib.h>

#include "base/utf8_lossy.hpp"
#include "workspace_fs/document/text.hpp"

namespace workspace_fs::document {

namespace {

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxComment = 65'535;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kReserveCap = 50'000;
constexpr char kEndSignature[] = "PK\x05\x06";
constexpr char kCentralSignature[] = "PK\x01\x02";
constexpr char kLocalSignature[] = "PK\x03\x04";

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                    (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) |
         (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}

bool has_signature(std::string_view s, std::size_t at, const char* sig) {
  return s.size() >= at + 4 && std::memcmp(s.data() + at, sig, 4) == 0;
}

std::optional<std::size_t> find_end_record(std::string_view a) {
  if (a.size() < kEndRecordSize) {
    return std::nullopt;
  }
  const std::size_t highest = a.size() - kEndRecordSize;
  const std::size_t lowest =
      a.size() >= kEndRecordSize + kMaxComment ? a.size() - kEndRecordSize - kMaxComment : 0;
  for (std::size_t p = highest + 1; p-- > lowest;) {
    if (has_signature(a, p, kEndSignature)) {
      return p;
    }
  }
  return std::nullopt;
}

std::string entry_name(std::string_view raw) {
  std::string name = base::utf8_lossy::decode(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Reads one central header at `p`; advances `p` past it.
std::expected<Entry, DocumentError> read_header(std::string_view a, std::uint64_t& p) {
  if (p + 4 > a.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  if (!has_signature(a, p, kCentralSignature)) {
    return std::unexpected(invalid(std::string(kZipEntryDamaged)));
  }
  if (p + kCentralHeaderSize > a.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  Entry e;
  e.compressed_bytes = u32(a, p + 20);
  e.bytes = u32(a, p + 24);
  e.offset = u32(a, p + 42);
  if (e.compressed_bytes == UINT32_MAX || e.bytes == UINT32_MAX || e.offset == UINT32_MAX) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::UnsupportedFormat, std::string(kZip64NotRead)));
  }
  if ((u16(a, p + 8) & 1) != 0) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::DocumentLocked, std::string(kZipEncrypted)));
  }
  const std::uint64_t name_len = u16(a, p + 28);
  if (p + kCentralHeaderSize + name_len > a.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  e.name = entry_name(a.substr(p + kCentralHeaderSize, name_len));
  e.method = u16(a, p + 10);
  p += kCentralHeaderSize + name_len + u16(a, p + 30) + u16(a, p + 32);
  if (p >= (std::uint64_t{1} << 32)) {
    return std::unexpected(invalid(std::string(kZipDirectoryDamaged)));
  }
  return e;
}

std::expected<std::string, DocumentError> raw_inflate(std::string_view data, std::uint64_t cap) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    return std::unexpected(invalid(fmt::format(kZipNoInflate, "decoder could not start")));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(cap, 1 << 20)));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  int rc = Z_OK;
  while (out.size() < cap) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = static_cast<uInt>(want);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, want - zs.avail_out);
    if (rc == Z_STREAM_END) {
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;
      zs.msg = const_cast<char*>("unexpected end of compressed data");
    }
    if (rc != Z_OK) {
      break;
    }
  }
  std::string message = zs.msg != nullptr ? zs.msg : "invalid compressed data";
  inflateEnd(&zs);
  if (rc != Z_OK && rc != Z_STREAM_END) {
    return std::unexpected(invalid(fmt::format(kZipNoInflate, message)));
  }
  return out;
}

}  // namespace

std::string_view drop_leading_slashes(std::string_view name) {
  const std::size_t first = name.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : name.substr(first);
}

std::expected<Zip, DocumentError> Zip::open(std::string_view archive) {
  const auto end = find_end_record(archive);
  if (!end) {
    return std::unexpected(invalid(std::string(kZipEndNotFound)));
  }
  if (*end + 20 > archive.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  const std::uint16_t count = u16(archive, *end + 10);
  const std::uint32_t dir = u32(archive, *end + 16);
  if (count == UINT16_MAX || dir == UINT32_MAX) {
    return std::unexpected(
        make_document_error(DocumentErrorCode::UnsupportedFormat, std::string(kZip64NotRead)));
  }
  std::vector<Entry> entries;
  entries.reserve(std::min<std::size_t>(count, kReserveCap));
  std::uint64_t p = dir;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto e = read_header(archive, p);
    if (!e) {
      return std::unexpected(std::move(e.error()));
    }
    entries.push_back(std::move(*e));
  }
  return Zip(archive, std::move(entries));
}

const Entry* Zip::find(std::string_view name) const {
  const std::string_view wanted = drop_leading_slashes(name);
  for (const Entry& e : entries_) {
    if (e.name == wanted) {
      return &e;
    }
  }
  return nullptr;
}

std::expected<std::string, DocumentError> Zip::part(std::string_view name) const {
  const Entry* e = find(name);
  if (e == nullptr) {
    return std::unexpected(invalid(fmt::format(kPartMissing, name)));
  }
  return read(*e, kPartLimit);
}

std::expected<std::string, DocumentError> Zip::read(const Entry& entry, std::uint64_t limit) const {
  auto out = inflate(entry, limit + 1);
  if (!out) {
    return out;
  }
  if (out->size() > limit) {
    return std::unexpected(make_document_error(DocumentErrorCode::TooLarge,
                                               fmt::format(kPartTooLarge, entry.name, limit)));
  }
  return out;
}

std::expected<std::string, DocumentError> Zip::inflate(const Entry& entry,
                                                       std::uint64_t cap) const {
  const std::string_view a = archive_;
  const std::uint64_t at = entry.offset;
  if (at + 4 > a.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  if (!has_signature(a, at, kLocalSignature)) {
    return std::unexpected(invalid(std::string(kZipLocalDamaged)));
  }
  if (at + kLocalHeaderSize > a.size()) {
    return std::unexpected(invalid(std::string(kZipTruncated)));
  }
  const std::uint64_t start = at + kLocalHeaderSize + u16(a, at + 26) + u16(a, at + 28);
  const std::uint64_t end = start + entry.compressed_bytes;
  if (end > a.size()) {
    return std::unexpected(invalid(std::string(kZipDataTruncated)));
  }
  const std::string_view data = a.substr(start, entry.compressed_bytes);
  if (entry.method == 0) {
    return std::string(data.substr(0, std::min<std::uint64_t>(cap, data.size())));
  }
  if (entry.method == 8) {
    return raw_inflate(data, cap);
  }
  return std::unexpected(make_document_error(DocumentErrorCode::UnsupportedFormat,
                                             fmt::format(kZipMethodNotRead, entry.method)));
}

}  // namespace workspace_fs::document
