#include "workspace_fs/document/read.hpp"

#include <sys/stat.h>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/document/fixture_zip_for_test.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/source_read.hpp"

namespace workspace_fs::document {
namespace {

using nlohmann::json;

constexpr std::string_view kDocType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

std::string docx_bytes(int media = 0) {
  std::vector<fixture::File> files = {
      {"[Content_Types].xml",
       "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" "
       "ContentType=\"x\"/>"
       "<Default Extension=\"png\" "
       "ContentType=\"image/png\"/><Override PartName=\"/word/document.xml\" ContentType=\"" +
           std::string(kDocType) + "\"/></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"r\" Type=\"x/officeDocument\" "
       "Target=\"word/document.xml\"/></Relationships>"},
      {"word/document.xml",
       "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>World</w:t></w:r></w:p></w:body></w:document>"},
      {"xl/workbook.xml", "<workbook/>"},
  };
  for (int i = 0; i < media; ++i) {
    files.push_back({"word/media/i" + std::to_string(i) + ".png", "png", true});
  }
  return fixture::make_zip(files);
}

std::string xlsx_bytes() {
  return fixture::make_zip(
      {{"xl/workbook.xml",
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"One\" r:id=\"a\"/><sheet name=\"Two\" "
        "r:id=\"b\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"a\" Target=\"worksheets/s1.xml\"/>"
        "<Relationship Id=\"b\" Target=\"worksheets/s2.xml\"/></Relationships>"},
       {"xl/worksheets/s1.xml",
        "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"},
       {"xl/worksheets/s2.xml",
        "<worksheet><dimension ref=\"A1\"/><sheetData><row><c><v>2</v></c></row>"
        "</sheetData></worksheet>"}});
}

std::string pptx_bytes(bool damaged_second) {
  return fixture::make_zip(
      {{"ppt/presentation.xml",
        "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId r:id=\"a\"/><p:sldId "
        "r:id=\"b\"/>"
        "</p:sldIdLst></p:presentation>"},
       {"ppt/_rels/presentation.xml.rels",
        "<Relationships><Relationship Id=\"a\" Target=\"slides/s1.xml\"/>"
        "<Relationship Id=\"b\" Target=\"slides/s2.xml\"/></Relationships>"},
       {"ppt/slides/s1.xml",
        "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>one</a:t></a:r></a:p></p:sld>"},
       {"ppt/slides/s2.xml", damaged_second ? "<p:sld>" : "<p:sld/>"}});
}

class ReadDocument : public ::testing::Test {
protected:
  ReadDocument() {
    tmp_.write("ws/.keep", "");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  void put(const std::string& rel, const std::string& bytes) { tmp_.write("ws/" + rel, bytes); }
  std::expected<json, DocumentError> read(std::string_view path, const DocumentOptions& o = {}) {
    check::RenderSettings none;
    none.search_path = "";
    none.fallback_program = tmp_.path() / "none";
    return read_document(WorkspaceFs(root_), path, o, none);
  }
  orrery_testing::TempDir tmp_;
  std::filesystem::path root_;
};

TEST_F(ReadDocument, DocxMetadataByDefault) {
  const std::string bytes = docx_bytes(250);
  put("a.docx", bytes);
  auto r = read(" a.docx");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)["path"], " a.docx");
  EXPECT_EQ((*r)["format"], "docx");
  EXPECT_EQ((*r)["source_bytes"], bytes.size());
  EXPECT_EQ((*r)["source_content_id"], source_content_id(bytes));
  EXPECT_EQ((*r)["units"], 2);
  EXPECT_EQ((*r)["unit"], "paragraph_or_table_row");
  EXPECT_EQ((*r)["package"]["valid"], true);
  EXPECT_EQ((*r)["media"]["count"], 250);
  EXPECT_EQ((*r)["media"]["items"].size(), 200u);
  EXPECT_EQ((*r)["media"]["items"][0], json({{"bytes", 3}, {"name", "word/media/i0.png"}}));
}

TEST_F(ReadDocument, ActionsByFormat) {
  put("a.docx", docx_bytes());
  put("b.xlsx", xlsx_bytes());
  put("c.pptx", pptx_bytes(false));
  put("d.zip", fixture::make_zip({{"dir/", ""}, {"dir/x.txt", "hello"}}));
  DocumentOptions text;
  text.action = "text";
  DocumentOptions entries;
  entries.action = "entries";
  DocumentOptions by_name = text;
  by_name.sheet = "Two";
  by_name.part = 1;
  DocumentOptions verify;
  verify.action = "verify";

  auto docx = read("a.docx", text);
  ASSERT_TRUE(docx.has_value()) << docx.error().message;
  EXPECT_EQ((*docx)["units"][1]["text"], "World");
  EXPECT_EQ((*docx)["total"], 2);

  auto sheet = read("b.xlsx", by_name);
  ASSERT_TRUE(sheet.has_value()) << sheet.error().message;
  EXPECT_EQ((*sheet)["sheet"], json({{"name", "Two"}, {"part", 2}}));
  EXPECT_EQ((*sheet)["rows"][0]["values"]["A"], "2");

  auto meta = read("b.xlsx");
  ASSERT_TRUE(meta.has_value()) << meta.error().message;
  EXPECT_EQ((*meta)["sheets"][1], json({{"dimension", "A1"}, {"name", "Two"}, {"part", 2}}));
  EXPECT_EQ((*meta)["package"]["valid"], false);

  auto deck = read("c.pptx", text);
  ASSERT_TRUE(deck.has_value()) << deck.error().message;
  EXPECT_EQ((*deck)["slides"][0]["text"], "one");
  EXPECT_EQ((*deck)["unit"], "slide");
  EXPECT_EQ(read("c.pptx")->at("slides"), 2);

  auto listing = read("d.zip", entries);
  ASSERT_TRUE(listing.has_value()) << listing.error().message;
  EXPECT_EQ((*listing)["entries"][1],
            json({{"at", 2},
                  {"bytes", 5},
                  {"compressed_bytes", (*listing)["entries"][1]["compressed_bytes"]},
                  {"name", "dir/x.txt"}}));
  EXPECT_EQ(read("d.zip")->at("entries"), 2);

  auto docx_entries = read("a.docx", entries);
  ASSERT_TRUE(docx_entries.has_value());
  EXPECT_EQ((*docx_entries)["entries"][0]["name"], "[Content_Types].xml");

  auto checked = read("a.docx", verify);
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  EXPECT_EQ((*checked)["renderer"]["status"], "unavailable");
  EXPECT_EQ((*checked)["ok"], nullptr);
}

TEST_F(ReadDocument, VerifyJudgesPackageAndRender) {
  put("a.docx", docx_bytes());
  put("b.xlsx", xlsx_bytes());
  tmp_.write(
      "bin/soffice",
      "#!/bin/sh\nfor a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; done\n"
      "mkdir -p \"$out\" && printf '%%PDF-1.7\\n%%%%EOF\\n' > \"$out/document.pdf\"\n");
  ::chmod((tmp_.path() / "bin/soffice").c_str(), 0755);
  check::RenderSettings fake;
  fake.search_path = (tmp_.path() / "bin").string();
  fake.poll = std::chrono::milliseconds(10);
  DocumentOptions verify;
  verify.action = "verify";
  auto good = read_document(WorkspaceFs(root_), "a.docx", verify, fake);
  ASSERT_TRUE(good.has_value()) << good.error().message;
  EXPECT_EQ((*good)["renderer"]["status"], "rendered");
  EXPECT_EQ((*good)["ok"], true);
  // The workbook has no package wiring at all, so it fails whatever the renderer says.
  auto bad = read_document(WorkspaceFs(root_), "b.xlsx", verify, fake);
  ASSERT_TRUE(bad.has_value()) << bad.error().message;
  EXPECT_EQ((*bad)["package"]["valid"], false);
  EXPECT_EQ((*bad)["ok"], false);
}

TEST_F(ReadDocument, Refusals) {
  const std::string docx = docx_bytes();
  put("a.docx", docx);
  put("b.xlsx", xlsx_bytes());
  put("bad.pptx", pptx_bytes(true));
  put("legacy.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest");
  put("x.pdf", "%PDF-1.4");
  put("p.zip", "P");
  put("d.zip", fixture::make_zip({{"x", "y"}}));
  put("broken.zip", "PK\x03\x04 nothing else");
  tmp_.write("outside.docx", docx);
  const auto with = [](auto change) {
    DocumentOptions o;
    change(o);
    return o;
  };
  struct Case {
    std::string_view name;
    std::string path;
    DocumentOptions options;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"max_units 0", "a.docx", with([](auto& o) { o.max_units = 0; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"max_units 2001", "a.docx", with([](auto& o) { o.max_units = 2001; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"max_chars", "a.docx", with([](auto& o) { o.max_chars = 1'000'001; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"max_bytes", "a.docx", with([](auto& o) { o.max_bytes = 67'108'865; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"part 0", "a.docx", with([](auto& o) { o.part = 0; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"start 0", "a.docx", with([](auto& o) { o.start = 0; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"action case", "a.docx", with([](auto& o) { o.action = "TEXT"; }), "args_invalid",
       std::string(kArgsInvalid)},
      {"missing", "none.docx", {}, "not_found", ""},
      {"escape",
       "../outside.docx",
       {},
       "path_escape",
       "path escapes the authorized workspace (../outside.docx)"},
      {"directory", ".", {}, "not_a_file", ""},
      {"one byte over", "a.docx", with([&](auto& o) { o.max_bytes = docx.size() - 1; }),
       "too_large", fmt::format("document exceeds input limit {}", docx.size() - 1)},
      {"legacy", "legacy.doc", {}, "unsupported_format", std::string(kLegacyOffice)},
      {"pdf", "x.pdf", {}, "invalid_document", "input is not a DOCX, XLSX, PPTX or ZIP file"},
      {"one byte", "p.zip", {}, "invalid_document", "input is not a DOCX, XLSX, PPTX or ZIP file"},
      {"not pk with expected source", "x.pdf",
       with([](auto& o) { o.expected_source = "sha256:0"; }), "invalid_document",
       "input is not a DOCX, XLSX, PPTX or ZIP file"},
      {"changed", "a.docx",
       with([&](auto& o) { o.expected_source = "SHA256:" + source_content_id(docx).substr(7); }),
       "content_changed", "document source differs from the saved reference"},
      {"damaged zip", "broken.zip", {}, "invalid_document", "ZIP end record not found"},
      {"verify zip", "d.zip", with([](auto& o) { o.action = "verify"; }), "unsupported_format",
       std::string(kVerifyZip)},
      {"text zip", "d.zip", with([](auto& o) { o.action = "text"; }), "unsupported_format",
       std::string(kTextZip)},
      {"no sheet name", "b.xlsx", with([](auto& o) {
         o.action = "text";
         o.sheet = "one";
       }),
       "part_out_of_range", "no such sheet in the workbook"},
      {"sheet part too big", "b.xlsx", with([](auto& o) {
         o.action = "text";
         o.part = 3;
       }),
       "part_out_of_range", "no such sheet in the workbook"},
      {"start past the end", "a.docx", with([](auto& o) {
         o.action = "text";
         o.start = 3;
       }),
       "part_out_of_range", "start 3 is past the last unit"},
      {"damaged later slide", "bad.pptx", with([](auto& o) {
         o.action = "text";
         o.max_units = 1;
       }),
       "invalid_document", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(c.path, c.options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), c.code) << r.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  DocumentOptions exact;
  exact.max_bytes = docx.size();
  exact.expected_source = source_content_id(docx);
  EXPECT_TRUE(read("a.docx", exact).has_value());
}

}  // namespace
}  // namespace workspace_fs::document
