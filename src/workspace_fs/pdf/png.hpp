#pragma once
// The PNG encoding of page renders (RGBA, 8 bits, IHDR/IDAT/IEND only, fast deflate, over
// libpng) into a capped sink.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace workspace_fs::pdf {

inline constexpr std::string_view kPngOverflow = "PNG output exceeds max_output_bytes";

// A growable byte buffer that refuses, whole, any write that would make it longer than its
// limit.
class Output {
public:
  explicit Output(std::uint64_t limit) : limit_(limit) {}
  // Appends all of `bytes`, or nothing with kPngOverflow.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);
  [[nodiscard]] std::string& bytes() { return buf_; }

private:
  std::uint64_t limit_;
  std::string buf_;
};

// Encodes `rgba` (4 x width bytes per row, `height` rows) as PNG of at most `limit` bytes.
// Errors: kPngOverflow, or the compressor's own message.
[[nodiscard]] std::expected<std::string, std::string> encode_png(std::string_view rgba,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height,
                                                                 std::uint64_t limit);

}  // namespace workspace_fs::pdf
