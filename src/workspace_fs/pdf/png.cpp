#include "workspace_fs/pdf/png.hpp"

#include <zlib.h>

namespace workspace_fs::pdf {

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kChunkOut = 1 << 16;

void put32(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v >> 24);
  s += static_cast<char>((v >> 16) & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

std::expected<void, std::string> chunk(Output& out, std::string_view type, std::string_view data) {
  std::string c;
  c.reserve(data.size() + 12);
  put32(c, static_cast<std::uint32_t>(data.size()));
  c.append(type);
  c.append(data);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4),
                    static_cast<uInt>(type.size() + data.size()));
  put32(c, static_cast<std::uint32_t>(crc));
  return out.write(c);
}

struct Deflater {
  z_stream zs{};
  bool live = false;
  ~Deflater() {
    if (live) {
      deflateEnd(&zs);
    }
  }
};

}  // namespace

std::expected<void, std::string> Output::write(std::string_view bytes) {
  if (buf_.size() + bytes.size() > limit_) {
    return std::unexpected(std::string(kPngOverflow));
  }
  buf_.append(bytes);
  return {};
}

std::expected<std::string, std::string> encode_png(std::string_view rgba,
                                                   std::uint32_t width,
                                                   std::uint32_t height,
                                                   std::uint64_t limit) {
  Output out(limit);
  if (auto w = out.write(kSignature); !w) {
    return std::unexpected(w.error());
  }
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr +=
      std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  if (auto w = chunk(out, "IHDR", ihdr); !w) {
    return std::unexpected(w.error());
  }
  Deflater d;
  if (deflateInit(&d.zs, Z_BEST_SPEED) != Z_OK) {
    return std::unexpected(std::string("PNG compressor could not start"));
  }
  d.live = true;
  std::string buf(kChunkOut, '\0');
  std::string pending;  // compressed bytes not yet written as an IDAT chunk
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  const char filter_none = 0;
  // Feeds `data` to the compressor; full chunks of compressed data go out as IDAT chunks, and
  // at the finish the rest does.
  auto feed = [&](const char* data, std::size_t len,
                  int flush) -> std::expected<void, std::string> {
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    d.zs.avail_in = static_cast<uInt>(len);
    while (true) {
      d.zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      d.zs.avail_out = static_cast<uInt>(buf.size());
      const int rc = deflate(&d.zs, flush);
      if (rc == Z_STREAM_ERROR) {
        return std::unexpected(std::string("PNG compression failed"));
      }
      pending.append(buf.data(), buf.size() - d.zs.avail_out);
      const bool finished = rc == Z_STREAM_END;
      while (pending.size() >= kChunkOut || (finished && !pending.empty())) {
        const std::size_t n = std::min(pending.size(), kChunkOut);
        if (auto w = chunk(out, "IDAT", std::string_view(pending).substr(0, n)); !w) {
          return w;
        }
        pending.erase(0, n);
      }
      if (flush == Z_FINISH ? finished : (d.zs.avail_in == 0 && d.zs.avail_out != 0)) {
        return {};
      }
    }
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    if (auto r = feed(&filter_none, 1, Z_NO_FLUSH); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = feed(rgba.data() + y * row_bytes, row_bytes, Z_NO_FLUSH); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = feed(nullptr, 0, Z_FINISH); !r) {
    return std::unexpected(r.error());
  }
  if (auto w = chunk(out, "IEND", ""); !w) {
    return std::unexpected(w.error());
  }
  return std::move(out.bytes());
}

}  // namespace workspace_fs::pdf
