#include "workspace_fs/search_regex/canon_table.hpp"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace workspace_fs::search_regex::canon_table {
namespace {

std::unique_ptr<CanonTable> build() {
  auto t = std::make_unique<CanonTable>();
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    auto& out = t->canon[u];
    out = static_cast<char16_t>(u);
    if (u >= 0xD800 && u <= 0xDFFF) {
      continue;
    }
    // Full uppercase mapping in the root locale.
    const UChar src[1] = {static_cast<UChar>(u)};
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToUpper(dst, 8, src, 1, "", &status);
    if (U_FAILURE(status) || len != 1) {
      continue;  // several characters, or one above U+FFFF (a surrogate pair)
    }
    const char16_t c = dst[0];
    if (u >= 128 && c < 128) {
      continue;
    }
    out = c;
  }
  std::vector<bool> cased(0x10000, false);
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    if (t->canon[u] != u) {
      cased[u] = true;
      cased[t->canon[u]] = true;
    }
  }
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    if (cased[u]) {
      t->cased.push_back(static_cast<char16_t>(u));
    }
  }
  // A unit sharing its canonical unit with another is cased, and so is that canonical unit:
  // the cased units alone make up every list of two or more.
  for (const char16_t u : t->cased) {
    t->inverse[t->canon[u]].push_back(u);
  }
  std::erase_if(t->inverse, [](const auto& kv) { return kv.second.size() < 2; });
  return t;
}

}  // namespace

const CanonTable& table() {
  static const std::unique_ptr<CanonTable> t = build();
  return *t;
}

}  // namespace workspace_fs::search_regex::canon_table
