#include "workspace_fs/document/xlsx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace workspace_fs::document {
namespace {

using nlohmann::json;

std::string sheet(const std::string& rows, const std::string& before = "") {
  return "<worksheet xmlns=\"s\">" + before + "<dimension ref=\"A1:C9\"/><sheetData>" + rows +
         "</sheetData></worksheet>";
}

std::vector<fixture::File> workbook_files(const std::string& sheet1, bool date1904 = false) {
  std::string strings = "<sst>";
  for (int i = 0; i < 7; ++i) {
    strings += "<si><t>s" + std::to_string(i) + "</t></si>";
  }
  strings +=
      "<si><r><t>rich</t></r><r><t xml:space=\"preserve\"> run</t></r>"
      "<rPh><t>PHON</t></rPh></si></sst>";
  return {
      {"xl/workbook.xml",
       std::string("<workbook xmlns:r=\"r\"><workbookPr date1904=\"") + (date1904 ? "1" : "TRUE") +
           "\"/><sheets><sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\"Other\" r:id=\"rId2\"/>"
           "<sheet name=\"Lost\" r:id=\"rId9\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"t/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"t/worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/>"
       "</Relationships>"},
      {"xl/sharedStrings.xml", strings},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"&quot;h&quot;0\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf "
       "numFmtId=\"165\"/>"
       "<xf/></cellXfs><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml", sheet1},
      {"xl/worksheets/sheet2.xml", sheet("", std::string(70'000, ' '))},
  };
}

json read_rows(const std::string& rows,
               std::uint64_t start = 1,
               std::uint64_t max_units = 100,
               std::uint64_t max_chars = 20'000,
               bool date1904 = false) {
  const std::string a = fixture::make_zip(workbook_files(sheet(rows), date1904));
  auto zip = Zip::open(a);
  EXPECT_TRUE(zip.has_value());
  auto wb = Workbook::open(*zip);
  EXPECT_TRUE(wb.has_value()) << wb.error().message;
  Window w(start, max_units, max_chars);
  auto r = wb->rows(*zip, wb->sheets[0].second, w);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  json out = json::object();
  auto f = w.finish(out, "rows");
  if (!f) {
    return json{{"error", f.error().message}};
  }
  return out;
}

TEST(Workbook, OpensSheetsStringsAndStyles) {
  const std::string a = fixture::make_zip(workbook_files(sheet("")));
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value());
  auto wb = Workbook::open(*zip);
  ASSERT_TRUE(wb.has_value()) << wb.error().message;
  ASSERT_EQ(wb->sheets.size(), 3u);
  EXPECT_EQ(wb->sheets[1].second, "xl/worksheets/sheet2.xml");
  EXPECT_EQ(wb->sheets[2].second, "");
  EXPECT_EQ(wb->shared_strings.back(), "rich run");
  EXPECT_EQ(wb->date_styles, (std::vector<bool>{false, true, true, false, false}));
  EXPECT_FALSE(wb->date1904);
  EXPECT_EQ(sheet_listing(*zip, *wb), json::parse(R"([
    {"dimension":"A1:C9","name":"Data","part":1},
    {"dimension":null,"name":"Other","part":2},
    {"dimension":null,"name":"Lost","part":3}])"));
  Window w(1, 1, 1);
  auto lost = wb->rows(*zip, wb->sheets[2].second, w);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message, "part  is missing");
}

TEST(Workbook, CellValues) {
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c><c r=\"B1\" t=\"s\"><v>8</v></c>"
      "<c r=\"C1\" t=\"b\"/><c r=\"D1\" t=\"b\"><v> 1 </v></c><c r=\"E1\" "
      "s=\"1\"><v>44927.75</v></c>"
      "<c r=\"F1\" s=\"3\"><v>44927</v></c><c r=\"G1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
      "<c r=\"H1\"><f>SUM(A1)</f><v></v></c><c r=\"I1\"><f t=\"shared\" si=\"0\"/><v>3</v></c>"
      "<c r=\"J1\" s=\"1\"><v>abc</v></c></row>"
      "<row><c r=\"Z9\"><v>z</v></c><c><v>aa</v></c><c><v>ab</v></c><c "
      "r=\"7\"><v>digits</v></c></row>"
      "<row r=\"50\"><c r=\"b50\"><v>low</v></c></row>";
  const json page = read_rows(rows);
  const json expected = json::parse(R"json([
    {"at":1,"values":{"A":"rich run","C":"FALSE","D":"TRUE","E":"2023-01-01 18:00:00","F":"44927",
                      "G":"inline","I":"3","J":"abc"},"formulas":{"H":"SUM(A1)"}},
    {"at":2,"values":{"Z":"z","AA":"aa","AB":"ab","":"digits"}},
    {"at":50,"values":{"b":"low"}}])json");
  EXPECT_EQ(page["rows"], expected);
  EXPECT_EQ(page["total"], 3);
}

TEST(Workbook, RowWindowUsesRowNumbers) {
  const std::string rows =
      "<row r=\"1\"><c><v>a</v></c></row><row r=\"2\"><c><v>b</v></c></row>"
      "<row r=\"3\"><c><v></v></c></row><row r=\"50\"><c><v>c</v></c></row>";
  const json from10 = read_rows(rows, 10);
  EXPECT_EQ(from10["rows"].size(), 1u);
  EXPECT_EQ(from10["rows"][0]["at"], 50);
  EXPECT_EQ(from10["total"], 3);
  EXPECT_EQ(read_rows(rows, 60)["error"], "start 60 is past the last unit");
  const json two = read_rows(rows, 1, 2);
  EXPECT_EQ(two["next_start"], 50);
  EXPECT_EQ(two["truncated"], true);
}

TEST(Workbook, LongRowIsClipped) {
  const std::string rows = "<row r=\"4\"><c><v>" + std::string(30'000, 'x') +
                           "</v></c></row><row r=\"7\"><c><v>y</v></c></row>";
  const json page = read_rows(rows);
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["values"]["A"].get<std::string>().size(), 20'000u);
  EXPECT_EQ(page["rows"][0]["clipped"], true);
  EXPECT_EQ(page["next_start"], 7);
}

TEST(Workbook, MalformedParts) {
  struct Case {
    std::string_view name;
    std::string part;
    std::string data;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"workbook", "xl/workbook.xml", "<workbook>", "part is not well-formed XML: "},
      {"shared strings", "xl/sharedStrings.xml", "<sst><si></sst>",
       "part is not well-formed XML: "},
      {"styles", "xl/styles.xml", "\xFF", "part is not UTF-8 XML"},
      {"relationships", "xl/_rels/workbook.xml.rels", "<a>&x</a>", "part is not well-formed XML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = workbook_files(sheet(""));
    for (auto& f : files) {
      if (f.name == c.part) {
        f.data = c.data;
      }
    }
    const std::string a = fixture::make_zip(files);
    auto zip = Zip::open(a);
    ASSERT_TRUE(zip.has_value());
    auto wb = Workbook::open(*zip);
    ASSERT_FALSE(wb.has_value());
    EXPECT_TRUE(wb.error().message.starts_with(c.message_prefix)) << wb.error().message;
  }
  const std::string none = fixture::make_zip({{"x", "y"}});
  auto zip = Zip::open(none);
  auto wb = Workbook::open(*zip);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message, "part xl/workbook.xml is missing");
}

TEST(SerialDate, Values) {
  struct Case {
    std::string_view text;
    bool date1904;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"44927", false, "2023-01-01"},
      {"44927.75", false, "2023-01-01 18:00:00"},
      {"45000.999999", false, "2023-03-16"},
      {"0.5", false, "12:00:00"},
      {"0", false, "00:00:00"},
      {"1", false, "1900-01-01"},
      {"59", false, "1900-02-28"},
      {"60", false, "1900-02-28"},
      {"61", false, "1900-03-01"},
      {" 2958465 ", false, "9999-12-31"},
      {"0", true, "1904-01-01"},
      {"1", true, "1904-01-02"},
      {"-1", false, std::nullopt},
      {"abc", false, std::nullopt},
      {"2958466", false, std::nullopt},
      {"", false, std::nullopt},
      {"inf", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(serial_date(c.text, c.date1904), c.expected);
  }
}

TEST(DateCode, Formats) {
  for (const std::string_view code : {"yyyy-mm-dd", "h:mm", "[h]:mm:ss", "mmm"}) {
    EXPECT_TRUE(date_code(code)) << code;
  }
  for (const std::string_view code :
       {"0.00", "#,##0", "[Red]0.00", "\"days\"0", "General", "\\d0", "_h0"}) {
    EXPECT_FALSE(date_code(code)) << code;
  }
}

}  // namespace
}  // namespace workspace_fs::document
