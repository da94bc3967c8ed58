#include "orrery_client/worker/relay_mcp/schema.hpp"

#include <gtest/gtest.h>

#include "base/js/json.hpp"

namespace orrery_client::worker::relay_mcp::schema {
namespace {

namespace js = base::js;

TEST(SchemaNormalize, ChecksAndConvertsArguments) {
  struct Case {
    std::string_view tool;
    std::string_view args;
    bool lenient;
    std::string_view result;  // normalized arguments, or the refusal code
    std::string_view detail;  // ignored names joined by ",", or the refusal message
  } cases[] = {
      {"list_dir", R"({"recursive":false,"path":"a"})", false, R"({"path":"a"})", ""},
      {"list_dir", R"({"recursive":true})", false, "args_invalid",
       "VidudOdede list_dir is one-directory-only (depth 2 at most); recursive listing is not "
       "authorized"},
      {"list_dir", R"({"depth":3})", false, "args_invalid", "list_dir depth must be at most 2"},
      {"list_dir", R"({"maxEntries":20})", false, R"({"limit":20})", ""},
      {"list_dir", R"({"maxEntries":20,"limit":7})", false, R"({"limit":7})", ""},
      {"list_dir", R"({"maxEntries":"x"})", false, "args_invalid",
       "list_dir maxEntries must be an integer"},
      {"list_dir", R"({"dirsOnly":"true"})", false, R"({"dirs_only":true})", ""},
      {"list_dir", R"({"dirs_only":"yes"})", false, "args_invalid",
       "list_dir dirs_only must be a boolean"},
      {"list_dir", "null", false, "{}", ""},
      {"list_dir", R"("a")", false, "args_invalid", "list_dir arguments must be an object"},
      {"read_file", R"({"offset":"12"})", false, R"({"offset":12})", ""},
      {"read_file", R"({"offset":"   "})", false, "args_invalid",
       "read_file offset must be an integer"},
      {"read_file", R"({"offset":1.5})", false, "args_invalid",
       "read_file offset must be an integer"},
      {"read_file", R"({"offset":0})", false, "args_invalid",
       "read_file offset must be at least 1"},
      {"read_file", R"({"offset":9007199254740992})", false, "args_invalid",
       "read_file offset must be an integer"},
      {"read_file", R"({"paths":[]})", false, "args_invalid", "read_file paths has too few items"},
      {"read_file", R"({"paths":["a",1]})", false, "args_invalid",
       "read_file paths must be an array of strings"},
      {"read_file", R"({"paths":["1","2","3","4","5","6","7","8","9"]})", false, "args_invalid",
       "read_file paths accepts at most 8 entries"},
      {"read_file", R"({"path":"a","maxChars":5})", false, R"({"path":"a"})", ""},
      {"read_file", R"({"path":"a","x":1,"y":null})", false, "args_unknown",
       "read_file has no argument \"x\" in orrery.hand-operation.v1"},
      {"read_file", R"({"path":"a","x":1,"y":null,"z":0})", true, R"({"path":"a"})", "x,z"},
      {"exec", R"({"command":"ls","args":[]})", false, R"({"command":"ls","args":[]})", ""},
      {"exec", R"({"args":["a"]})", false, "args_invalid", "exec requires command"},
      {"exec", R"({"command":"ls","shell":"zsh"})", false, "args_invalid",
       "exec shell must be one of auto, none, sh, cmd, powershell"},
      {"exec", R"({"command":5})", false, "args_invalid", "exec command must be a string"},
      {"write_file", R"({"files":[]})", false, "args_invalid",
       "write_file files accepts 1 to 8 files"},
      {"write_file", R"({"files":[{},{},{},{},{},{},{},{},{}]})", false, "args_invalid",
       "write_file files accepts 1 to 8 files"},
      {"write_file", R"({"files":[{"path":" a ","content":"x","expectedSha256":null}]})", false,
       R"({"files":[{"path":"a","content":"x"}]})", ""},
      {"write_file", R"({"files":[{"path":"  ","content":"x"}]})", false, "args_invalid",
       "write_file files entries require a path"},
      {"write_file", R"({"files":[{"path":"a","content":1}]})", false, "args_invalid",
       "write_file files entries require string content"},
      {"write_file", R"({"files":[{"path":"a","content":"","expectedSha256":1}]})", false,
       "args_invalid", "expectedSha256 must be a string"},
      {"write_file", "{}", false, "args_invalid", "write_file requires path (or a files batch)"},
      {"write_file", R"({"path":"a"})", false, "args_invalid",
       "write_file requires content (or a files batch)"},
      {"write_bytes", R"({"path":"a","bytes":[0,255]})", true, "", ""},
      {"write_bytes", R"({"path":"a","bytes":[256]})", true, "args_invalid",
       "write_bytes bytes entries must be integers 0..255"},
      {"write_bytes", R"({"path":"a","bytes":"AA=="})", true, "args_invalid",
       "write_bytes bytes must be a byte array"},
      {"external_mcp", R"({"action":"close","server":"s","arguments":"  "})", false,
       R"({"action":"close","server":"s","arguments":{}})", ""},
      {"external_mcp", R"({"action":"close","server":"s","arguments":" null "})", false,
       R"({"action":"close","server":"s","arguments":{}})", ""},
      {"external_mcp", R"({"action":"close","server":"s","arguments":"[]"})", false, "args_invalid",
       "external_mcp arguments must encode one JSON object"},
      {"external_mcp", R"({"action":"close","server":"s","arguments":"{x"})", false, "args_invalid",
       "external_mcp arguments must be JSON text encoding one object"},
      {"external_mcp", R"({"action":"close","server":"s","arguments":"\"\\ud800\""})", false,
       "TASK_LANE_JS_ONLY",
       "external_mcp arguments carries a lone UTF-16 surrogate; V8's JSON.parse is not "
       "reproduced for it"},
  };
  const std::string deep = R"({"action":"close","server":"s","arguments":")" +
                           std::string(600, '[') + std::string(600, ']') + "\"}";
  const std::string deep_message = "external_mcp arguments nests deeper than this port parses";
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"external_mcp", deep, false, "TASK_LANE_JS_ONLY", deep_message});
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
    const auto* row = orrery_protocol::hand::relay::operation(c.tool);
    ASSERT_NE(row, nullptr);
    auto args = js::parse(c.args);
    ASSERT_TRUE(args.has_value());
    auto r = normalize(*row, *args, c.lenient);
    if (c.result.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
      continue;
    }
    if (c.result.front() == '{') {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(js::stringify(r->arguments), c.result);
      std::string ignored;
      for (const std::string& name : r->ignored.value_or(std::vector<std::string>{})) {
        ignored += (ignored.empty() ? "" : ",") + name;
      }
      EXPECT_EQ(ignored, c.detail);
      EXPECT_EQ(r->ignored.has_value(), !c.detail.empty());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code->to_js_string(), c.result);
    EXPECT_EQ(r.error().message, c.detail);
    EXPECT_EQ(r.error().name, c.result == "TASK_LANE_JS_ONLY" ? "Error" : "HandSchemaError");
  }
}

}  // namespace
}  // namespace orrery_client::worker::relay_mcp::schema
