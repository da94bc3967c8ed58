#pragma once
// Fast search of a fixed byte string in raw file text: the prefilter that lets a content scan
// skip files and lines without the pattern's required literal.

#include <cstddef>
#include <string>
#include <string_view>

namespace workspace_fs::search {

// Finds `needle` by looking for its rarest byte with memchr (rarity from a table of byte
// frequencies in source code and text) and checking its second rarest byte and then the whole
// needle at each place found. When the rare byte turns out common in a text, the rest of that
// text is searched with memmem instead. Immutable; any thread may search with it.
class LiteralFinder {
public:
  // An empty needle finds nothing useful; callers test `empty()` first.
  explicit LiteralFinder(std::string needle);

  // Start of the first occurrence of the needle in `text` at or after `from`, or npos (also
  // when `from` is past the end or the needle is empty).
  [[nodiscard]] std::size_t find(std::string_view text, std::size_t from) const;

  [[nodiscard]] bool empty() const { return needle_.empty(); }
  [[nodiscard]] std::size_t size() const { return needle_.size(); }

private:
  std::string needle_;
  std::size_t rare1_ = 0;  // offset of the rarest byte
  std::size_t rare2_ = 0;  // offset of the second rarest (another offset when size() > 1)
};

}  // namespace workspace_fs::search
