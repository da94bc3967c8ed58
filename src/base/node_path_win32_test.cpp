#include "base/node_path_win32.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "base/win32_path.hpp"
#include "testing/node_oracle.hpp"

namespace base::node_path_win32 {
namespace {

std::u16string to_units(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
             icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .getTerminatedBuffer();
}

std::string from_units(std::u16string_view units) {
  std::string out;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

std::string normalize(std::string_view path) {
  // The fixtures are ASCII, so a unit-wise copy is the UTF-16 form.
  std::u16string units(path.begin(), path.end());
  std::u16string out = normalize_units(units);
  return std::string(out.begin(), out.end());
}

TEST(NodePathWin32, NormalizeTable) {
  struct Case {
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"C:/", "C:\\"},
      {"C:\\a\\..\\..\\b\\", "C:\\b\\"},
      {"C:a\\..\\..", "C:.."},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"//server/share/x/", "\\\\server\\share\\x\\"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"\\\\", "\\"},
      {"\\\\a", "\\a"},
      {"\\\\.\\x", "\\\\.\\x"},
      {"\\\\.\\pipe\\a\\..\\..\\b", "\\\\.\\b"},
      {"\\\\?\\C:\\..\\x", "\\\\?\\x"},
      {"\\\\.\\CON:x", "\\\\?\\CON:\\x"},
      {"\\\\.\\LPT1:", "\\\\?\\LPT1:\\"},
      {"CON:foo", ".\\CON:foo"},
      {"con:", ".\\con:."},
      {"CONX", ".\\CONX"},
      {"CON", "CON"},
      {"ab:", ".\\ab:"},
      {"a\\..\\c:x", ".\\c:x"},
      {"a\\b:\\c", ".\\a\\b:\\c"},
      {"C:x:", "C:x:"},
      {"/", "\\"},
      {"a", "a"},
      {"a/b/../../..", ".."},
      {"./a/./b/", "a\\b\\"},
      {"com0:x", "com0:x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize(c.path), c.want);
  }
}

TEST(NodePathWin32, JoinAndDirnameTable) {
  struct JoinCase {
    std::vector<std::string_view> parts;
    std::string_view want;
  };
  const JoinCase joins[] = {
      {{"C:\\state", "gateway-session-broker.json"}, "C:\\state\\gateway-session-broker.json"},
      {{"//server", "share"}, "\\\\server\\share\\"},
      {{"///server", "share"}, "\\server\\share"},
      {{"a", "", "b"}, "a\\b"},
      {{"x/y", "nul:/z"}, "x\\y\\nul:\\z"},
      {{"C:", ".."}, "C:\\"},
      {{}, "."},
      {{"", ""}, "."},
  };
  for (const JoinCase& c : joins) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(join(c.parts), c.want);
  }
  struct DirCase {
    std::string_view path;
    std::string_view want;
  };
  const DirCase dirs[] = {
      {"C:\\a\\\\b", "C:\\a\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\x", "\\\\server\\share\\"},
      {"c:foo", "c:"},
      {"a", "."},
      {"", "."},
      {"/", "/"},
      {"C:\\", "C:\\"},
      {"\\a", "\\"},
      {"a/b//", "a"},
  };
  for (const DirCase& c : dirs) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dirname(c.path), c.want);
  }
}

TEST(NodePathWin32, ReservedNames) {
  EXPECT_TRUE(is_reserved(u"con:", 3));
  EXPECT_TRUE(is_reserved(u"CONX", std::nullopt));
  EXPECT_TRUE(is_reserved(u"lpt9", 99));
  EXPECT_FALSE(is_reserved(u"COM0:", 4));
  EXPECT_FALSE(is_reserved(u"COM10:", 5));
  EXPECT_FALSE(is_reserved(u"", std::nullopt));
  EXPECT_FALSE(is_reserved(u"CON", std::nullopt));
}

TEST(Win32NodePath, SimplifyAndBasename) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case simplify[] = {
      {"\\\\?\\C:\\a\\b", "C:\\a\\b"},  {"\\\\?\\C:", "C:"},
      {"\\\\?\\c:x", "\\\\?\\c:x"},     {"\\\\.\\C:\\a", "C:\\a"},
      {"\\\\?\\UnC\\s\\x", "\\\\s\\x"}, {"\\\\?\\UNC", "\\\\?\\UNC"},
      {"//?/C:/a", "//?/C:/a"},         {"", ""},
  };
  for (const Case& c : simplify) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(win32_path::simplify_win32_path(c.in), c.want);
  }
  const Case names[] = {
      {"C:\\a\\b\\", "b"}, {"C:", ""}, {"x:y:z", "y:z"}, {"\\\\server\\share", "share"},
      {"///", ""},         {"", ""},   {"a", "a"},       {"C:\\", ""},
      {"é/ü", "ü"},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(win32_path::basename(c.in), c.want);
  }
}

// Node releases before the device-name fixes word reserved device roots and joined reserved
// names differently; the generator's inputs of that kind are left to the tables above.
bool before_device_fixes_differs(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    return false;
  }
  std::u16string units(text.begin(), text.end());
  for (std::size_t at = 0; at <= units.size();) {
    std::size_t cut = units.find(u'\\', at);
    if (cut == std::u16string::npos) {
      cut = units.size();
    }
    std::u16string_view piece(units.data() + at, cut - at);
    const std::size_t colon = piece.find(u':');
    if (colon != std::u16string_view::npos && is_reserved(piece, colon)) {
      return true;
    }
    at = cut + 1;
  }
  std::size_t seps = 0;
  while (seps < text.size() && (text[seps] == '/' || text[seps] == '\\')) {
    ++seps;
  }
  return seps >= 2;
}

TEST(NodePathWin32, MatchesNode) {
  if (!orrery_testing::node_available()) {
    GTEST_SKIP() << "node is not installed";
  }
  const std::vector<std::string> pieces = {
      "a",    "bc",   "..", ".", "\\", "/", "C:",   "z:", ":",   "CON", "nul",
      "com1", "Lpt9", "?",  "x", "é",  "😀", "\\\\", "//", "...", "srv"};
  std::mt19937 rng(20240611);
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> lists;
  for (int i = 0; i < 4000; ++i) {
    std::string path;
    const int count = static_cast<int>(rng() % 7);
    for (int k = 0; k < count; ++k) {
      path += pieces[rng() % pieces.size()];
    }
    paths.push_back(path);
    if (i % 2 == 0) {
      lists.push_back({path});
    } else {
      lists.back().push_back(path);
    }
  }
  const nlohmann::json input = {{"paths", paths}, {"lists", lists}};
  const char* script = R"(
const fs = require('fs');
const w = require('path').win32;
const input = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = {
  normalize: input.paths.map((p) => w.normalize(p)),
  dirname: input.paths.map((p) => w.dirname(p)),
  basename: input.paths.map((p) => w.basename(p)),
  join: input.lists.map((l) => w.join(...l)),
};
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)";
  const auto output = orrery_testing::run_node(script, input.dump());
  ASSERT_TRUE(output.has_value());
  const nlohmann::json want = nlohmann::json::parse(*output);
  int compared = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    SCOPED_TRACE(p);
    EXPECT_EQ(dirname(p), want["dirname"][i].get<std::string>());
    EXPECT_EQ(win32_path::basename(p), want["basename"][i].get<std::string>());
    if (!before_device_fixes_differs(p)) {
      EXPECT_EQ(from_units(normalize_units(to_units(p))), want["normalize"][i].get<std::string>());
      ++compared;
    }
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    std::vector<std::string_view> parts(lists[i].begin(), lists[i].end());
    std::string joined;
    for (const auto& part : lists[i]) {
      joined += part;
      joined += '\\';
    }
    if (before_device_fixes_differs(joined)) {
      continue;
    }
    SCOPED_TRACE(joined);
    EXPECT_EQ(join(parts), want["join"][i].get<std::string>());
    ++compared;
  }
  EXPECT_GT(compared, 3000);
}

}  // namespace
}  // namespace base::node_path_win32
