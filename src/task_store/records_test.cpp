#include "task_store/records.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace task_store {
namespace {

TEST(Records, WritesFieldsInOrderAndLeavesAbsentOnesOut) {
  ToolEventRecord event;
  event.id = 1;
  event.execution_id = "e1";
  event.round = 4294967295u;
  event.action = "run";
  event.ok = true;
  event.summary = "ran \"ls\"\n";
  event.recorded_unix_ms = 18446744073709551615ull;
  auto bytes = encode(event);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, R"({"id":1,"execution_id":"e1","round":4294967295,"action":"run","ok":true,)"
                    R"("summary":"ran \"ls\"\n","recorded_unix_ms":18446744073709551615})");

  TranscriptMessage message;
  message.id = 9223372036854775807;
  message.task_id = "t";
  message.execution_id = "e";
  message.seq = 1;
  message.role = "user";
  message.content = "hi";
  bytes = encode(message);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, R"({"id":9223372036854775807,"task_id":"t","execution_id":"e","seq":1,)"
                    R"("role":"user","name":null,"content":"hi","recorded_unix_ms":0})");

  ExecutionRecord execution;
  execution.command_ids = {"c1"};
  execution.error = nlohmann::json{{"b", 1}, {"a", nullptr}};
  bytes = encode(execution);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find(R"("command_ids":["c1"],"error":{"a":null,"b":1},"started_unix_ms")"),
            std::string::npos)
      << *bytes;
  EXPECT_EQ(bytes->find("finished_unix_ms"), std::string::npos);
}

TEST(Records, RoundTripKeepsEveryField) {
  ExecutionRecord r;
  r.execution_id = "e";
  r.task_id = "t";
  r.seq = -5;
  r.state = "running";
  r.workspace_root = "/w";
  r.hand_workspace_root = std::filesystem::path("/h");
  r.hand_capabilities = std::vector<std::string>{"read", "write"};
  r.error = nlohmann::json{{"code", "x"}};
  r.started_unix_ms = 1;
  r.updated_unix_ms = 2;
  r.finished_unix_ms = 3;
  auto bytes = encode(r);
  ASSERT_TRUE(bytes.has_value());
  auto back = decode_execution(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  auto again = encode(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *bytes);
  EXPECT_EQ(back->seq, -5);
  EXPECT_EQ(back->hand_capabilities->size(), 2u);
  EXPECT_EQ(back->finished_unix_ms, 3u);
}

TEST(Records, ReadingRules) {
  const std::string full =
      R"({"id":1,"task_id":"t","execution_id":"e","seq":2,"role":"r","name":null,"content":"c",)"
      R"("recorded_unix_ms":3})";
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {"object", full, ""},
      {"unknown key skipped", R"({"zzz":[1],)" + full.substr(1), ""},
      {"array form", R"([1,"t","e",2,"r",null,"c",3])", ""},
      {"name missing is absent",
       R"({"id":1,"task_id":"t","execution_id":"e","seq":2,)"
       R"("role":"r","content":"c","recorded_unix_ms":3})",
       ""},
      {"missing field",
       R"({"id":1,"task_id":"t","execution_id":"e","seq":2,"role":"r",)"
       R"("content":"c"})",
       "task store record: missing field `recorded_unix_ms`"},
      {"duplicate field", R"({"id":1,"id":1,)" + full.substr(8),
       "task store record: duplicate field `id`"},
      {"short array", R"([1,"t","e"])",
       "task store record: invalid length 3, expected struct TranscriptMessage with 8 "
       "elements"},
      {"long array", R"([1,"t","e",2,"r",null,"c",3,4])", "task store record: invalid length 9"},
      {"not a record", "5",
       "task store record: invalid type: number, expected struct "
       "TranscriptMessage"},
      {"negative time",
       R"({"id":1,"task_id":"t","execution_id":"e","seq":2,"role":"r",)"
       R"("content":"c","recorded_unix_ms":-1})",
       "task store record: invalid value"},
      {"fraction", R"([1.5,"t","e",2,"r",null,"c",3])", "task store record: invalid type"},
      {"text as number", R"([1,2,"e",2,"r",null,"c",3])", "task store record: invalid type"},
      {"not json", "{", "task store record: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = decode_transcript(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->seq, 2);
      EXPECT_EQ(read->name, std::nullopt);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, "store");
    EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
  }
}

TEST(Records, RefusesTextThatIsNotUtf8) {
  TaskRecord task;
  task.workspace_root = std::string("/w/\xff");
  auto bytes = encode(task);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "task store record: path contains invalid UTF-8 characters");
  task.workspace_root = "/w";
  task.goal = "\xc3";
  EXPECT_FALSE(encode(task).has_value());
}

}  // namespace
}  // namespace task_store
