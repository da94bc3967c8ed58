#include "agent_sessions/context.hpp"

#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_sessions/text.hpp"

namespace agent_sessions::context {
namespace {

class TopicRow : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "topics-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  TopicFile write(std::string_view content) {
    const auto path = dir_ / "plans.jsonl";
    std::ofstream(path, std::ios::binary) << content;
    return TopicFile{"plans", path,
                     std::chrono::system_clock::time_point(std::chrono::seconds(86400 + 3723)), 42};
  }

  std::filesystem::path dir_;
};

TEST_F(TopicRow, NoNotes) {
  const nlohmann::json row = topic_row(write("not json\n{\"text\":1}\n"));
  EXPECT_EQ(row.dump(),
            R"({"bytes":42,"entries":0,"headline":null,"lastBy":{"account":null,"brainId":null},)"
            R"("topic":"plans","updatedAt":"1970-01-02T01:02:03Z"})");
}

TEST_F(TopicRow, LastNoteGivesHeadlineAndAuthor) {
  const std::string long_line(200, 'x');
  const nlohmann::json row = topic_row(
      write("{\"text\":\"first\",\"account\":\"a\"}\r\n"
            "garbage\n"
            "{\"text\":\"\\n  \\r\\nsecond password=hunter2\\nmore\",\"brainId\":{\"k\":[1]}}\n"));
  EXPECT_EQ(row["entries"], 2);
  EXPECT_EQ(row["headline"], "second password=[REDACTED]");
  EXPECT_EQ(row["lastBy"]["account"], nullptr);
  EXPECT_EQ(row["lastBy"]["brainId"], nlohmann::json::parse(R"({"k":[1]})"));

  const nlohmann::json cut = topic_row(write("{\"text\":\"" + long_line + "\"}"));
  EXPECT_EQ(cut["headline"], std::string(160, 'x') + " \u2026");
}

TEST_F(TopicRow, InvalidUtf8StopsReading) {
  const nlohmann::json row = topic_row(write("{\"text\":\"a\"}\n\xff\xfe\n{\"text\":\"b\"}\n"));
  EXPECT_EQ(row["entries"], 1);
  EXPECT_EQ(row["headline"], "a");
  TopicFile missing{"gone", dir_ / "gone.jsonl", {}, 0};
  EXPECT_EQ(topic_row(missing)["entries"], 0);
}

TEST(AgentSessionsText, CleanIsoHeadline) {
  EXPECT_EQ(clean("  \u00a0abc\u3000 ", 3), "abc");
  EXPECT_EQ(clean("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9 \u2026");
  EXPECT_EQ(iso(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
            "1970-01-01T00:00:00Z");
  EXPECT_EQ(iso(std::chrono::system_clock::time_point(std::chrono::milliseconds(1999))),
            "1970-01-01T00:00:01Z");
  EXPECT_EQ(headline(" \n\t\n"), "");
  EXPECT_EQ(headline("x\r"), "x");
}

}  // namespace
}  // namespace agent_sessions::context
