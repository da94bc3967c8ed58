#pragma once
// Test fixtures: ZIP archives built in memory, well-formed through libzip and hand-made for
// damaged ones. Included by tests only.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zip.h>

namespace workspace_fs::document::fixture {

struct File {
  std::string name;
  std::string data;
  bool stored = false;
};

// A well-formed archive of `files` written by libzip (DEFLATE unless `stored`).
inline std::string make_zip(const std::vector<File>& files) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    throw std::runtime_error("zip_open_from_source");
  }
  for (const File& f : files) {
    zip_source_t* s = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
    const zip_int64_t idx = zip_file_add(za, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      throw std::runtime_error("zip_file_add " + f.name);
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             f.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(za) != 0) {
    throw std::runtime_error("zip_close");
  }
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

inline void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One entry of a hand-made archive; sizes and offset override the true ones when set.
struct RawEntry {
  std::string name;
  std::string data;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::int64_t compressed = -1;
  std::int64_t uncompressed = -1;
  std::int64_t offset = -1;
};

// Archive with stored data written verbatim (`data` is taken as already compressed), followed
// by an end record with `comment`; `count` overrides the entry count when set.
inline std::string make_raw_zip(const std::vector<RawEntry>& entries,
                                const std::string& comment = "",
                                std::int64_t count = -1) {
  std::string out;
  std::vector<std::uint32_t> offsets;
  for (const RawEntry& e : entries) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += "PK\x03\x04";
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
  }
  const std::uint32_t dir = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    out += "PK\x01\x02";
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, 0);
    put32(out, e.compressed >= 0 ? static_cast<std::uint32_t>(e.compressed)
                                 : static_cast<std::uint32_t>(e.data.size()));
    put32(out, e.uncompressed >= 0 ? static_cast<std::uint32_t>(e.uncompressed)
                                   : static_cast<std::uint32_t>(e.data.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.offset >= 0 ? static_cast<std::uint32_t>(e.offset) : offsets[i]);
    out += e.name;
  }
  const std::uint32_t dir_size = static_cast<std::uint32_t>(out.size()) - dir;
  const auto n =
      static_cast<std::uint32_t>(count >= 0 ? count : static_cast<std::int64_t>(entries.size()));
  out += "PK\x05\x06";
  put16(out, 0);
  put16(out, 0);
  put16(out, n);
  put16(out, n);
  put32(out, dir_size);
  put32(out, dir);
  put16(out, static_cast<std::uint32_t>(std::min<std::size_t>(comment.size(), 65535)));
  out += comment;
  return out;
}

}  // namespace workspace_fs::document::fixture
