#include "workspace_fs/document/zip.hpp"

#include <gtest/gtest.h>

#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace workspace_fs::document {
namespace {

using fixture::make_raw_zip;
using fixture::make_zip;
using fixture::RawEntry;

TEST(Zip, OpensAndReadsDeflatedAndStoredEntries) {
  const std::string big(200'000, 'x');
  const std::string a = make_zip({{"word/document.xml", "<w/>"}, {"s.txt", big, true}});
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value()) << zip.error().message;
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(zip->entries()[0].method, 8);
  EXPECT_EQ(zip->entries()[1].method, 0);
  auto doc = zip->part("/word/document.xml");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_EQ(*doc, "<w/>");
  auto s = zip->part("s.txt");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, big);
  auto head = zip->inflate(zip->entries()[1], 10);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size(), 10u);
}

TEST(Zip, OpenRefusals) {
  const std::string good = make_raw_zip({{.name = "a", .data = "1"}});
  std::string two_ends = good + make_raw_zip({});  // second, empty archive nearest the end
  std::string big_comment = make_raw_zip({{.name = "a", .data = "1"}}, std::string(65535, 'c'));
  std::string too_far = good + std::string(65536, 'z');
  std::string cut_end = good.substr(0, good.size() - 4);
  std::string bad_sig = good;
  bad_sig[good.find("PK\x01\x02")] = 'Q';
  std::string cut_dir = make_raw_zip({{.name = "a", .data = "1"}}, "", 2);
  struct Case {
    std::string_view name;
    std::string archive;
    std::string code;
    std::string message;
    std::size_t entries = 0;
  };
  const Case cases[] = {
      {"plain", good, "", "", 1},
      {"comment of 65535 bytes", big_comment, "", "", 1},
      {"end record nearest the end wins", two_ends, "", "", 0},
      {"no end record", "hello", "invalid_document", "ZIP end record not found"},
      {"end record too far", too_far, "invalid_document", "ZIP end record not found"},
      {"end record cut", cut_end, "invalid_document", "ZIP end record not found"},
      {"bad central signature", bad_sig, "invalid_document", "ZIP directory entry is damaged"},
      {"count beyond directory", cut_dir, "invalid_document", "ZIP directory entry is damaged"},
      {"zip64 count", make_raw_zip({}, "", 0xFFFF), "unsupported_format",
       "ZIP64 archives are not read"},
      {"zip64 offset", make_raw_zip({{.name = "a", .data = "1", .offset = 0xFFFFFFFF}}),
       "unsupported_format", "ZIP64 archives are not read"},
      {"zip64 size", make_raw_zip({{.name = "a", .data = "1", .uncompressed = 0xFFFFFFFF}}),
       "unsupported_format", "ZIP64 archives are not read"},
      {"second entry encrypted",
       make_raw_zip({{.name = "a", .data = "1"}, {.name = "b", .data = "2", .flags = 1}}),
       "document_locked", "the archive is encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto zip = Zip::open(c.archive);
    if (c.code.empty()) {
      ASSERT_TRUE(zip.has_value()) << zip.error().message;
      EXPECT_EQ(zip->entries().size(), c.entries);
    } else {
      ASSERT_FALSE(zip.has_value());
      EXPECT_EQ(zip.error().code_text(), c.code);
      EXPECT_EQ(zip.error().message, c.message);
    }
  }
}

TEST(Zip, TruncatedDirectoryHeader) {
  // An end record pointing at a directory that stops short of a whole header.
  std::string a = "PK\x01\x02";
  a += std::string(10, '\0');
  const std::uint32_t dir = 0;
  std::string end = "PK\x05\x06";
  fixture::put16(end, 0);
  fixture::put16(end, 0);
  fixture::put16(end, 1);
  fixture::put16(end, 1);
  fixture::put32(end, 14);
  fixture::put32(end, dir);
  fixture::put16(end, 0);
  const std::string archive = a + end;
  auto zip = Zip::open(archive);
  ASSERT_FALSE(zip.has_value());
  EXPECT_EQ(zip.error().message, "truncated ZIP structure");
}

TEST(Zip, NamesAndLookup) {
  const std::string a = make_raw_zip({{.name = "word\\document.xml", .data = "A"},
                                      {.name = "dup", .data = "first"},
                                      {.name = "dup", .data = "second"},
                                      {.name = "bad\xFFname", .data = ""}});
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value()) << zip.error().message;
  ASSERT_EQ(zip->entries().size(), 4u);
  ASSERT_NE(zip->find("word/document.xml"), nullptr);
  EXPECT_EQ(*zip->part("dup"), "first");
  EXPECT_EQ(zip->entries()[3].name, "bad\xEF\xBF\xBDname");
  auto missing = zip->part("/x/y.xml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code_text(), "invalid_document");
  EXPECT_EQ(missing.error().message, "part /x/y.xml is missing");
}

TEST(Zip, EntryReadRefusals) {
  const std::string a = make_raw_zip({
      {.name = "big", .data = std::string(100, 'b')},
      {.name = "method", .data = "x", .method = 12},
      {.name = "baddeflate", .data = "\xFF\xFF\xFF", .method = 8},
      {.name = "local", .data = "x", .offset = 2},
      {.name = "past", .data = "x", .compressed = 1'000'000},
      {.name = "offset", .data = "x", .offset = 1'000'000},
  });
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value()) << zip.error().message;
  const auto& e = zip->entries();
  struct Case {
    std::string_view name;
    const Entry& entry;
    std::uint64_t limit;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"over the limit", e[0], 99, "too_large", "part big exceeds 99 bytes inflated"},
      {"method", e[1], 10, "unsupported_format", "ZIP compression method 12 is not read"},
      {"bad deflate", e[2], 10, "invalid_document", ""},
      {"local signature", e[3], 10, "invalid_document", "ZIP local entry is damaged"},
      {"data past end", e[4], 10, "invalid_document", "ZIP entry data is truncated"},
      {"offset past end", e[5], 10, "invalid_document", "truncated ZIP structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = zip->read(c.entry, c.limit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code);
    if (c.message.empty()) {
      EXPECT_TRUE(r.error().message.starts_with("ZIP entry does not inflate: "))
          << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_TRUE(zip->read(e[0], 100).has_value());
}

TEST(Zip, DeflateBombStopsOneBytePastTheLimit) {
  // 64 MiB of zeros deflates to a few dozen KiB; reading with a small limit must refuse it
  // after inflating only limit + 1 bytes.
  const std::string a = make_zip({{"bomb", std::string(64 << 20, '\0')}});
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value());
  EXPECT_LT(a.size(), 200'000u);
  auto head = zip->inflate(zip->entries()[0], 1001);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size(), 1001u);
  auto r = zip->read(zip->entries()[0], 1000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "part bomb exceeds 1000 bytes inflated");
}

}  // namespace
}  // namespace workspace_fs::document

namespace workspace_fs::document {
namespace {

TEST(Zip, DamagedArchivesNeverReadOutOfBounds) {
  const std::string good = fixture::make_zip(
      {{"word/document.xml", std::string(3000, 'a')}, {"b.txt", "stored", true}, {"c/", ""}});
  // Every cut of the archive and every single-byte change: opening and reading either works or
  // fails with an error, never past the buffer.
  std::vector<std::string> damaged;
  for (std::size_t n = 0; n < good.size(); ++n) {
    damaged.push_back(good.substr(0, n));
  }
  std::uint32_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    std::string copy = good;
    copy[seed % copy.size()] = static_cast<char>(seed >> 16);
    damaged.push_back(std::move(copy));
  }
  for (const std::string& a : damaged) {
    auto zip = Zip::open(a);
    if (!zip) {
      continue;
    }
    for (const Entry& e : zip->entries()) {
      (void)zip->read(e, 1 << 20);
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace workspace_fs::document
