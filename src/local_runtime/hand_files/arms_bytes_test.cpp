#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "local_runtime/hand_files/fixture_for_test.hpp"

namespace local_runtime::hand_files::test {
namespace {

using nlohmann::json;

namespace fs = std::filesystem;

std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) {
    s.push_back(static_cast<char>(i));
  }
  return s;
}

using ByteTools = HandFixture;

TEST_F(ByteTools, ReadBytesWindows) {
  put("ten", "0123456789");
  struct Case {
    const char* name;
    json args;
    std::string bytes;
    bool eof;
  };
  const Case cases[] = {
      {"middle", {{"offset", 4}, {"max_len", 3}}, "456", false},
      {"to the end", {{"offset", 4}, {"max_len", 6}}, "456789", true},
      {"past the end", {{"offset", 4}, {"max_len", 60}}, "456789", true},
      {"offset beyond", {{"offset", 99}}, "", true},
      {"zero length", {{"offset", 2}, {"max_len", 0}}, "", false},
      {"zero length at end", {{"offset", 10}, {"max_len", 0}}, "", true},
      {"defaults", json::object(), "0123456789", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = c.args;
    args["path"] = "ten";
    auto r = run("read_bytes", args);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    std::string got;
    for (const auto& b : (*r)["bytes"]) {
      got.push_back(static_cast<char>(b.get<int>()));
    }
    EXPECT_EQ(got, c.bytes);
    EXPECT_EQ((*r)["length"], c.bytes.size());
    EXPECT_EQ((*r)["eof"], c.eof);
    EXPECT_EQ((*r)["total_len"], 10);
    EXPECT_EQ((*r)["offset"], args.value("offset", 0));
  }
}

TEST_F(ByteTools, ReadBytesAnswerIsExactAndKeyOrdered) {
  put("bin", all_bytes().substr(250));
  auto r = run("read_bytes", json{{"path", "bin"}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"bytes":[250,251,252,253,254,255],"eof":true,"length":6,"offset":0,)"
                       R"("path":"bin","tool":"read_bytes","total_len":6})");
}

TEST_F(ByteTools, ReadBytesLimits) {
  put("big", std::string(5000, 'x'));
  auto length_of = [&](json args, const hand::Authority* a, std::optional<FileToolLimits> l) {
    args["path"] = "big";
    auto r = run("read_bytes", args, a, l);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return r ? (*r)["length"].get<std::uint64_t>() : 0;
  };
  const json limited_scope = scope({{"limits", {{"maxReadBytes", 100}}}});
  EXPECT_EQ(length_of({{"orreryWorkspaceScope", limited_scope}}, &authority_, std::nullopt), 100U);
  // Issued limits outside a scope do not shorten the window.
  EXPECT_EQ(length_of({{"max_len", 4096}}, &authority_, FileToolLimits{10, 10, 10}), 4096U);
  EXPECT_EQ(length_of({{"max_len", 1048576}}, &authority_, std::nullopt), 5000U);
  const char* kRange = "max_len exceeds the Dezi relay byte range (1048576)";
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "big"}, {"max_len", 1048577}}),
                      "args_invalid", kRange));
  EXPECT_TRUE(refused(
      run("read_bytes",
          json{{"path", "big"}, {"max_len", 1048577}, {"orreryWorkspaceScope", limited_scope}}),
      "args_invalid", kRange));
  // A bad offset is reported before a bad max_len.
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "big"}, {"offset", 1.5}, {"max_len", -1}}),
                      "args_invalid", "offset must be a non-negative safe integer"));
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "big"}, {"max_len", nullptr}}),
                      "args_invalid", "max_len must be a non-negative safe integer"));
}

TEST_F(ByteTools, ReadAndWriteRefuseDirectories) {
  fs::create_directories(root_ / "d");
  const std::string suffix = " (" + (root_ / "d").string() + ")";
  EXPECT_TRUE(refused(run("read_bytes", json{{"path", "d"}}), "not_a_file",
                      "path is a directory" + suffix));
  EXPECT_TRUE(refused(run("write_bytes", json{{"path", "d"}, {"bytes", json::array()}}),
                      "not_a_file", "path is a directory" + suffix));
  EXPECT_TRUE(
      refused(run("read_bytes", json{{"path", "missing"}}), "not_found",
              "No such file or directory (os error 2) (" + (root_ / "missing").string() + ")"));
}

TEST_F(ByteTools, WriteBytesIsByteExact) {
  json every = json::array();
  for (int i = 0; i < 256; ++i) {
    every.push_back(i);
  }
  auto r = run("write_bytes", json{{"path", "deep/er/all.bin"}, {"bytes", every}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"bytes":256,"path":"deep/er/all.bin","tool":"write_bytes"})");
  EXPECT_EQ(get("deep/er/all.bin"), all_bytes());
  // A shorter write replaces the whole content.
  ASSERT_TRUE(run("write_bytes", json{{"path", "deep/er/all.bin"}, {"bytes", {1, 2}}}));
  EXPECT_EQ(get("deep/er/all.bin"), "\x01\x02");
  ASSERT_TRUE(run("write_bytes", json{{"path", "empty"}, {"bytes", json::array()}}));
  EXPECT_TRUE(exists("empty"));
  EXPECT_EQ(get("empty"), "");
}

TEST_F(ByteTools, WriteBytesRefusalsLeaveTheFileAlone) {
  put("f", "keep");
  const char* kEntries = "bytes entries must be integers 0..255";
  const char* kArray = "bytes must be an array of integers 0..255";
  struct Case {
    const char* bytes;  // JSON text of the "bytes" member, or nullptr for none
    const char* message;
  };
  const Case cases[] = {
      {"[1,256]", kEntries}, {"[-1]", kEntries},   {"[1.5]", kEntries}, {"[1.0]", kEntries},
      {"[\"7\"]", kEntries}, {"[null]", kEntries}, {"[[1]]", kEntries}, {"\"AAEC\"", kArray},
      {"{}", kArray},        {"null", kArray},     {nullptr, kArray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes ? c.bytes : "absent");
    json args = {{"path", "f"}};
    if (c.bytes != nullptr) {
      args["bytes"] = json::parse(c.bytes);
    }
    EXPECT_TRUE(refused(run("write_bytes", args), "args_invalid", c.message));
  }
  EXPECT_EQ(get("f"), "keep");
}

TEST_F(ByteTools, WriteBytesUnderEffectiveWriteLimit) {
  put("f", "keep");
  const char* kLimit = "byte write exceeds the issued write limit";
  EXPECT_TRUE(run("write_bytes", json{{"path", "f"}, {"bytes", {1, 2, 3, 4}}}, &authority_,
                  FileToolLimits{0, 4, 0}));
  EXPECT_TRUE(refused(run("write_bytes", json{{"path", "f"}, {"bytes", {1, 2, 3, 4, 5}}},
                          &authority_, FileToolLimits{0, 4, 0}),
                      "too_large", kLimit));
  EXPECT_EQ(get("f"), "\x01\x02\x03\x04");
  EXPECT_TRUE(refused(
      run("write_bytes", json{{"path", "f"}, {"bytes", {1}}}, &authority_, FileToolLimits{0, 0, 0}),
      "too_large", kLimit));
  EXPECT_TRUE(run("write_bytes", json{{"path", "f"}, {"bytes", json::array()}}, &authority_,
                  FileToolLimits{0, 0, 0}));
  // The scope's write limit counts too, narrowed by issued limits.
  const json s = scope({{"limits", {{"maxWriteBytes", 2}}}});
  EXPECT_TRUE(refused(
      run("write_bytes", json{{"path", "f"}, {"bytes", {1, 2, 3}}, {"orreryWorkspaceScope", s}}),
      "too_large", kLimit));
}

TEST_F(ByteTools, ReadImageIsByteExactAndCapped) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + all_bytes();
  put("pic.png", png);
  put("small.png", png.substr(0, 10));
  auto r = run("read_image", json{{"path", "small.png"}});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->dump(), R"({"bytes":10,"data":"iVBORw0KGgoAAQ==","mimeType":"image/png",)"
                       R"("path":"small.png"})");
  auto whole = run("read_image", json{{"path", "pic.png"}}, nullptr);
  ASSERT_TRUE(whole.has_value()) << whole.error().display();
  EXPECT_EQ(base::base64::decode((*whole)["data"].get<std::string>()), png);
  put("j.jpg", std::string("\xff\xd8\xff\x00\x00", 5));
  EXPECT_EQ((*run("read_image", json{{"path", "j.jpg"}}))["mimeType"], "image/jpeg");
  put("two", "\xff\xd8");
  EXPECT_TRUE(refused(run("read_image", json{{"path", "two"}}), "invalid_image",
                      "file is not a PNG or JPEG image (" + (root_ / "two").string() + ")"));

  const std::string size_text = std::to_string(png.size());
  const std::string too_large =
      "image is " + size_text + " bytes; limit is 100 (" + (root_ / "pic.png").string() + ")";
  EXPECT_TRUE(
      refused(run("read_image", json{{"path", "pic.png"}}, &authority_, FileToolLimits{100, 0, 0}),
              "too_large", too_large));
  const json s = scope({{"limits", {{"maxReadBytes", 100}}}});
  EXPECT_TRUE(
      refused(run("read_image", json{{"path", "pic.png"}, {"orreryWorkspaceScope", s}}, nullptr),
              "too_large", too_large));
  // A cap equal to the size passes; limits above the ceiling leave it at 8 MiB.
  EXPECT_TRUE(
      run("read_image", json{{"path", "pic.png"}}, &authority_, FileToolLimits{png.size(), 0, 0}));
  EXPECT_TRUE(
      run("read_image", json{{"path", "pic.png"}}, &authority_, FileToolLimits{1ULL << 40, 0, 0}));
}

TEST_F(ByteTools, StatPathAnswers) {
  put("f.txt", "12345");
  fs::create_directories(root_ / "dir");
  fs::create_symlink("f.txt", root_ / "link");
  fs::create_symlink("gone", root_ / "dangling");
  ::chmod((root_ / "f.txt").c_str(), 0444);
  auto stat = [&](const char* path, bool follow) {
    return run("stat_path", json{{"path", path}, {"followSymlinks", follow}});
  };
  auto file = stat("f.txt", false);
  ASSERT_TRUE(file.has_value()) << file.error().display();
  EXPECT_EQ((*file)["kind"], "file");
  EXPECT_EQ((*file)["type"], "file");
  EXPECT_EQ((*file)["bytes"], 5);
  EXPECT_EQ((*file)["len"], 5);
  EXPECT_EQ((*file)["readonly"], true);
  EXPECT_TRUE((*file)["modified_unix_secs"].is_number_unsigned());
  EXPECT_TRUE((*file)["symlink_target"].is_null());
  ::chmod((root_ / "f.txt").c_str(), 0446);
  EXPECT_EQ((*stat("f.txt", false))["readonly"], false);

  auto link = stat("link", false);
  EXPECT_EQ((*link)["kind"], "symlink");
  EXPECT_EQ((*link)["symlink_target"], "f.txt");
  EXPECT_TRUE((*link)["bytes"].is_null());
  EXPECT_EQ((*link)["len"], 5);  // the length of the stored target text
  auto followed = stat("link", true);
  EXPECT_EQ((*followed)["kind"], "file");
  EXPECT_TRUE((*followed)["symlink_target"].is_null());

  auto dir = stat("dir", false);
  EXPECT_EQ((*dir)["kind"], "directory");
  EXPECT_TRUE((*dir)["bytes"].is_null());
  EXPECT_EQ((*stat(".", false))["kind"], "directory");

  for (bool follow : {false, true}) {
    auto missing = stat("nothing/here", follow);
    ASSERT_TRUE(missing.has_value()) << missing.error().display();
    EXPECT_EQ(
        missing->dump(),
        R"({"exists":false,"path":"nothing/here","reason":"path_not_found","tool":"stat_path"})");
  }
  EXPECT_EQ((*stat("dangling", false))["kind"], "symlink");
  auto dangling = stat("dangling", true);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_EQ(dangling.error().code, "not_found");
  auto below_file = stat("f.txt/x", false);
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().code, "io");
}

TEST_F(ByteTools, StatPathDescribesTheEntryItChecked) {
  // Blanks around a path are trimmed before the check; the status read must see the same
  // entry, not a neighbour whose name starts with a blank and that the scope does not grant.
  put("a", "1");
  put(" a", "12345");
  const json s = scope({{"read", {"a"}}});
  for (const char* path : {" a", "\u00a0a"}) {
    SCOPED_TRACE(path);
    auto stat = run("stat_path", json{{"path", path}, {"orreryWorkspaceScope", s}});
    ASSERT_TRUE(stat.has_value()) << stat.error().display();
    EXPECT_EQ((*stat)["bytes"], 1);
    EXPECT_EQ((*stat)["path"], path);
  }
}

}  // namespace
}  // namespace local_runtime::hand_files::test
