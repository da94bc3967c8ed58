#include "workspace_fs/document/pptx.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace workspace_fs::document {
namespace {

using nlohmann::json;

std::string rels(const std::vector<std::array<std::string, 3>>& list) {
  std::string out = "<Relationships>";
  for (const auto& [id, type, target] : list) {
    out += "<Relationship Id=\"" + id + "\" Type=\"http://t/" + type + "\" Target=\"" + target +
           "\"/>";
  }
  return out + "</Relationships>";
}

std::string sp(const std::string& inner) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + inner +
         "</p:spTree></p:cSld></p:sld>";
}

std::string para(const std::string& text) {
  return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>";
}

std::string deck(std::vector<fixture::File> extra) {
  std::vector<fixture::File> files = {
      {"ppt/presentation.xml",
       "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId3\"/>"
       "<p:sldId id=\"257\" r:id=\"rId9\"/><p:sldId id=\"258\" r:id=\"rId1\"/></p:sldIdLst>"
       "</p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       rels({{"rId1", "slide", "slides/slide1.xml"}, {"rId3", "slide", "slides/slide3.xml"}})},
      {"ppt/slides/slide3.xml", sp(para("third"))},
      {"ppt/slides/_rels/slide3.xml.rels",
       rels({{"rId1", "notesSlide", "../notesSlides/missing.xml"}})},
  };
  for (auto& f : extra) {
    files.push_back(std::move(f));
  }
  return fixture::make_zip(files);
}

TEST(Pptx, SlideOrderFollowsThePresentation) {
  const std::string a = deck({{"ppt/slides/slide1.xml", sp(para("first"))}});
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value());
  auto parts = slide_parts(*zip);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  EXPECT_EQ(*parts, (std::vector<std::string>{"ppt/slides/slide3.xml", "ppt/slides/slide1.xml"}));
  auto third = slide(*zip, "ppt/slides/slide3.xml");
  ASSERT_TRUE(third.has_value()) << third.error().message;
  EXPECT_EQ(third->text, "third");
  EXPECT_EQ(third->notes, "");
}

TEST(Pptx, SlideTextNotesAndImages) {
  const std::string table = "<a:tbl><a:tr><a:tc><a:txBody>" + para("a") + para("b") +
                            "</a:txBody></a:tc><a:tc/>"
                            "<a:tc><a:txBody>" +
                            para("c") +
                            "</a:txBody></a:tc></a:tr>"
                            "<a:tr><a:tc/><a:tc/></a:tr></a:tbl>";
  const std::string slide1 = sp(para("Hello &lt;x") +
                                "<a:p><a:r><a:t>line</a:t></a:r><a:br/><a:r><a:t>two</a:t></a:r>"
                                "<a:fld type=\"slidenum\"><a:t>7</a:t></a:fld></a:p>" +
                                table);
  const std::string notes =
      sp(para("say hi") + "<a:p><a:fld type=\"slidenum\"><a:t>1</a:t></a:fld></a:p>");
  const std::string a = deck({
      {"ppt/slides/slide1.xml", slide1},
      {"ppt/slides/_rels/slide1.xml.rels", rels({{"rId1", "image", "../media/i.png"},
                                                 {"rId2", "notesSlide", "../notesSlides/n1.xml"},
                                                 {"rId3", "image", "../media/i.png"}})},
      {"ppt/notesSlides/n1.xml", notes},
  });
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value());
  auto s = slide(*zip, "ppt/slides/slide1.xml");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->text, "Hello <x\nline\ntwo7\na b |  | c");
  EXPECT_EQ(s->notes, "say hi");
  EXPECT_EQ(s->images, (std::vector<std::string>{"ppt/media/i.png", "ppt/media/i.png"}));

  Window w(1, 10, 10);
  place_slide(w, *s);
  const json& unit = w.units()[0];
  EXPECT_EQ(unit["text"], "Hello <x\nl");
  EXPECT_EQ(unit["notes"], "");
  EXPECT_EQ(unit["clipped"], true);
  EXPECT_EQ(unit["at"], 1);
}

TEST(Pptx, Failures) {
  struct Case {
    std::string_view name;
    std::vector<fixture::File> files;
    std::string part;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"missing slide part",
       {{"x", "y"}},
       "ppt/slides/slide9.xml",
       "part ppt/slides/slide9.xml is missing"},
      {"broken notes",
       {{"ppt/slides/s.xml", sp(para("x"))},
        {"ppt/slides/_rels/s.xml.rels", rels({{"r", "notesSlide", "n.xml"}})},
        {"ppt/slides/n.xml", "<a:p>"}},
       "ppt/slides/s.xml",
       "part is not well-formed XML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = fixture::make_zip(c.files);
    auto zip = Zip::open(a);
    ASSERT_TRUE(zip.has_value());
    auto s = slide(*zip, c.part);
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(s.error().message.starts_with(c.message_prefix)) << s.error().message;
  }
  const std::string other = fixture::make_zip({{"x", "y"}});
  auto no_deck = Zip::open(other);
  auto parts = slide_parts(*no_deck);
  ASSERT_FALSE(parts.has_value());
  EXPECT_EQ(parts.error().message, "part ppt/presentation.xml is missing");
}

}  // namespace
}  // namespace workspace_fs::document
