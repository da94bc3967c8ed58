#include "local_runtime/hand_writes/spool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/share_files.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_home.hpp"

namespace local_runtime::hand_writes::spool {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using TimePoint = std::chrono::system_clock::time_point;

const TimePoint kOpened = TimePoint(milliseconds(1'700'000'000'000));

std::vector<std::string> lines_of(const std::filesystem::path& spool) {
  const std::string text = share_files::read_file(spool).value_or("");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class SpoolTest : public ::testing::Test {
protected:
  std::filesystem::path folder() const { return home_.path("state/hand-writes"); }
  Reporter open_reporter(TimePoint at = kOpened) {
    clock_.set_wall(at);
    auto r =
        Reporter::open(folder(), home_.home(), Writer{"run-1", "", std::nullopt, "w1", {}}, clock_);
    EXPECT_TRUE(r.has_value()) << r.error().message;
    return std::move(*r);
  }
  orrery_testing::TempHome home_;
  orrery_testing::FakeClock clock_;
};

TEST_F(SpoolTest, StemAndPrivateFiles) {
  EXPECT_EQ(spool_stem(4242, TimePoint(std::chrono::nanoseconds(1'700'000'000'000'000'000))),
            "4242-17979cfe362a0000");
  EXPECT_EQ(spool_stem(7, TimePoint(std::chrono::nanoseconds(-5))), "7-0");
  Reporter reporter = open_reporter();
  const auto spool = reporter.spool_path();
  EXPECT_EQ(spool.filename().string(), spool_stem(::getpid(), kOpened) + ".jsonl");
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* ext : {".jsonl", ".alive"}) {
    auto path = spool;
    path.replace_extension(ext);
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << ext;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A second reporter with the same stem cannot open: no file is ever reused.
  EXPECT_FALSE(Reporter::open(folder(), home_.home(), Writer{}, clock_));
}

TEST_F(SpoolTest, WindowsAndLines) {
  Reporter reporter = open_reporter();
  home_.write_file("home/a.txt", "hello");
  const auto ids = reporter.begin("write_file", Json{{"path", "a.txt"}, {"content", "x"}});
  ASSERT_EQ(ids, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(reporter.begin("read_file", Json{{"path", "a.txt"}}).empty());
  const auto window = reporter.begin_window(home_.home(), "executor");
  EXPECT_EQ(window, 2u);
  reporter.end({1}, true);
  reporter.end({1, 9}, true);  // already ended and never begun: nothing
  reporter.end_window(window);
  const auto lines = lines_of(reporter.spool_path());
  ASSERT_EQ(lines.size(), 4u);
  const std::string home = std::filesystem::canonical(home_.home()).string();
  EXPECT_EQ(lines[0], "{\"atMs\":1700000000000,\"e\":\"begin\",\"id\":1,\"path\":\"" + home +
                          "/a.txt\",\"writer\":{\"run\":\"run-1\",\"tool\":\"write_file\","
                          "\"worker\":\"w1\"}}");
  EXPECT_EQ(lines[1], "{\"atMs\":1700000000000,\"cwd\":\"" + home +
                          "\",\"e\":\"window-begin\",\"id\":2,\"writer\":{\"run\":\"run-1\","
                          "\"tool\":\"executor\",\"worker\":\"w1\"}}");
  const auto end = Line::parse(lines[2]);
  ASSERT_TRUE(end.has_value());
  const auto& end_line = std::get<EndLine>(end->kind);
  EXPECT_TRUE(end_line.ok);
  ASSERT_TRUE(end_line.stamp.has_value());
  EXPECT_EQ(end_line.stamp->size, 5u);
  EXPECT_EQ(lines[3], "{\"atMs\":1700000000000,\"e\":\"window-end\",\"id\":2}");
  for (const auto& line : lines) {
    EXPECT_EQ(Line::parse(line)->to_json().dump(), line);
  }

  const auto failed = reporter.begin("write_file", Json{{"path", "a.txt"}});
  reporter.end(failed, false);
  EXPECT_EQ(lines_of(reporter.spool_path()).back(),
            "{\"atMs\":1700000000000,\"e\":\"end\",\"id\":3,\"ok\":false,\"stamp\":null}");
}

TEST_F(SpoolTest, ParseRules) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<Line> expected;
  };
  const std::vector<Case> cases = {
      {"window-end without time", R"( {"e":"window-end","id":4} )", Line{WindowEndLine{4, 0}}},
      {"relative path", R"({"e":"begin","id":1,"path":"rel/a"})", std::nullopt},
      {"ok as text", R"({"e":"end","id":1,"ok":"true"})", std::nullopt},
      {"short stamp", R"({"e":"end","id":1,"ok":true,"stamp":[5]})",
       Line{EndLine{1, 0, true, std::nullopt}}},
      {"null stamp", R"({"e":"end","id":1,"ok":true,"stamp":null,"atMs":-3})",
       Line{EndLine{1, 0, true, std::nullopt}}},
      {"long stamp", R"({"e":"end","id":1,"ok":true,"stamp":[5,6,7]})",
       Line{EndLine{1, 0, true, Stamp{5, 6}}}},
      {"float id", R"({"e":"window-end","id":1.0})", std::nullopt},
      {"negative id", R"({"e":"window-end","id":-1})", std::nullopt},
      {"unknown kind", R"({"e":"other","id":1})", std::nullopt},
      {"half line", R"({"e":"window-end","id)", std::nullopt},
      {"begin without writer", R"({"e":"begin","id":2,"atMs":9,"path":"/p"})",
       Line{BeginLine{2, 9, "/p", Writer{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Line::parse(c.text), c.expected);
  }
}

TEST_F(SpoolTest, SizeLimitDropsOnlyTheLineThatDoesNotFit) {
  Reporter reporter = open_reporter();
  const Line big{BeginLine{1, 0, "/" + std::string(1024 * 1024, 'p'), Writer{}}};
  const Line small{WindowEndLine{2, 0}};
  const std::uint64_t big_size = big.to_json().dump().size() + 1;
  const std::uint64_t small_size = small.to_json().dump().size() + 1;
  for (int i = 0; i < 8; ++i) {
    reporter.append(big);
  }
  EXPECT_EQ(reporter.written(), 7 * big_size);
  reporter.append(small);
  EXPECT_EQ(reporter.written(), 7 * big_size + small_size);
  EXPECT_LE(std::filesystem::file_size(reporter.spool_path()), kSpoolLimit);
  EXPECT_EQ(std::filesystem::file_size(reporter.spool_path()), reporter.written());
  EXPECT_EQ(lines_of(reporter.spool_path()).size(), 8u);
}

TEST_F(SpoolTest, LivenessAndRemoval) {
  std::filesystem::path spool;
  {
    Reporter reporter = open_reporter();
    spool = reporter.spool_path();
    EXPECT_TRUE(reporter_alive(spool, std::chrono::system_clock::now()));
  }
  EXPECT_FALSE(reporter_alive(spool, std::chrono::system_clock::now()));

  // With the marker, the spool's modification time decides.
  auto marker = spool;
  marker.replace_extension(".nolock");
  home_.write_file(std::filesystem::relative(marker, home_.root()).string(), "");
  const auto modified = std::filesystem::last_write_time(spool);
  const auto modified_at = std::chrono::file_clock::to_sys(modified);
  const auto at = std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified_at);
  EXPECT_TRUE(reporter_alive(spool, at + std::chrono::seconds(21600)));
  EXPECT_FALSE(reporter_alive(spool, at + std::chrono::seconds(21601)));
  EXPECT_FALSE(reporter_alive(spool, at - std::chrono::seconds(1)));

  spool::remove(spool);
  EXPECT_FALSE(std::filesystem::exists(spool));
  EXPECT_FALSE(std::filesystem::exists(marker));
  spool::remove(spool);  // quietly again
  EXPECT_FALSE(reporter_alive(spool, std::chrono::system_clock::now()));
}

}  // namespace
}  // namespace local_runtime::hand_writes::spool
