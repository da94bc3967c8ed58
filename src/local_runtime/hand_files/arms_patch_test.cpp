#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_files/fixture_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

std::string modify(const std::string& path,
                   const std::string& old_line,
                   const std::string& new_line) {
  return "--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1 @@\n-" + old_line + "\n+" + new_line +
         "\n";
}

std::string add(const std::string& path, const std::string& line) {
  return "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1 @@\n+" + line + "\n";
}

std::string remove_file(const std::string& path, const std::string& line) {
  return "--- a/" + path + "\n+++ /dev/null\n@@ -1 +0,0 @@\n-" + line + "\n";
}

std::string rename(const std::string& from, const std::string& to) {
  return "diff --git a/" + from + " b/" + to + "\nsimilarity index 100%\nrename from " + from +
         "\nrename to " + to + "\n";
}

class PatchTool : public HandFixture {
protected:
  PatchTool() {
    put("one.txt", "one\n");
    put("two.txt", "two\n");
    put("three.txt", "three\n");
  }
  [[nodiscard]] std::expected<json, HandFileError> patch(const std::string& text,
                                                         json extra = json::object()) const {
    extra["patch"] = text;
    return run("apply_patch", extra);
  }
};

TEST_F(PatchTool, StopsAtTheFirstFailingFile) {
  auto r = patch(modify("one.txt", "one", "ONE") + modify("two.txt", "zwei", "TWO") +
                 modify("three.txt", "three", "THREE"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const json& s = (*r)["structuredContent"];
  EXPECT_EQ((*r)["isError"], true);
  EXPECT_EQ(s["complete"], false);
  EXPECT_EQ(s["tool"], "apply_patch");
  ASSERT_EQ(s["files"].size(), 2U);
  EXPECT_EQ(
      s["files"][0].dump(),
      R"({"bytes":4,"effect":"applied","operation":"modify","path":"one.txt","status":"applied"})");
  EXPECT_EQ(
      s["files"][1].dump(),
      R"({"code":"patch_conflict","effect":"unchanged","message":"old hunk content does not match exactly","operation":"modify","path":"two.txt","status":"failed"})");
  EXPECT_EQ(s["unattempted"], json::array({"three.txt"}));
  EXPECT_EQ(s["error"], (json{{"code", "patch_conflict"},
                              {"message", "old hunk content does not match exactly"}}));
  ASSERT_EQ((*r)["content"].size(), 1U);
  EXPECT_EQ((*r)["content"][0]["type"], "text");
  EXPECT_EQ((*r)["content"][0]["text"], s.dump());
  EXPECT_TRUE((*r)["content"][0]["text"].get<std::string>().starts_with(
      R"({"complete":false,"error":{"code")"));
  EXPECT_EQ(get("one.txt"), "ONE\n");
  EXPECT_EQ(get("two.txt"), "two\n");
  EXPECT_EQ(get("three.txt"), "three\n");
}

TEST_F(PatchTool, EveryOperationApplied) {
  auto r = patch(add("new.txt", "fresh") + remove_file("two.txt", "two") +
                 rename("three.txt", "moved.txt"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["isError"], false);
  const json& s = (*r)["structuredContent"];
  EXPECT_EQ(s["complete"], true);
  EXPECT_TRUE(s["error"].is_null());
  EXPECT_EQ(s["unattempted"], json::array());
  EXPECT_EQ(s["files"][0]["bytes"], 6);
  EXPECT_EQ(s["files"][1]["operation"], "delete");
  EXPECT_EQ(s["files"][1]["bytes"], 0);
  EXPECT_EQ(
      s["files"][2].dump(),
      R"({"bytes":6,"effect":"applied","from":"three.txt","operation":"rename","path":"moved.txt","status":"applied"})");
  EXPECT_EQ((*r)["content"][0]["text"], s.dump());
  EXPECT_EQ(get("new.txt"), "fresh\n");
  EXPECT_FALSE(exists("two.txt"));
  EXPECT_EQ(get("moved.txt"), "three\n");
  EXPECT_FALSE(exists("three.txt"));
}

TEST_F(PatchTool, WholeCallRefusals) {
  EXPECT_TRUE(
      refused(run("apply_patch", json::object()), "args_invalid", "patch must be a string"));
  EXPECT_TRUE(refused(patch(""), "patch_invalid", "patch has no file headers"));
  EXPECT_TRUE(refused(patch(modify("one.txt", "one", "1") + modify("two.txt", "two", "2") +
                            "--- a/three.txt\n+++ b/three.txt\n@@ -1 +1\n-three\n+3\n"),
                      "patch_invalid", "invalid @@ hunk header"));
  EXPECT_EQ(get("one.txt"), "one\n");
}

TEST_F(PatchTool, AuthorisesEachFileForTheChangeItMakes) {
  std::vector<std::string> seen;
  const CallerHook hook = [&](orrery_protocol::hand::Capability capability,
                              std::string_view requested,
                              const fs::path&) -> std::expected<void, HandFileError> {
    seen.push_back(std::string(hand::name_of(capability)) + ":" + std::string(requested));
    return {};
  };
  auto r = run("apply_patch",
               json{{"patch", add("n.txt", "x") + modify("one.txt", "one", "1") +
                                  rename("two.txt", "t.txt")}},
               &authority_, std::nullopt, hook);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["isError"], false);
  EXPECT_EQ(seen, (std::vector<std::string>{"file_write:n.txt", "file_write:one.txt",
                                            "file_read:one.txt", "file_write:t.txt",
                                            "file_write:two.txt", "file_read:two.txt"}));
}

TEST_F(PatchTool, RefusedFileIsRecordedAndLaterFilesUnattempted) {
  const json only_docs = {
      {"schema", "orrery.workspace-scope.v1"}, {"read", {"**"}}, {"write", {"docs/**"}}};
  auto r = patch(modify("one.txt", "one", "1") + add("docs/n.txt", "x"),
                 json{{"orreryWorkspaceScope", only_docs}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const json& s = (*r)["structuredContent"];
  EXPECT_EQ(s["files"].size(), 1U);
  EXPECT_EQ(s["files"][0]["code"], "workspace_scope_outside");
  EXPECT_EQ(s["files"][0]["message"], "one.txt is outside the issued Workspace scope");
  EXPECT_EQ(s["files"][0]["effect"], "unchanged");
  EXPECT_EQ(s["unattempted"], json::array({"docs/n.txt"}));
  EXPECT_EQ(get("one.txt"), "one\n");
  EXPECT_FALSE(exists("docs"));
  // A renamed file's failed record still names its old path.
  put("taken.txt", "x");
  auto taken = patch(rename("one.txt", "taken.txt"));
  const json& f = (*taken)["structuredContent"]["files"][0];
  EXPECT_EQ(f["from"], "one.txt");
  EXPECT_EQ(f["message"], "rename target already exists");
}

TEST_F(PatchTool, AnIoFailureLeavesTheEffectUnknown) {
  const CallerHook io = [](orrery_protocol::hand::Capability, std::string_view,
                           const fs::path&) -> std::expected<void, HandFileError> {
    return std::unexpected(HandFileError::make("io", "disk"));
  };
  auto r = run("apply_patch", json{{"patch", add("n.txt", "x")}}, &authority_, std::nullopt, io);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)["structuredContent"]["files"][0]["effect"], "unknown");
}

TEST_F(PatchTool, EffectiveLimitsReachEachFile) {
  put("big.txt", std::string(1000, 'x') + "\n");
  auto read_limited =
      run("apply_patch", json{{"patch", modify("big.txt", std::string(1000, 'x'), "y")}},
          &authority_, FileToolLimits{1000, 100, 1});
  ASSERT_TRUE(read_limited.has_value());
  EXPECT_EQ((*read_limited)["structuredContent"]["error"]["code"], "too_large");
  EXPECT_TRUE(
      (*read_limited)["structuredContent"]["error"]["message"].get<std::string>().starts_with(
          "patch source exceeds read limit"));
  auto write_limited = run("apply_patch", json{{"patch", add("w.txt", "0123456789")}}, &authority_,
                           FileToolLimits{100, 10, 1});
  ASSERT_TRUE(write_limited.has_value());
  EXPECT_EQ((*write_limited)["structuredContent"]["files"][0]["code"], "too_large");
  EXPECT_FALSE(exists("w.txt"));
  auto fits = run("apply_patch", json{{"patch", add("w.txt", "012345678")}}, &authority_,
                  FileToolLimits{100, 10, 1});
  EXPECT_EQ((*fits)["isError"], false);
}

}  // namespace
}  // namespace local_runtime::hand_files::test
