#include "workspace_fs/document/docx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace workspace_fs::document {
namespace {

using nlohmann::json;

std::string docx(const std::string& body) {
  return fixture::make_zip(
      {{"word/document.xml",
        "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\" xmlns:mc=\"mc\"><w:body>" + body +
            "</w:body></w:document>"}});
}

json read_units(const std::string& archive,
                std::uint64_t max_chars = 1000,
                std::uint64_t start = 1) {
  auto zip = Zip::open(archive);
  EXPECT_TRUE(zip.has_value());
  Window w(start, 100, max_chars);
  auto r = docx_units(*zip, w);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  json out = json::object();
  EXPECT_TRUE(w.finish(out, "units").has_value());
  return out;
}

TEST(DocxUnits, ParagraphsAndTables) {
  const std::string body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Title</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>two</w:t></w:r><w:r><w:t xml:space=\"preserve\"> runs</w:t><w:br/>"
      "<w:t>next</w:t><w:tab/><w:t>x</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>   </w:t></w:r></w:p>"
      "<mc:AlternateContent><mc:Choice><w:p><w:r><w:t>choice</w:t></w:r></w:p></mc:Choice>"
      "<mc:Fallback><w:p><w:r><w:t>fallback</w:t></w:r></w:p></mc:Fallback></mc:AlternateContent>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></"
      "w:tc>"
      "<w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></"
      "w:tr>"
      "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>t2</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  const json page = read_units(docx(body));
  const json expected = json::parse(R"([
    {"kind":"paragraph","text":"Title","style":"Heading1","at":1},
    {"kind":"paragraph","text":"two runs\nnext\tx","at":2},
    {"kind":"paragraph","text":"choice","at":3},
    {"kind":"table_row","table":1,"cells":["a\nb","c\ninner"],"at":4},
    {"kind":"table_row","table":2,"cells":["t2"],"at":5}
  ])");
  EXPECT_EQ(page["units"], expected);
  EXPECT_EQ(page["total"], 5);
}

TEST(DocxUnits, RowCellsShareTheBudget) {
  const std::string body =
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>abc</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:p><w:r><w:t>defg</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>h</w:t></w:r></w:p></"
      "w:tc></w:tr>"
      "<w:tr><w:tc><w:p><w:r><w:t>z</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  const json page = read_units(docx(body), 5);
  ASSERT_EQ(page["units"].size(), 1u);
  EXPECT_EQ(page["units"][0]["cells"], json::parse(R"(["abc","de",""])"));
  EXPECT_EQ(page["units"][0]["clipped"], true);
  EXPECT_EQ(page["truncated"], true);
  EXPECT_EQ(page["next_start"], 2);
}

TEST(DocxUnits, CountOnlyAndErrors) {
  const std::string two =
      docx("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>");
  auto zip = Zip::open(two);
  ASSERT_TRUE(zip.has_value());
  Window counting(1, 1, 1, false);
  ASSERT_TRUE(docx_units(*zip, counting).has_value());
  EXPECT_EQ(counting.total(), 2u);

  const std::string other = fixture::make_zip({{"x", "y"}});
  auto empty = Zip::open(other);
  Window w(1, 1, 1);
  auto missing = docx_units(*empty, w);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "part word/document.xml is missing");

  const std::string malformed = fixture::make_zip({{"word/document.xml", "<w:p><w:t>x</w:p>"}});
  auto broken = Zip::open(malformed);
  auto bad = docx_units(*broken, w);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("part is not well-formed XML: "));
}

}  // namespace
}  // namespace workspace_fs::document
