#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"
#include "workspace_fs/document/fixture_zip_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

// A one-page PDF with one line of text.
std::string one_page_pdf() {
  const std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 3 0 R "
      ">> >> /Contents 5 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::string xref = "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < 5; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", out.size());
    xref += line;
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t start = out.size();
  return out + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) +
         "\n%%EOF\n";
}

class DocumentTools : public HandFixture {
protected:
  DocumentTools() {
    put("doc.pdf", one_page_pdf());
    put("a.zip", workspace_fs::document::fixture::make_zip({{"x.txt", "hello"}}));
  }
};

TEST_F(DocumentTools, ArgumentsAreReadInOrderBeforeTheReader) {
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"pdf action missing", "read_pdf", json::object(), "args_invalid", "action must be a string"},
      {"pdf action number", "read_pdf", {{"action", 3}}, "args_invalid", "action must be a string"},
      {"page negative",
       "read_pdf",
       {{"action", "render"}, {"page", -1}},
       "args_invalid",
       "page must be a non-negative safe integer"},
      {"end_page null",
       "read_pdf",
       {{"action", "text"}, {"end_page", nullptr}},
       "args_invalid",
       "end_page must be a non-negative safe integer"},
      {"end_page fraction before max_bytes",
       "read_pdf",
       {{"action", "text"}, {"end_page", 3.5}, {"max_bytes", "x"}},
       "args_invalid",
       "end_page must be a non-negative safe integer"},
      {"expected_source null",
       "read_pdf",
       {{"action", "text"}, {"expected_source", nullptr}},
       "args_invalid",
       "expected_source must be a string"},
      {"page zero reaches the reader",
       "read_pdf",
       {{"action", "render"}, {"page", 0}},
       "args_invalid",
       "invalid PDF action, page or explicit size limit"},
      {"max_pages zero",
       "read_pdf",
       {{"action", "text"}, {"max_pages", 0}},
       "args_invalid",
       "invalid PDF action, page or explicit size limit"},
      {"unknown action",
       "read_pdf",
       {{"action", "summary"}},
       "args_invalid",
       "invalid PDF action, page or explicit size limit"},
      {"document action missing", "read_document", json::object(), "args_invalid",
       "action must be a string"},
      {"sheet null",
       "read_document",
       {{"action", "text"}, {"sheet", nullptr}},
       "args_invalid",
       "sheet must be a string"},
      {"document render",
       "read_document",
       {{"action", "render"}},
       "args_invalid",
       "invalid document action, part, start or explicit size limit"},
      {"empty expected source",
       "read_pdf",
       {{"action", "metadata"}, {"expected_source", ""}},
       "content_changed",
       "PDF source differs from the saved page reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["path"] = std::string(c.tool) == "read_pdf" ? "doc.pdf" : "a.zip";
    EXPECT_TRUE(refused(run(c.tool, args), c.code, c.message));
  }
}

TEST_F(DocumentTools, InputCapIsNarrowedToTheEffectiveReadLimit) {
  const FileToolLimits limits{100, 0, 0};
  EXPECT_TRUE(refused(
      run("read_pdf", json{{"path", "doc.pdf"}, {"action", "metadata"}}, &authority_, limits),
      "too_large", "PDF exceeds input limit 100"));
  EXPECT_TRUE(refused(
      run("read_document", json{{"path", "a.zip"}, {"action", "entries"}, {"max_bytes", 50}},
          &authority_, limits),
      "too_large", "document exceeds input limit 50"));
  const json s = scope({{"limits", {{"maxReadBytes", 64}}}});
  EXPECT_TRUE(
      refused(run("read_document",
                  json{{"path", "a.zip"}, {"action", "entries"}, {"orreryWorkspaceScope", s}}),
              "too_large", "document exceeds input limit 64"));
  // Above the reader's own maximum, but narrowed below it by the limit.
  auto narrowed =
      run("read_pdf", json{{"path", "doc.pdf"}, {"action", "metadata"}, {"max_bytes", 100000000}},
          &authority_, FileToolLimits{10485760, 0, 0});
  EXPECT_TRUE(narrowed.has_value()) << narrowed.error().display();
  EXPECT_TRUE(refused(
      run("read_pdf", json{{"path", "doc.pdf"}, {"action", "metadata"}, {"max_bytes", 100000000}}),
      "args_invalid", "invalid PDF action, page or explicit size limit"));
}

TEST_F(DocumentTools, ReportsPassUnchangedAndARenderCarriesItsImage) {
  auto meta = run("read_pdf", json{{"path", "doc.pdf"}, {"action", "metadata"}});
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  EXPECT_EQ((*meta)["page_count"], 1);
  EXPECT_FALSE(meta->contains("content"));
  EXPECT_FALSE(meta->contains("structuredContent"));

  auto render =
      run("read_pdf", json{{"path", "doc.pdf"}, {"action", "render"}, {"render_width", 40}});
  ASSERT_TRUE(render.has_value()) << render.error().display();
  json report = *render;
  report.erase("content");
  report.erase("structuredContent");
  EXPECT_EQ((*render)["structuredContent"], report);
  const json& content = (*render)["content"];
  ASSERT_EQ(content.size(), 2U);
  EXPECT_EQ(content[0]["type"], "text");
  EXPECT_EQ(json::parse(content[0]["text"].get<std::string>()), report);
  EXPECT_EQ(content[0]["text"], report.dump());
  EXPECT_EQ(content[1]["type"], "image");
  EXPECT_EQ(content[1]["mimeType"], "image/png");
  EXPECT_TRUE(content[1]["data"].get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_EQ((*render)["width"], 40);

  auto entries = run("read_document", json{{"path", "a.zip"}, {"action", "entries"}});
  ASSERT_TRUE(entries.has_value()) << entries.error().display();
  EXPECT_EQ((*entries)["path"], "a.zip");
  EXPECT_FALSE(entries->contains("content"));
}

}  // namespace
}  // namespace local_runtime::hand_files::test
