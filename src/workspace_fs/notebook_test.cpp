#include "workspace_fs/notebook.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/path.hpp"

namespace workspace_fs::notebook {
namespace {

using nlohmann::json;

constexpr std::string_view kNotebook = R"nb({
  "nbformat": 4, "nbformat_minor": 5,
  "metadata": {"kernelspec": {"name": "python3"}},
  "cells": [
    {"cell_type": "markdown", "id": "c0", "metadata": {}, "source": ["# Title\n", "text"],
     "attachments": {"a.png": {}}},
    {"cell_type": "code", "id": "c2", "metadata": {"x": 1}, "source": "print(1)",
     "outputs": [{"output_type": "stream"}], "execution_count": 3},
    {"cell_type": 7, "id": 5}
  ]
})nb";

class Notebook : public ::testing::Test {
protected:
  Notebook() {
    tmp_.write("ws/nb.ipynb", kNotebook);
    root_ = *canonicalize_existing_dir(tmp_.path() / "ws");
  }
  WorkspaceFs fs() const { return WorkspaceFs(root_); }
  json file(const std::string& rel = "nb.ipynb") const {
    return json::parse(tmp_.read("ws/" + rel));
  }
  orrery_testing::TempDir tmp_;
  std::filesystem::path root_;
};

TEST_F(Notebook, ReadsCellsAsTheToolShowsThem) {
  auto r = read_notebook(fs(), "nb.ipynb");
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(to_json(*r), json::parse(R"nb({
    "nbformat": 4, "nbformat_minor": 5, "metadata": {"kernelspec": {"name": "python3"}},
    "cells": [
      {"attachments": {"a.png": {}}, "cell_type": "markdown", "execution_count": null, "id": "c0",
       "index": 0, "metadata": {}, "outputs": null, "source": "# Title\ntext"},
      {"attachments": null, "cell_type": "code", "execution_count": 3, "id": "c2", "index": 1,
       "metadata": {"x": 1}, "outputs": [{"output_type": "stream"}], "source": "print(1)"},
      {"attachments": null, "cell_type": "", "execution_count": null, "id": null, "index": 2,
       "metadata": null, "outputs": null, "source": ""}
    ]})nb"));
}

TEST_F(Notebook, ReadRefusals) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"not json", "{\"cells\": [", "notebook JSON is invalid: "},
      {"top-level array", "[]", "notebook cells field is missing or not an array"},
      {"no cells", "{}", "notebook cells field is missing or not an array"},
      {"cell not object", R"nb({"cells": [{}, 3]})nb", "notebook cell 1 is not an object"},
      {"null source", R"nb({"cells": [{"source": null}]})nb",
       "notebook cell source must be a string or an array of strings"},
      {"mixed source list", R"nb({"cells": [{"source": ["a", 1]}]})nb",
       "notebook cell source must be a string or an array of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.write("ws/bad.ipynb", c.content);
    auto r = read_notebook(fs(), "bad.ipynb");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), "invalid_path");
    EXPECT_FALSE(r.error().path.has_value());
    EXPECT_TRUE(r.error().display().starts_with(c.message)) << r.error().display();
  }
  tmp_.write("ws/bad.ipynb", "{\n  \"cells\": [,]\n}");
  auto located = read_notebook(fs(), "bad.ipynb");
  ASSERT_FALSE(located.has_value());
  EXPECT_NE(located.error().message.find("line 2"), std::string::npos) << located.error().message;
  EXPECT_EQ(read_notebook(fs(), "missing.ipynb").error().code_text(), "not_found");
}

// Nesting deep enough to exhaust the stack when the value is copied or written is refused as
// invalid JSON, by reads and edits alike, and the file is left as it was.
TEST_F(Notebook, RefusesNestingDeepEnoughToExhaustTheStack) {
  const std::string deep = R"nb({"cells": [], "metadata": )nb" + std::string(200'000, '[') +
                           std::string(200'000, ']') + "}";
  tmp_.write("ws/deep.ipynb", deep);
  auto read = read_notebook(fs(), "deep.ipynb");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code_text(), "invalid_path");
  EXPECT_TRUE(read.error().message.starts_with("notebook JSON is invalid: "))
      << read.error().message;
  auto edit = insert_notebook_cell(fs(), "deep.ipynb", 0, "raw", "r");
  ASSERT_FALSE(edit.has_value());
  EXPECT_EQ(tmp_.read("ws/deep.ipynb"), deep);
  const std::string shallow =
      R"nb({"cells": [], "metadata": )nb" + std::string(100, '[') + std::string(100, ']') + "}";
  tmp_.write("ws/shallow.ipynb", shallow);
  EXPECT_TRUE(read_notebook(fs(), "shallow.ipynb").has_value());
}

TEST_F(Notebook, InsertAllocatesIdsAndRewritesCompactly) {
  ASSERT_TRUE(insert_notebook_cell(fs(), "nb.ipynb", 3, "code", "x = 1").has_value());
  ASSERT_TRUE(insert_notebook_cell(fs(), "nb.ipynb", 0, "raw", "r").has_value());
  const std::string text = tmp_.read("ws/nb.ipynb");
  EXPECT_EQ(text, file().dump() + "\n");
  const json cells = file()["cells"];
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[4], json::parse(R"nb({"cell_type":"code","execution_count":null,"id":"c1",
                                      "metadata":{},"outputs":[],"source":"x = 1"})nb"));
  EXPECT_EQ(cells[0],
            json::parse(R"nb({"cell_type":"raw","id":"c3","metadata":{},"source":"r"})nb"));
}

TEST_F(Notebook, IdsOnlyFromFourPointFive) {
  struct Case {
    std::string_view name;
    std::string versions;
    bool id;
  };
  const Case cases[] = {
      {"4.4", R"nb("nbformat": 4, "nbformat_minor": 4)nb", false},
      {"5.0", R"nb("nbformat": 5, "nbformat_minor": 0)nb", true},
      {"fractional major", R"nb("nbformat": 4.0, "nbformat_minor": 5)nb", false},
      {"negative minor", R"nb("nbformat": 4, "nbformat_minor": -5)nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.write("ws/v.ipynb", "{" + c.versions + R"nb(, "cells": []})nb");
    ASSERT_TRUE(insert_notebook_cell(fs(), "v.ipynb", 0, "markdown", "m").has_value());
    EXPECT_EQ(file("v.ipynb")["cells"][0].contains("id"), c.id);
  }
}

TEST_F(Notebook, ReplaceKeepsSourceShapeAndAdjustsType) {
  ASSERT_TRUE(replace_notebook_cell(fs(), "nb.ipynb", 0, "code", "a\nb\n").has_value());
  json cell = file()["cells"][0];
  EXPECT_EQ(cell,
            json::parse(R"nb({"cell_type":"code","execution_count":null,"id":"c0","metadata":{},
                                  "outputs":[],"source":["a\n","b\n"]})nb"));
  ASSERT_TRUE(replace_notebook_cell(fs(), "nb.ipynb", 0, std::nullopt, "one line").has_value());
  EXPECT_EQ(file()["cells"][0]["source"], json::parse(R"nb(["one line"])nb"));
  ASSERT_TRUE(replace_notebook_cell(fs(), "nb.ipynb", 0, std::nullopt, "").has_value());
  EXPECT_EQ(file()["cells"][0]["source"], json::array());

  ASSERT_TRUE(replace_notebook_cell(fs(), "nb.ipynb", 1, "code", "y\r\nz").has_value());
  cell = file()["cells"][1];
  EXPECT_EQ(cell["outputs"], json::parse(R"nb([{"output_type":"stream"}])nb"));
  EXPECT_EQ(cell["execution_count"], 3);
  EXPECT_EQ(cell["source"], "y\r\nz");

  ASSERT_TRUE(replace_notebook_cell(fs(), "nb.ipynb", 1, "markdown", "m").has_value());
  cell = file()["cells"][1];
  EXPECT_FALSE(cell.contains("outputs"));
  EXPECT_FALSE(cell.contains("execution_count"));
  EXPECT_EQ(cell["metadata"], json({{"x", 1}}));
}

TEST_F(Notebook, EditRefusalsLeaveTheFileAlone) {
  tmp_.write("ws/empty.ipynb", R"nb({"cells": []})nb");
  tmp_.write("ws/array.ipynb", "[]");
  tmp_.write("ws/badcell.ipynb", R"nb({"cells": [1]})nb");
  tmp_.write("ws/nullsource.ipynb", R"nb({"cells": [{"source": null}]})nb");
  struct Case {
    std::string_view name;
    std::function<std::expected<void, FsError>()> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad type before reading",
       [&] { return insert_notebook_cell(fs(), "missing.ipynb", 0, "Code", "x"); },
       "invalid notebook cell type: Code"},
      {"replace bad type", [&] { return replace_notebook_cell(fs(), "nb.ipynb", 0, "md", "x"); },
       "invalid notebook cell type: md"},
      {"insert past the end", [&] { return insert_notebook_cell(fs(), "nb.ipynb", 4, "raw", "x"); },
       "cell index 4 is out of range"},
      {"replace in empty",
       [&] { return replace_notebook_cell(fs(), "empty.ipynb", 0, std::nullopt, "x"); },
       "cell index 0 is out of range"},
      {"delete in empty", [&] { return delete_notebook_cell(fs(), "empty.ipynb", 0); },
       "cell index 0 is out of range"},
      {"not an object", [&] { return delete_notebook_cell(fs(), "array.ipynb", 0); },
       "notebook JSON must be an object"},
      {"malformed cell", [&] { return delete_notebook_cell(fs(), "badcell.ipynb", 0); },
       "notebook cell 0 is not an object"},
      {"invalid utf-8 source",
       [&] { return replace_notebook_cell(fs(), "nb.ipynb", 1, std::nullopt, "\xFF"); },
       "notebook JSON could not be encoded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = tmp_.read("ws/nb.ipynb");
    auto r = c.edit();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code_text(), "invalid_path");
    EXPECT_TRUE(r.error().display().starts_with(c.message)) << r.error().display();
    EXPECT_EQ(tmp_.read("ws/nb.ipynb"), before);
  }
  ASSERT_TRUE(insert_notebook_cell(fs(), "empty.ipynb", 0, "code", "").has_value());
  ASSERT_TRUE(delete_notebook_cell(fs(), "nullsource.ipynb", 0).has_value());
  EXPECT_EQ(tmp_.read("ws/nullsource.ipynb"), "{\"cells\":[]}\n");
  ASSERT_TRUE(delete_notebook_cell(fs(), "nb.ipynb", 0).has_value());
  EXPECT_EQ(file()["cells"][0]["id"], "c2");
}

}  // namespace
}  // namespace workspace_fs::notebook
