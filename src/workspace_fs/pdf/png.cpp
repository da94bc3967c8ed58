#include "workspace_fs/pdf/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <zlib.h>

namespace workspace_fs::pdf {

namespace {

// What libpng's callbacks share with the encoder. Trivial on purpose: libpng leaves its
// callbacks through longjmp, which skips destructors.
struct Sink {
  Output* out = nullptr;
  const char* error = nullptr;  // the first failure, a static text
  char message[256] = {};       // libpng's own message, when it failed
  std::jmp_buf jump;
};

void write_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  if (!sink->out->write(std::string_view(reinterpret_cast<const char*>(data), size))) {
    sink->error = kPngOverflow.data();
    png_error(png, "overflow");
  }
}

void flush_nothing(png_structp) {}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  if (sink->error == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "PNG encoding failed: %s", message);
    sink->error = sink->message;
  }
  std::longjmp(sink->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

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
  Sink sink;
  sink.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) {
    return std::unexpected(std::string("PNG encoder could not start"));
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(std::string("PNG encoder could not start"));
  }
  if (setjmp(sink.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(std::string(sink.error));
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  // Only IHDR, IDAT and IEND are written: no text, time, gamma or colour chunks are set.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(rgba.data() + y * row_bytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(out.bytes());
}

}  // namespace workspace_fs::pdf
