#include "workspace_fs/pdf/pdf.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"
#include "workspace_fs/pdf/native.hpp"
#include "workspace_fs/pdf/png.hpp"
#include "workspace_fs/source_read.hpp"

namespace workspace_fs::pdf {
namespace {

using nlohmann::json;

struct FixturePage {
  std::string text;
  double width = 612;
  double height = 792;
  int rotate = 0;
};

// A small valid PDF with one Helvetica text line per page, optional info and encryption.
std::string make_pdf(const std::vector<FixturePage>& pages,
                     const std::string& info = "",
                     bool encrypted = false) {
  std::vector<std::string> objects;  // object i+1
  std::string kids;
  const std::size_t first_page = 4;  // 1 catalog, 2 pages, 3 font
  for (std::size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(first_page + 2 * i) + " 0 R ";
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const FixturePage& p = pages[i];
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) +
                      " " + std::to_string(p.height) + "] /Rotate " + std::to_string(p.rotate) +
                      " /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(first_page + 2 * i + 1) + " 0 R >>");
    const std::string content =
        p.text.empty() ? "" : "BT /F1 12 Tf 72 700 Td (" + p.text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string trailer_extra;
  if (!info.empty()) {
    objects.push_back(info);
    trailer_extra += " /Info " + std::to_string(objects.size()) + " 0 R";
  }
  if (encrypted) {
    const std::string hex32(64, 'A');
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + hex32 + "> /U <" + hex32 +
                      "> /P -4 >>");
    trailer_extra +=
        " /Encrypt " + std::to_string(objects.size()) +
        " 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]";
  }
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
         trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

class ReadPdf : public ::testing::Test {
protected:
  ReadPdf() {
    tmp_.write("ws/.keep", "");
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  void put(const std::string& rel, const std::string& bytes) { tmp_.write("ws/" + rel, bytes); }
  std::expected<PdfRead, PdfError> read(std::string_view path, const PdfOptions& o = {}) {
    return read_pdf(WorkspaceFs(root_), path, o);
  }
  orrery_testing::TempDir tmp_;
  std::filesystem::path root_;
};

PdfOptions with(auto change) {
  PdfOptions o;
  change(o);
  return o;
}

TEST_F(ReadPdf, MetadataByDefault) {
  const std::string pdf =
      make_pdf({{"Hello"}, {"World"}, {""}}, "<< /Title (My Title) /Author (Me) >>");
  put("a.pdf", pdf);
  auto r = read("a.pdf", with([](auto& o) { o.page = 999; }));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->report(), json({{"path", "a.pdf"},
                               {"page_count", 3},
                               {"page_numbering", "one_based"},
                               {"source_content_id", source_content_id(pdf)},
                               {"source_bytes", pdf.size()},
                               {"metadata", {{"title", "My Title"}, {"author", "Me"}}}}));
  EXPECT_FALSE(r->image.has_value());
}

TEST_F(ReadPdf, TextWindow) {
  std::vector<FixturePage> twenty;
  for (int i = 1; i <= 20; ++i) {
    twenty.push_back({"p" + std::to_string(i)});
  }
  put("five.pdf", make_pdf({{"one"}, {"two"}, {"three"}, {"four"}, {"five"}}));
  put("twenty.pdf", make_pdf(twenty));
  put("budget.pdf", make_pdf({{"abc"}, {"defg"}, {"h"}, {""}}));
  auto five = read("five.pdf", with([](auto& o) {
                     o.action = "text";
                     o.start_page = 3;
                   }));
  ASSERT_TRUE(five.has_value()) << five.error().message;
  EXPECT_EQ(five->report()["requested_range"], json({{"start_page", 3}, {"end_page", 5}}));
  EXPECT_EQ(five->report()["pages"].size(), 3u);
  EXPECT_EQ(five->report()["pages"][0]["page"], 3);
  EXPECT_TRUE(five->report()["pages"][0]["text"].get<std::string>().starts_with("three"));
  EXPECT_EQ(five->report()["truncated"], false);

  auto cut = read("twenty.pdf", with([](auto& o) {
                    o.action = "text";
                    o.start_page = 3;
                  }));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->report()["requested_range"], json({{"start_page", 3}, {"end_page", 20}}));
  EXPECT_EQ(cut->report()["pages"].size(), 10u);
  EXPECT_EQ(cut->report()["pages"][9]["page"], 12);
  EXPECT_EQ(cut->report()["truncated"], true);

  // Page texts as the engine gives them, then a budget that ends inside the second page.
  auto whole = read("budget.pdf", with([](auto& o) { o.action = "text"; }));
  ASSERT_TRUE(whole.has_value());
  const std::string first = whole->report()["pages"][0]["text"];
  EXPECT_TRUE(first.starts_with("abc")) << first;
  EXPECT_EQ(whole->report()["pages"][3],
            json({{"has_text", false}, {"page", 4}, {"text", ""}, {"truncated", false}}));
  auto budget = read("budget.pdf", with([&](auto& o) {
                       o.action = "text";
                       o.max_chars = first.size() + 2;
                     }));
  ASSERT_TRUE(budget.has_value());
  const json& pages = budget->report()["pages"];
  ASSERT_EQ(pages.size(), 2u) << pages.dump();
  EXPECT_EQ(pages[0]["truncated"], false);
  EXPECT_EQ(pages[1]["text"], "de");
  EXPECT_EQ(pages[1]["truncated"], true);
  EXPECT_EQ(budget->report()["truncated"], true);
}

TEST(PushPageText, Budget) {
  json pages = json::array();
  std::uint64_t remaining = 5;
  EXPECT_FALSE(push_page_text(pages, 1, "abc", remaining));
  EXPECT_TRUE(push_page_text(pages, 2,
                             "d\xC3\xA9"
                             "fg",
                             remaining));
  EXPECT_FALSE(push_page_text(pages, 3, "", remaining));
  remaining = 3;
  EXPECT_FALSE(push_page_text(pages, 4, " \n ", remaining));
  EXPECT_EQ(pages, json::parse(R"([
    {"has_text":true,"page":1,"text":"abc","truncated":false},
    {"has_text":true,"page":2,"text":"d\u00e9","truncated":true},
    {"has_text":false,"page":3,"text":"","truncated":false},
    {"has_text":true,"page":4,"text":" \n ","truncated":false}])"));
  EXPECT_EQ(remaining, 0u);
}

TEST_F(ReadPdf, RenderLetterAndRotated) {
  const std::string pdf = make_pdf({{"Hello"}, {"Turned", 612, 792, 90}, {"Back", 612, 792, -90}});
  put("a.pdf", pdf);
  auto r = read("a.pdf", with([](auto& o) { o.action = "render"; }));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const json& rep = r->report();
  EXPECT_EQ(rep["width"], 1000);
  EXPECT_EQ(rep["height"], 1295);
  EXPECT_EQ(rep["rotation"], 0);
  EXPECT_EQ(rep["mimeType"], "image/png");
  ASSERT_TRUE(r->image.has_value());
  EXPECT_EQ(rep["bytes"], r->image->size());
  EXPECT_TRUE(r->image->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_TRUE(r->image->ends_with(std::string("IEND\xAE\x42\x60\x82", 8)));
  EXPECT_EQ(rep["render_args"]["expected_source"], source_content_id(pdf));

  // The render arguments, given back as options, repeat the render.
  PdfOptions again;
  const json& args = rep["render_args"];
  again.action = args["action"];
  again.page = args["page"];
  again.render_width = args["render_width"];
  again.max_pixels = args["max_pixels"];
  again.max_output_bytes = args["max_output_bytes"];
  again.max_bytes = args["max_bytes"];
  again.expected_source = args["expected_source"].get<std::string>();
  EXPECT_TRUE(read(args["path"].get<std::string>(), again).has_value());

  for (const std::uint64_t page : {2, 3}) {
    auto turned = read("a.pdf", with([page](auto& o) {
                         o.action = "render";
                         o.page = page;
                       }));
    ASSERT_TRUE(turned.has_value()) << turned.error().message;
    EXPECT_EQ(turned->report()["height"], 773);
    EXPECT_EQ(turned->report()["rotation"], page == 2 ? 90 : 270);
  }
}

TEST_F(ReadPdf, Refusals) {
  const std::string pdf = make_pdf({{"one"}, {"two"}, {"three"}});
  put("a.pdf", pdf);
  put("short.pdf", "%PDF");
  put("junk.pdf", "%PDF-1.7 this is not a document");
  put("locked.pdf", make_pdf({{"secret"}}, "", true));
  put("empty.pdf", make_pdf({}));
  put("tall.pdf", make_pdf({{"x", 10, 100'000}}));
  tmp_.write("out.pdf", pdf);
  struct Case {
    std::string_view name;
    std::string path;
    PdfOptions options;
    std::string code;
    std::string message;
  };
  const std::string args = std::string(kArgsInvalid);
  const std::vector<Case> cases = {
      {"action", "a.pdf", with([](auto& o) { o.action = "Text"; }), "args_invalid", args},
      {"page 0 for text", "a.pdf", with([](auto& o) {
         o.action = "text";
         o.page = 0;
       }),
       "args_invalid", args},
      {"start 0", "a.pdf", with([](auto& o) { o.start_page = 0; }), "args_invalid", args},
      {"end 0", "a.pdf", with([](auto& o) { o.end_page = 0; }), "args_invalid", args},
      {"max_pages", "a.pdf", with([](auto& o) { o.max_pages = 101; }), "args_invalid", args},
      {"max_chars", "a.pdf", with([](auto& o) { o.max_chars = 0; }), "args_invalid", args},
      {"render_width", "a.pdf", with([](auto& o) { o.render_width = 4097; }), "args_invalid", args},
      {"max_pixels", "a.pdf", with([](auto& o) { o.max_pixels = 16'000'001; }), "args_invalid",
       args},
      {"max_output_bytes", "a.pdf", with([](auto& o) { o.max_output_bytes = 16'777'217; }),
       "args_invalid", args},
      {"max_bytes", "a.pdf", with([](auto& o) { o.max_bytes = 67'108'865; }), "args_invalid", args},
      {"escape",
       "../out.pdf",
       {},
       "path_escape",
       "path escapes the authorized workspace (../out.pdf)"},
      {"missing", "none.pdf", {}, "not_found", ""},
      {"directory", ".", {}, "not_a_file", ""},
      {"one byte over", "a.pdf", with([&](auto& o) { o.max_bytes = pdf.size() - 1; }), "too_large",
       "PDF exceeds input limit " + std::to_string(pdf.size() - 1)},
      {"not a pdf", "short.pdf", {}, "invalid_pdf", "input is not a PDF"},
      {"unparsable", "junk.pdf", {}, "invalid_pdf", "PDFKit could not parse document"},
      {"changed", "a.pdf",
       with([&](auto& o) { o.expected_source = "SHA256:" + source_content_id(pdf).substr(7); }),
       "content_changed", "PDF source differs from the saved page reference"},
      {"locked",
       "locked.pdf",
       {},
       "pdf_locked",
       "PDF is encrypted and locked; no password/OCR attempt"},
      {"no pages", "empty.pdf", {}, "invalid_pdf", "PDF has no readable pages"},
      {"end past count", "a.pdf", with([](auto& o) {
         o.action = "text";
         o.end_page = 4;
       }),
       "page_out_of_range", "text range outside document"},
      {"end below start", "a.pdf", with([](auto& o) {
         o.action = "text";
         o.start_page = 3;
         o.end_page = 2;
       }),
       "page_out_of_range", "text range outside document"},
      {"render page past count", "a.pdf", with([](auto& o) {
         o.action = "render";
         o.page = 4;
       }),
       "page_out_of_range", "page 4 outside 1..3"},
      {"tall page", "tall.pdf", with([](auto& o) {
         o.action = "render";
         o.render_width = 4096;
       }),
       "too_large", "page render 4096x40960000 exceeds max_pixels 4000000"},
      {"png limit", "a.pdf", with([](auto& o) {
         o.action = "render";
         o.max_output_bytes = 100;
       }),
       "output_limit", "PNG output exceeds max_output_bytes"},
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
  PdfOptions exact;
  exact.max_bytes = pdf.size();
  exact.expected_source = source_content_id(pdf);
  exact.max_pages = 100;
  exact.render_width = 4096;
  exact.max_pixels = 16'000'000;
  exact.max_output_bytes = 16'777'216;
  EXPECT_TRUE(read("a.pdf", exact).has_value());
}

TEST(RenderHeight, Limits) {
  PdfOptions o;
  EXPECT_EQ(render_height(o, 612, 792), 1295u);
  EXPECT_EQ(render_height(o, 792, 612), 773u);
  struct Case {
    double w, h;
    std::string message;
  };
  const Case cases[] = {
      {0, 10, "invalid page dimensions"},
      {10, -1, "invalid page dimensions"},
      {std::numeric_limits<double>::infinity(), 10, "invalid page dimensions"},
      {1e-300, 1e300, "page render 1000xinf exceeds max_pixels 4000000"},
      {1, 4001, "page render 1000x4001000 exceeds max_pixels 4000000"},
  };
  for (const Case& c : cases) {
    auto r = render_height(o, c.w, c.h);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(EncodePng, DecodesBackAndRespectsTheLimit) {
  std::string rgba;
  for (int i = 0; i < 3 * 2; ++i) {
    rgba += std::string("\x10\x20\x30\xFF", 4);
  }
  auto png = encode_png(rgba, 3, 2, 1 << 20);
  ASSERT_TRUE(png.has_value());
  // IHDR: width 3, height 2, 8 bits, colour type 6.
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(png->substr(16, 13), std::string("\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0", 13));
  // The image data inflates back to filter byte 0 plus each row.
  const std::size_t idat = png->find("IDAT");
  const std::uint32_t len = (static_cast<unsigned char>((*png)[idat - 4]) << 24) |
                            (static_cast<unsigned char>((*png)[idat - 3]) << 16) |
                            (static_cast<unsigned char>((*png)[idat - 2]) << 8) |
                            static_cast<unsigned char>((*png)[idat - 1]);
  std::string raw(2 * (1 + 12), '\0');
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(png->data() + idat + 4), len),
            Z_OK);
  EXPECT_EQ(raw,
            std::string("\0", 1) + rgba.substr(0, 12) + std::string("\0", 1) + rgba.substr(12));
  // Exactly the size fits; one byte less fails only at the final chunk.
  EXPECT_TRUE(encode_png(rgba, 3, 2, png->size()).has_value());
  auto tight = encode_png(rgba, 3, 2, png->size() - 1);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error(), "PNG output exceeds max_output_bytes");
}

}  // namespace
}  // namespace workspace_fs::pdf
