#include "workflow_engine/out_files.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace workflow_engine::out_files {
namespace {

using Keys = std::vector<std::string>;

TEST(FilePathExpressions, BracedTexts) {
  EXPECT_EQ(file_path_expressions("/out/{name}-{id}.txt"), (Keys{"name", "id"}));
  EXPECT_EQ(file_path_expressions("/plain.txt"), Keys{});
  EXPECT_EQ(file_path_expressions("/{a{b}/{c"), Keys{"a{b"});
  EXPECT_EQ(file_path_expressions("{}"), Keys{""});
}

TEST(OutKeyOrders, WrittenOrderOfFileOutputs) {
  const std::string text =
      R"~({"steps":[{"id":"A","out":{"/b":1,"/a":2,"/b":3}},{"id":"B","out":{"x":1}},)~"
      R"~({"id":"C","out":{"/c":1}},{"id":"C","out":{"/d":1,"y":2}},{"out":{"/e":1}},{"id":4}]})~";
  EXPECT_EQ(out_key_orders(text),
            (std::map<std::string, Keys>{{"A", {"/b", "/a", "/b"}}, {"C", {"/d", "y"}}}));
  EXPECT_TRUE(out_key_orders("{").empty());
  EXPECT_TRUE(out_key_orders(R"~({"steps":{}})~").empty());
  EXPECT_TRUE(out_key_orders("[1]").empty());
}

TEST(DocumentKeyOrders, DepthFirstInWrittenOrder) {
  const std::string text =
      R"~({"z":{"b":1,"a":{"d":1,"c":2}},"steps":[{"id":"S","in":{"y":1,"x":[{"q":1}]}}],"n":[{"m":1}],"s":"t"})~";
  EXPECT_EQ(document_key_orders(text),
            (std::vector<Keys>{{"b", "a"}, {"d", "c"}, {"y", "x"}, {"q"}, {"m"}}));
  EXPECT_TRUE(document_key_orders("not json").empty());
  EXPECT_TRUE(document_key_orders(R"~({"a":1})~").empty());
}

}  // namespace
}  // namespace workflow_engine::out_files
