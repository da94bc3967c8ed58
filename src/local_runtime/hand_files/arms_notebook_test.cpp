#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

const json kNotebook = {
    {"nbformat", 4},
    {"nbformat_minor", 5},
    {"metadata", {{"kernelspec", {{"name", "python3"}}}, {"custom", {1, 2, 3}}}},
    {"cells",
     {{{"cell_type", "markdown"},
       {"id", "m1"},
       {"metadata", json::object()},
       {"source", {"# Title\n", "text"}}},
      {{"cell_type", "code"},
       {"id", "k1"},
       {"metadata", {{"tags", {"t"}}}},
       {"source", "print(1)"},
       {"outputs", {{{"output_type", "stream"}, {"text", "1\n"}}}},
       {"execution_count", 7}},
      {{"cell_type", "raw"}, {"source", "raw"}}}}};

class NotebookTools : public HandFixture {
protected:
  NotebookTools() { put("n.ipynb", kNotebook.dump(2)); }
  [[nodiscard]] json on_disk() const { return json::parse(get("n.ipynb")); }
};

TEST_F(NotebookTools, ReadGivesEveryCellWithAllEightKeys) {
  auto r = run("read_notebook", json{{"path", "n.ipynb"}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["nbformat"], 4);
  EXPECT_EQ((*r)["nbformat_minor"], 5);
  EXPECT_EQ((*r)["metadata"], kNotebook["metadata"]);
  ASSERT_EQ((*r)["cells"].size(), 3U);
  EXPECT_EQ((*r)["cells"][0]["source"], "# Title\ntext");
  EXPECT_EQ((*r)["cells"][1]["outputs"], kNotebook["cells"][1]["outputs"]);
  EXPECT_EQ((*r)["cells"][1]["execution_count"], 7);
  EXPECT_EQ((*r)["cells"][2].dump(),
            R"({"attachments":null,"cell_type":"raw","execution_count":null,"id":null,)"
            R"("index":2,"metadata":null,"outputs":null,"source":"raw"})");
  std::string keys;
  for (const auto& [key, value] : r->items()) {
    keys += key + ",";
  }
  EXPECT_EQ(keys, "cells,metadata,nbformat,nbformat_minor,path,tool,");
  put("bare.ipynb", R"({"cells":[],"nbformat":4.0})");
  auto bare = run("read_notebook", json{{"path", "bare.ipynb"}});
  ASSERT_TRUE(bare.has_value()) << bare.error().display();
  EXPECT_TRUE((*bare)["nbformat"].is_null());
  EXPECT_TRUE((*bare)["metadata"].is_null());
}

TEST_F(NotebookTools, ReadLimitComesFromTheScopeOnly) {
  const auto size = fs::file_size(root_ / "n.ipynb");
  fs::create_symlink("n.ipynb", root_ / "link.ipynb");
  auto with_limit = [&](std::uint64_t limit, const char* path) {
    json s = scope({{"limits", {{"maxReadBytes", limit}}}});
    return run("read_notebook", json{{"path", path}, {"orreryWorkspaceScope", s}});
  };
  EXPECT_TRUE(with_limit(size, "n.ipynb").has_value());
  for (const char* path : {"n.ipynb", "link.ipynb"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(refused(with_limit(size - 1, path), "too_large",
                        "Notebook exceeds the instruction read limit"));
  }
  EXPECT_TRUE(
      run("read_notebook", json{{"path", "n.ipynb"}}, &authority_, FileToolLimits{10, 10, 10})
          .has_value());
}

TEST_F(NotebookTools, EditsChangeOneCellAndKeepTheRest) {
  auto replaced = run("replace_notebook_cell",
                      json{{"path", "n.ipynb"}, {"index", 1}, {"source", "print(2)\n"}});
  ASSERT_TRUE(replaced.has_value()) << replaced.error().display();
  EXPECT_EQ(replaced->dump(), R"({"index":1,"path":"n.ipynb","tool":"replace_notebook_cell"})");
  json expected = kNotebook;
  expected["cells"][1]["source"] = "print(2)\n";
  EXPECT_EQ(on_disk(), expected);

  ASSERT_TRUE(
      run("insert_notebook_cell",
          json{{"path", "n.ipynb"}, {"index", 3}, {"source", "new"}, {"cell_type", "markdown"}}));
  json after_insert = on_disk();
  ASSERT_EQ(after_insert["cells"].size(), 4U);
  EXPECT_EQ(after_insert["cells"][3]["source"], "new");
  after_insert["cells"].erase(3);
  EXPECT_EQ(after_insert, expected);

  ASSERT_TRUE(run("delete_notebook_cell", json{{"path", "n.ipynb"}, {"index", 0}}));
  json after_delete = on_disk();
  expected["cells"].erase(0);
  after_delete["cells"].erase(2);
  EXPECT_EQ(after_delete, expected);
}

TEST_F(NotebookTools, EditRefusalsInOrderLeaveTheFileAlone) {
  const std::string before = get("n.ipynb");
  const json small = scope({{"limits", {{"maxWriteBytes", 4}}}});
  struct Case {
    const char* name;
    const char* tool;
    json args;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"index missing", "insert_notebook_cell", json::object(), "args_invalid",
       "index is required"},
      {"index fraction",
       "delete_notebook_cell",
       {{"index", 1.5}},
       "args_invalid",
       "index must be a non-negative safe integer"},
      {"source missing",
       "replace_notebook_cell",
       {{"index", 0}},
       "args_invalid",
       "source must be a string"},
      {"type missing",
       "insert_notebook_cell",
       {{"index", 0}, {"source", "x"}},
       "args_invalid",
       "cell_type must be a string"},
      {"type null",
       "replace_notebook_cell",
       {{"index", 0}, {"source", "x"}, {"cell_type", nullptr}},
       "args_invalid",
       "cell_type must be a string"},
      {"too long before type",
       "insert_notebook_cell",
       {{"index", 0}, {"source", "abcde"}, {"orreryWorkspaceScope", small}},
       "workspace_scope_write_limit",
       "cell source exceeds the instruction write limit"},
      {"three two-byte characters",
       "replace_notebook_cell",
       {{"index", 0}, {"source", "\xc3\xa9\xc3\xa9\xc3\xa9"}, {"orreryWorkspaceScope", small}},
       "workspace_scope_write_limit",
       "cell source exceeds the instruction write limit"},
      {"bad type",
       "insert_notebook_cell",
       {{"index", 0}, {"source", "x"}, {"cell_type", "Code"}},
       "invalid_path",
       "invalid notebook cell type: Code"},
      {"insert past the end",
       "insert_notebook_cell",
       {{"index", 4}, {"source", "x"}, {"cell_type", "code"}},
       "invalid_path",
       "cell index 4 is out of range"},
      {"delete past the end",
       "delete_notebook_cell",
       {{"index", 3}},
       "invalid_path",
       "cell index 3 is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["path"] = "n.ipynb";
    EXPECT_TRUE(refused(run(c.tool, args), c.code, c.message));
  }
  EXPECT_EQ(get("n.ipynb"), before);
  EXPECT_TRUE(run("replace_notebook_cell", json{{"path", "n.ipynb"},
                                                {"index", 0},
                                                {"source", "\xc3\xa9\xc3\xa9"},
                                                {"orreryWorkspaceScope", small}})
                  .has_value());
}

}  // namespace
}  // namespace local_runtime::hand_files::test
