#include "workspace_fs/document/check.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace workspace_fs::document::check {
namespace {

using nlohmann::json;

constexpr std::string_view kPres =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";

std::string root_rels(const std::string& target) {
  return "<Relationships><Relationship Id=\"rId1\" "
         "Type=\"http://schemas/officeDocument\" Target=\"" +
         target + "\"/></Relationships>";
}

std::string types(const std::string& body) {
  return "<Types xmlns=\"t\">" + body + "</Types>";
}

json run(const std::vector<fixture::File>& files, std::string_view format = "pptx") {
  const std::string a = fixture::make_zip(files);
  auto zip = Zip::open(a);
  EXPECT_TRUE(zip.has_value());
  auto r = package(*zip, format);
  EXPECT_TRUE(r.has_value()) << r.error().message;
  return r.has_value() ? *r : json();
}

TEST(PackageCheck, Issues) {
  const std::string good_types = types(
      "<Default Extension=\"XML\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"rels\" ContentType=\"application/rels\"/>"
      "<Override PartName=\"/PPT/Presentation.XML\" ContentType=\" " +
      std::string(kPres) + " \"/>");
  struct Case {
    std::string_view name;
    std::vector<fixture::File> files;
    json issues;
    std::string main_part = "ppt/presentation.xml";
  };
  const std::vector<Case> cases = {
      {"valid, override matched case-insensitively",
       {{"_rels/.rels", root_rels("ppt/presentation.xml")},
        {"[Content_Types].xml", good_types},
        {"ppt/presentation.xml", "<p/>"},
        {"ppt/media/", ""}},
       json::array()},
      {"no officeDocument relationship",
       {{"_rels/.rels", "<Relationships/>"},
        {"[Content_Types].xml", good_types},
        {"ppt/presentation.xml", "<p/>"}},
       {{{"code", "main_part_unreferenced"},
         {"message",
          "_rels/.rels has no officeDocument relationship; it should point at "
          "ppt/presentation.xml"},
         {"part", "_rels/.rels"}}}},
      {"no rels, no main part, no content types",
       {{"x.bin", ""}},
       {{{"code", "main_part_unreferenced"},
         {"message", "the package has no _rels/.rels, so no application can find the main part"},
         {"part", "_rels/.rels"}},
        {{"code", "main_part_missing"},
         {"message", "_rels/.rels points at ppt/presentation.xml, which is not in the package"},
         {"part", "ppt/presentation.xml"}},
        {{"code", "content_types_missing"},
         {"message", "the package has no [Content_Types].xml"},
         {"part", "[Content_Types].xml"}}}},
      {"wrong main type",
       {{"_rels/.rels", root_rels("ppt/presentation.xml")},
        {"[Content_Types].xml",
         types("<Default Extension=\"rels\" ContentType=\"r\"/><Override "
               "PartName=\"/ppt/presentation.xml\" "
               "ContentType=\"application/"
               "vnd.openxmlformats-officedocument.presentationml.presentation+xml\"/>")},
        {"ppt/presentation.xml", "<p/>"}},
       {{{"code", "main_content_type_wrong"},
         {"message",
          "[Content_Types].xml declares ppt/presentation.xml as "
          "application/vnd.openxmlformats-officedocument.presentationml.presentation+xml; "
          "applications "
          "load this format only when it is " +
              std::string(kPres)},
         {"part", "ppt/presentation.xml"}}}},
      {"main and other part without type",
       {{"_rels/.rels", root_rels("/ppt/presentation.xml")},
        {"[Content_Types].xml", types("<Default Extension=\"rels\" ContentType=\"r\"/>")},
        {"ppt/presentation.xml", "<p/>"},
        {"ppt/noext", ""}},
       {{{"code", "content_type_missing"},
         {"message",
          "[Content_Types].xml declares no content type for ppt/presentation.xml; it should be " +
              std::string(kPres)},
         {"part", "ppt/presentation.xml"}},
        {{"code", "content_type_missing"},
         {"message",
          "[Content_Types].xml declares no content type for ppt/noext (no Override and no "
          "Default for its extension)"},
         {"part", "ppt/noext"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = run(c.files);
    EXPECT_EQ(r["issues"], c.issues);
    EXPECT_EQ(r["main_part"], c.main_part);
    EXPECT_EQ(r["valid"], c.issues.empty());
  }
}

TEST(PackageCheck, AtMostTwentyOnePartIssues) {
  std::vector<fixture::File> files = {
      {"_rels/.rels", root_rels("word/document.xml")},
      {"[Content_Types].xml",
       types("<Default Extension=\"rels\" ContentType=\"r\"/><Override "
             "PartName=\"/word/document.xml\" "
             "ContentType=\"application/vnd.ms-word.document.macroEnabled.main+xml\"/>")},
      {"word/document.xml", "<w/>"}};
  for (int i = 0; i < 25; ++i) {
    files.push_back({"word/media/image" + std::to_string(i) + ".emf", "x"});
  }
  const json r = run(files, "docx");
  ASSERT_EQ(r["issues"].size(), 21u);
  EXPECT_EQ(r["issues"][19]["part"], "word/media/image19.emf");
  EXPECT_EQ(r["issues"][20], json({{"code", "content_type_missing"},
                                   {"message", "5 more parts have no content type"},
                                   {"part", ""}}));
}

TEST(PackageCheck, UnreadablePartsFailTheCheck) {
  struct Case {
    std::string_view name;
    std::vector<fixture::File> files;
  };
  const std::vector<Case> cases = {
      {"malformed rels", {{"_rels/.rels", "<Relationships>"}}},
      {"malformed content types", {{"[Content_Types].xml", "<Types><Default></Types>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = fixture::make_zip(c.files);
    auto zip = Zip::open(a);
    auto r = package(*zip, "docx");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), "invalid_document");
  }
}

TEST(RenderHelpers, ClassifyAndUsablePdf) {
  const std::optional<std::string> none;
  EXPECT_EQ(classify(true, none), "failed");
  EXPECT_EQ(classify(false, std::string()), "failed");
  EXPECT_EQ(classify(false, std::string("%PDF-1.4 ... %%EOF")), "partial");
  EXPECT_EQ(classify(true, std::string("%PDF-1.4 ... %%EOF\n")), "rendered");
  EXPECT_EQ(classify(true, std::string("%PDF-1.4 ... %%EO")), "partial");
  EXPECT_TRUE(usable_pdf("%PDF-%%EOF \r\n\t\f"));
  EXPECT_FALSE(usable_pdf("%PDF"));
  EXPECT_FALSE(usable_pdf("xPDF-1 %%EOF"));
}

TEST(RenderHelpers, Tail) {
  orrery_testing::TempDir dir;
  dir.write("a.log", "one\r\n  two  \n\njavaldx: noise\nthree\nfour\nfive\n");
  EXPECT_EQ(tail(dir.path() / "a.log"), "two\nthree\nfour\nfive");
  dir.write("long.log", std::string(700, 'x'));
  EXPECT_EQ(tail(dir.path() / "long.log"), std::string(600, 'x'));
  dir.write("bad.log", "\xFF\xFE");
  EXPECT_EQ(tail(dir.path() / "bad.log"), "");
  EXPECT_EQ(tail(dir.path() / "missing.log"), "");
}

TEST(RenderHelpers, Verdict) {
  const json valid = {{"valid", true}};
  const json invalid_pkg = {{"valid", false}};
  EXPECT_EQ(verdict(valid, {{"status", "rendered"}}), true);
  EXPECT_EQ(verdict(valid, {{"status", "partial"}}), false);
  EXPECT_EQ(verdict(valid, {{"status", "failed"}}), false);
  EXPECT_EQ(verdict(valid, {{"status", "timeout"}}), nullptr);
  EXPECT_EQ(verdict(valid, {{"status", "unavailable"}}), nullptr);
  EXPECT_EQ(verdict(valid, json::object()), nullptr);
  EXPECT_EQ(verdict(invalid_pkg, {{"status", "rendered"}}), false);
}

}  // namespace
}  // namespace workspace_fs::document::check
