#include "orrery_client/worker/relay_mcp/server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "orrery_client/worker/relay_mcp/runtime_file.hpp"
#include "testing/temp_dir.hpp"

namespace orrery_client::worker::relay_mcp {
namespace {

namespace js = base::js;

TEST(RelayFailure, BlocksInstruction) {
  struct Case {
    std::string_view name;
    Failure failure;
    bool blocks;
  } cases[] = {
      {"unsupported", Failure::unsupported("x"), true},
      {"blocked state", Failure::coded("Error", "blocked_local_state", "x"), true},
      {"lease revoked", Failure::coded("Error", "lease_revoked", "x"), true},
      {"upper case is another code", Failure::coded("Error", "LEASE_REVOKED", "x"), false},
      {"authority lost", Failure::coded("Error", "BRAIN_RELAY_AUTHORITY_LOST", "x"), true},
      {"array code that prints as a blocking code",
       Failure::with_code("Error", js::JsArray{base::js::JsValue("epoch_fenced")}, "x"), true},
      {"no code", Failure::with_code("Error", std::nullopt, "x"), false},
      {"marked",
       [] {
         Failure f = Failure::coded("Error", "hand_timeout", "x");
         f.blocks = true;
         return f;
       }(),
       true},
      {"marked false",
       [] {
         Failure f = Failure::coded("Error", "call_fenced", "x");
         f.blocks = false;
         return f;
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.blocks_instruction(), c.blocks);
  }
  EXPECT_EQ(Failure::with_code("Error", base::js::JsValue(0), "").text(), "Error");
  EXPECT_EQ(Failure::with_code("Error", base::js::JsValue(0), "").code_or("remote_tool_failed"),
            "remote_tool_failed");
  EXPECT_EQ(Failure::with_code("Error", base::js::JsValue(409), "").code_or("remote_tool_failed"),
            "409");
}

TEST(RelayFailure, NodeWordsFileErrors) {
  const Failure renamed = node_fs_failure(
      std::make_error_code(std::errc::no_such_file_or_directory), "rename", {"a", "b"});
  EXPECT_EQ(renamed.message, "ENOENT: no such file or directory, rename 'a' -> 'b'");
  EXPECT_TRUE(renamed.has_code("ENOENT"));
  EXPECT_EQ(node_fs_failure(std::make_error_code(std::errc::io_error), "write", {}).message,
            "EIO: i/o error, write");
  const Failure odd =
      node_fs_failure(std::make_error_code(std::errc::connection_reset), "open", {"a"});
  ASSERT_TRUE(odd.unsupported_reason.has_value());
  EXPECT_EQ(odd.message.rfind("open. failed with an error Node words differently: ", 0), 0u);
}

TEST(RuntimeFile, SecureReadRefusesUnsafeFiles) {
  orrery_testing::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  struct Case {
    std::string_view name;
    mode_t mode;
    std::size_t size;
    bool link;
    std::string_view prefix;  // empty: accepted
  } cases[] = {
      {"private", 0600, 16, false, ""},
      {"read only", 0400, 16, false, ""},
      {"group readable", 0640, 16, false,
       "runtime file permissions are too broad (require 0600): "},
      {"one byte over", 0600, 17, false, "runtime file must be a small regular non-symlink file: "},
      {"symbolic link", 0600, 16, true, "runtime file must be a small regular non-symlink file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".target");
    const std::string target = c.link ? path + ".target" : path;
    dir.write(std::filesystem::path(target).filename().string(), std::string(c.size, 'x'));
    ::chmod(target.c_str(), c.mode);
    if (c.link) {
      std::filesystem::create_symlink(target, path);
    }
    auto r = secure_read(path, 16);
    if (c.prefix.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(*r, std::string(c.size, 'x'));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, std::string(c.prefix) + path);
      EXPECT_FALSE(r.error().code.has_value());
    }
  }
  auto missing = secure_read((dir.path() / "none").string(), 16);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "runtime file is unavailable: " + (dir.path() / "none").string());
}

TEST(RelayServer, SetBlockedWritesTheStateDocument) {
  // 299 letters then an emoji: the cut after 300 units splits the surrogate pair.
  const std::string split = std::string(299, 'a') + "\xF0\x9F\x98\x80" + "tail";
  struct Case {
    std::string_view name;
    Failure failure;
    std::string document;
  } cases[] = {
      {"string code", Failure::coded("Error", "call_fenced", "fenced \"now\""),
       R"({"status":"blocked_local_state","code":"call_fenced","message":"fenced \"now\""})"},
      {"number code", Failure::with_code("Error", base::js::JsValue(7), ""),
       R"({"status":"blocked_local_state","code":7,"message":"Error"})"},
      {"unsupported", Failure::unsupported("why"),
       R"({"status":"blocked_local_state","code":"TASK_LANE_JS_ONLY","message":"why"})"},
      {"long message", Failure::coded("Error", "x", std::string(301, 'b')),
       R"({"status":"blocked_local_state","code":"x","message":")" + std::string(300, 'b') + "\"}"},
      {"split pair", Failure::coded("Error", "x", split),
       R"({"status":"blocked_local_state","code":"x","message":")" + std::string(299, 'a') +
           "\\ud83d\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    dir.write("state.json", "{}");
    Server server(base::js::JsValue(js::JsObject{}), (dir.path() / "state.json").string(), nullptr);
    ASSERT_TRUE(server.set_blocked(c.failure).has_value());
    EXPECT_EQ(dir.read("state.json"), c.document + "\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
      ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary sibling left behind
    // A recorded lone surrogate cannot be read back exactly: the read refuses it as
    // unsupported, which still stops the runtime.
    auto state = server.runtime_state();
    EXPECT_EQ(state.has_value(), c.name != "split pair");
    if (!state) {
      EXPECT_TRUE(state.error().unsupported_reason.has_value());
    }
  }
}

TEST(RelayServer, UnreadableStateIsReportedAsBlocked) {
  orrery_testing::TempDir dir;
  dir.write("state.json", "{\"a\":");
  ::chmod((dir.path() / "state.json").c_str(), 0600);
  Server server(base::js::JsValue(js::JsObject{}), (dir.path() / "state.json").string(), nullptr);
  auto r = server.runtime_state();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().has_code("blocked_local_state"));
  EXPECT_EQ(r.error().message.rfind("VidudOdede MCP state is unreadable: ", 0), 0u);
  EXPECT_FALSE(r.error().unsupported_reason.has_value());
}

TEST(RelayServer, InstructionScopedFlagAndLeaseScope) {
  struct Case {
    std::string_view context;
    bool scoped;
    std::string_view lease_scope;
  } cases[] = {
      {R"({"instructionWorkspaceScope":{"read":[]}})", true, "null"},
      {R"({"instructionWorkspaceScope":{},"authorization":null})", false, "null"},
      {R"({"instructionWorkspaceScope":0,"workspaceScope":{"read":["**"]}})", false,
       R"({"read":["**"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    Server server(*js::parse(c.context), "state.json", nullptr);
    EXPECT_EQ(server.instruction_scoped(), c.scoped);
    EXPECT_EQ(js::stringify(server.lease_scope()), c.lease_scope);
  }
}

}  // namespace
}  // namespace orrery_client::worker::relay_mcp
