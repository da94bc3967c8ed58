#include "workspace_fs/document/xml.hpp"

#include <gtest/gtest.h>

#include "workspace_fs/document/fixture_zip_for_test.hpp"
#include "workspace_fs/document/relationships.hpp"

namespace workspace_fs::document {
namespace {

// Renders the events of a walk as "<name a=v>", "</name>" and "[text]" (adjacent texts merged).
std::expected<std::string, DocumentError> trace(std::string_view part) {
  std::string out;
  bool in_text = false;
  auto r = walk(part, [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind == EventKind::Text) {
      if (!in_text) {
        out += '[';
      }
      out += e.text;
      in_text = true;
      return {};
    }
    if (in_text) {
      out += ']';
      in_text = false;
    }
    if (e.kind == EventKind::Open) {
      out += "<" + std::string(e.name);
      for (const Attribute& a : *e.attributes) {
        out += " " + a.name + "=" + a.value;
      }
      out += ">";
    } else {
      out += "</" + std::string(e.name) + ">";
    }
    return {};
  });
  if (!r) {
    return std::unexpected(r.error());
  }
  if (in_text) {
    out += ']';
  }
  return out;
}

TEST(XmlWalk, Events) {
  struct Case {
    std::string_view name;
    std::string part;
    std::string events;
  };
  const Case cases[] = {
      {"local names", "<w:p xmlns:w=\"u\"><w:t>a b </w:t><w:br/></w:p>",
       "<p xmlns:w=u><t>[a b ]</t><br></br></p>"},
      {"undeclared prefix", "<w:p><w:t>x</w:t></w:p>", "<p><t>[x]</t></p>"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF<a>x</a>", "<a>[x]</a>"},
      {"references", "<a>&#x41;&#66;&lt;&gt;&quot;&apos;&amp;</a>", "<a>[AB<>\"'&]</a>"},
      {"undeclared entity", "<a>1&foo;2</a>", "<a>[1&foo;2]</a>"},
      {"declared entity not expanded", "<!DOCTYPE a [<!ENTITY e \"EXPANDED\">]><a>1&e;2</a>",
       "<a>[1&e;2]</a>"},
      {"cdata", "<a><![CDATA[<x> & y]]></a>", "<a>[<x> & y]</a>"},
      {"external entity never loaded",
       "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY % p SYSTEM "
       "\"http://127.0.0.1:9/x.dtd\">]><a>&x;</a>",
       "<a>[&x;]</a>"},
      {"declaration, comment and pi",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a><!--c--><?p q?>t</a>", "<a>[t]</a>"},
      {"attribute normalization", "<a v=\"1&#9;2\n3&amp;4&lt;\" r:id=\"x\" w=\"a\tb\r\nc\"/>",
       "<a v=1\t2 3&4< r:id=x w=a b c></a>"},
      {"empty part", "", ""},
      {"blank text kept", "<a> <b>\t</b>\n</a>", "<a>[ ]<b>[\t]</b>[\n]</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = trace(c.part);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, c.events);
  }
}

TEST(XmlWalk, Refusals) {
  const std::string prefix = "part is not well-formed XML: ";
  struct Case {
    std::string_view name;
    std::string part;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"not utf-8", "<a>\xFF</a>", "part is not UTF-8 XML"},
      {"utf-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "part is not UTF-8 XML"},
      {"mismatched prefix", "<a:t>x</b:t>", prefix},
      {"end without open", "</a>", prefix},
      {"bare ampersand", "<a>1 & 2</a>", prefix},
      {"surrogate reference", "<a>&#xD800;</a>", prefix},
      {"entity in attribute", "<a v=\"&foo;\"/>", prefix},
      {"declared entity in attribute", "<!DOCTYPE a [<!ENTITY e \"X\">]><a v=\"&e;\"/>", prefix},
      {"repeated attribute", "<a v=\"1\" v=\"2\"/>", prefix},
      {"unclosed", "<a><b></a>", prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = trace(c.part);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), "invalid_document");
    EXPECT_TRUE(r.error().message.starts_with(c.message_prefix)) << r.error().message;
    if (c.message_prefix == prefix) {
      EXPECT_GT(r.error().message.size(), prefix.size());
    }
  }
}

TEST(XmlWalk, LargeTextAndCdata) {
  // Parts may hold texts far beyond the parser's default single-node limits.
  const std::string big(24 << 20, 'x');
  for (const std::string& part : {"<a>" + big + "</a>", "<a><![CDATA[" + big + "]]></a>",
                                  "<a v=\"" + std::string(12 << 20, 'y') + "\"/>"}) {
    std::size_t chars = 0;
    auto r = walk(part, [&](const Event& e) -> std::expected<void, DocumentError> {
      chars += e.text.size();
      if (e.kind == EventKind::Open) {
        for (const Attribute& a : *e.attributes) {
          chars += a.value.size();
        }
      }
      return {};
    });
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_GE(chars, 12u << 20);
  }
}

TEST(XmlWalk, HandlerErrorEndsTheWalk) {
  int opens = 0;
  auto r = walk("<a><b/><c/></a>", [&](const Event& e) -> std::expected<void, DocumentError> {
    if (e.kind == EventKind::Open && ++opens == 2) {
      return std::unexpected(make_document_error(DocumentErrorCode::PartOutOfRange, "stop"));
    }
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "stop");
  EXPECT_EQ(opens, 2);
}

TEST(XmlWalk, AttrByLocalNameAndPrefix) {
  const std::vector<Attribute> attrs = {{"Id", "plain"}, {"r:id", "pref"}, {"w:val", "v"}};
  EXPECT_EQ(attr(attrs, "id", true), "pref");
  EXPECT_EQ(attr(attrs, "Id", false), "plain");
  EXPECT_EQ(attr(attrs, "val", true), "v");
  EXPECT_FALSE(attr(attrs, "val", false).has_value());
}

TEST(Relationships, ResolvesAndSkips) {
  const std::string rels =
      "<Relationships xmlns=\"x\">"
      "<Relationship Id=\"r1\" Type=\"http://s/officeDocument\" Target=\"slides/slide1.xml\"/>"
      "<Relationship Id=\"r2\" Type=\"http://s/image\" Target=\"../media/image1.png\"/>"
      "<Relationship Id=\"r3\" Target=\"/ppt/slides/slide2.xml\"/>"
      "<Relationship Id=\"r4\" Type=\"t\" Target=\"http://x\" TargetMode=\"External\"/>"
      "<Relationship Type=\"t\" Target=\"no-id.xml\"/>"
      "<Relationship Id=\"r5\" Type=\"t\" Target=\"../../x.xml\"/>"
      "</Relationships>";
  const std::string a = fixture::make_zip({{"ppt/_rels/presentation.xml.rels", rels}});
  auto zip = Zip::open(a);
  ASSERT_TRUE(zip.has_value());
  auto list = relationships(*zip, "/ppt/_rels/presentation.xml.rels", "ppt");
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].target, "ppt/slides/slide1.xml");
  EXPECT_EQ((*list)[0].kind, "officeDocument");
  EXPECT_EQ((*list)[1].target, "media/image1.png");
  EXPECT_EQ((*list)[1].kind, "image");
  EXPECT_EQ((*list)[2].target, "ppt/slides/slide2.xml");
  EXPECT_EQ((*list)[2].kind, "");
  EXPECT_EQ((*list)[3].target, "x.xml");
  EXPECT_EQ(resolve_target("ppt/slides", "../media/image1.png"), "ppt/media/image1.png");
  auto none = relationships(*zip, "missing.rels", "");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace workspace_fs::document
