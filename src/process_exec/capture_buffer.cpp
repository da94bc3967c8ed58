#include "process_exec/capture_buffer.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "process_exec/utf8_scan.hpp"

namespace process_exec {

namespace {

// The longest UTF-8 sequence; a decode window reaches this far past the bytes it may consume so
// that the character at its edge is classified as in the whole stream.
constexpr std::size_t kMaxSequence = 4;

}  // namespace

CaptureBuffer::CaptureBuffer(std::size_t block_bytes) : block_bytes_(std::max<std::size_t>(block_bytes, 1)) {}

std::size_t CaptureBuffer::append(std::string_view bytes, std::optional<std::size_t> limit) {
  std::size_t room = bytes.size();
  if (limit) {
    room = *limit > size_ ? *limit - size_ : 0;
  }
  const std::size_t take = std::min(room, bytes.size());
  std::string_view rest = bytes.substr(0, take);
  while (!rest.empty()) {
    if (blocks_.empty() || blocks_.back().size() == block_bytes_) {
      blocks_.emplace_back();
      if (blocks_.size() > 1) {
        // A stream past its first block is a large one: take the whole block at once.
        blocks_.back().reserve(block_bytes_);
      }
    }
    std::string& block = blocks_.back();
    const std::size_t n = std::min(rest.size(), block_bytes_ - block.size());
    if (block.capacity() < block.size() + n) {
      // The first block grows by doubling but never past the block size.
      block.reserve(std::min(block_bytes_, std::max(block.capacity() * 2, block.size() + n)));
    }
    block.append(rest.substr(0, n));
    rest.remove_prefix(n);
    size_ += n;
  }
  return take;
}

std::string CaptureBuffer::str() const {
  std::string out;
  out.reserve(size_);
  for (const auto& block : blocks_) {
    out += block;
  }
  return out;
}

std::string_view CaptureBuffer::range(std::size_t from, std::size_t to, std::string& scratch) const {
  if (from >= to) {
    return {};
  }
  const std::size_t first = from / block_bytes_;
  const std::size_t last = (to - 1) / block_bytes_;
  if (first == last) {
    return std::string_view(blocks_[first]).substr(from % block_bytes_, to - from);
  }
  scratch.clear();
  scratch.reserve(to - from);
  for (std::size_t b = first; b <= last; ++b) {
    const std::size_t base = b * block_bytes_;
    const std::size_t s = std::max(from, base) - base;
    const std::size_t e = std::min(to, base + blocks_[b].size()) - base;
    scratch.append(blocks_[b], s, e - s);
  }
  return scratch;
}

DecodedPart CaptureBuffer::decode(std::size_t cursor, std::size_t limit, bool final) const {
  if (cursor >= size_) {
    return {"", size_, false};
  }
  // The decode consumes at most `limit` bytes (each byte yields at least one byte of text) and
  // looks at most one sequence past them.
  const std::size_t pending = size_ - cursor;
  const std::size_t end =
      limit >= pending || pending - limit <= kMaxSequence ? size_ : cursor + limit + kMaxSequence;
  std::string scratch;
  DecodedPart part = decode_bounded(range(cursor, end, scratch), 0, limit, final && end == size_);
  part.position += cursor;
  return part;
}

std::string CaptureBuffer::base64_from(std::size_t cursor,
                                       std::size_t limit,
                                       std::size_t& position,
                                       bool& truncated) const {
  const std::size_t s = std::min(cursor, size_);
  const std::size_t e = limit >= size_ - s ? size_ : s + limit;
  position = e;
  truncated = e < size_;
  std::string scratch;
  return base::base64::encode(range(s, e, scratch));
}

void CaptureBuffer::advance_scan() const {
  while (scanned_ < size_) {
    const std::size_t b = scanned_ / block_bytes_;
    const std::size_t base = b * block_bytes_;
    const std::string_view block = blocks_[b];
    std::size_t p = scanned_ - base;
    if (p + kMaxSequence <= block.size()) {
      // Every sequence starting here is whole within the block.
      while (p + kMaxSequence <= block.size()) {
        if (static_cast<unsigned char>(block[p]) < 0x80) {
          ++p;
          continue;
        }
        const CharScan scan = scan_char(block, p);
        if (scan.kind == CharKind::Invalid) {
          last_invalid_ = base + p;
        }
        p += scan.length;
      }
      scanned_ = base + p;
      continue;
    }
    // A sequence near the end of a block may run on into the next one.
    std::string scratch;
    const std::string_view head =
        range(scanned_, std::min(size_, scanned_ + kMaxSequence), scratch);
    const CharScan scan = scan_char(head, 0);
    if (scan.kind == CharKind::Incomplete) {
      return;  // the rest of the character has not arrived
    }
    if (scan.kind == CharKind::Invalid) {
      last_invalid_ = scanned_;
    }
    scanned_ += scan.length;
  }
}

bool CaptureBuffer::utf8_from(std::size_t cursor, bool allow_incomplete_end) const {
  if (cursor >= size_) {
    return true;
  }
  const std::size_t b = cursor / block_bytes_;
  if (is_continuation(static_cast<unsigned char>(blocks_[b][cursor % block_bytes_]))) {
    return false;  // a lone continuation byte is an invalid sequence of its own
  }
  advance_scan();
  if (last_invalid_ && *last_invalid_ >= cursor) {
    return false;
  }
  // `cursor` starts a sequence, so it is at or before scanned_; past scanned_ lies only the
  // start of a character cut off by the end.
  return scanned_ == size_ || allow_incomplete_end;
}

}  // namespace process_exec
