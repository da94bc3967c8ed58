#include "local_runtime/attached_capabilities.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/hand_mcp/sessions.hpp"
#include "local_runtime/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::attached_capabilities {
namespace {

namespace fs = std::filesystem;
namespace hand = orrery_protocol::hand;

constexpr std::string_view kServer =
    R"({"transport": "streamable_http", "url": "https://mcp.test"})";

class AttachedTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "root");
    auto built = runtime::LocalRuntime::from_config(
        config::ClientConfig::example(tmp_.path() / "root"), io_.get_executor());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    runtime_ = std::move(*built);
  }
  fs::path file(std::string_view name, std::string_view content) {
    tmp_.write(name, content);
    return tmp_.path() / name;
  }
  orrery_testing::TempDir tmp_;
  boost::asio::io_context io_;
  std::shared_ptr<runtime::LocalRuntime> runtime_;
};

TEST_F(AttachedTest, ReadsServersAndDeviceGrants) {
  const auto grants = hand::read_permissions_text(R"({"grants": []})");
  ASSERT_TRUE(grants.has_value()) << grants.error().message;
  const auto path =
      file("hand.json", std::string(R"({"mcp_servers": {"s": )") + std::string(kServer) +
                            R"(}, "cloud": {"handPermissions": {"device": )" +
                            R"({"grants": []}}}, "other": 1})");
  const auto attached = read(path);
  ASSERT_TRUE(attached.has_value()) << attached.error().message;
  ASSERT_TRUE(attached->mcp_servers.has_value());
  EXPECT_EQ(attached->mcp_servers->count("s"), 1u);
  EXPECT_EQ(attached->device_grants, *grants);
  const auto authority = attached->authority("/w");
  EXPECT_EQ(authority.device, *grants);
  EXPECT_EQ(authority.binding,
            hand::Permissions::on_whole_filesystem(hand::Permissions::device_owner("/w")));
  EXPECT_FALSE(authority.task.has_value());
}

TEST_F(AttachedTest, TopLevelPermissionsWin) {
  const auto path = file("hand.json", R"({"handPermissions": {"device": {"grants": []}},
                            "cloud": {"handPermissions": 5}})");
  const auto attached = read(path);
  ASSERT_TRUE(attached.has_value()) << attached.error().message;
  EXPECT_TRUE(attached->device_grants.has_value());
  EXPECT_FALSE(attached->mcp_servers.has_value());
}

TEST_F(AttachedTest, Refusals) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"not json", "{", "the Dezi configuration is not JSON: "},
      {"servers list", R"({"mcp_servers": []})", "invalid mcp_servers: "},
      {"bad server", R"({"mcp_servers": {"s": {"nothing": 1}}})",
       "invalid mcp_servers: data did not match any variant of untagged enum McpServerConfig"},
      {"null permissions", R"({"handPermissions": null})", "invalid handPermissions: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(file("bad.json", c.content));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, "hand_config_invalid");
    EXPECT_TRUE(got.error().message.starts_with(c.prefix)) << got.error().message;
  }
  fs::create_directories(tmp_.path() / "dir.json");
  const auto unreadable = read(tmp_.path() / "dir.json");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(unreadable.error().message.starts_with("the Dezi configuration cannot be read: "));
}

// The Dezi's file holds much this reader does not look at: keys repeated there are accepted. A
// repeated key this reader or a record it reads knows is refused where the repetition stands.
TEST_F(AttachedTest, RepeatedKeys) {
  struct Case {
    std::string_view name;
    std::string content;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"unrelated keys repeated",
       R"({"ui":{"a":1,"a":2},"ui":0,"cloud":{"x":1,"x":2,"handPermissions":{}}})", ""},
      {"servers twice", R"({"mcp_servers":{},"mcp_servers":{}})",
       "invalid mcp_servers: duplicate field `mcp_servers` at line 1 column 31"},
      {"server name twice",
       std::string(R"({"mcp_servers":{"s":)") + std::string(kServer) + R"(,"s":{}}})",
       "invalid mcp_servers: duplicate field `s` at line 1 column 83"},
      {"key inside a server twice", R"({"mcp_servers":{"s":{"url":"a","url":"b"}}})",
       "invalid mcp_servers: duplicate field `url` at line 1 column 36"},
      {"permissions twice", R"({"handPermissions":{},"handPermissions":{}})",
       "invalid handPermissions: duplicate field `handPermissions` at line 1 column 39"},
      {"a permission key twice",
       R"({"cloud":{"handPermissions":{"local":{"grants":[]},"local":{}}}})",
       "invalid handPermissions: duplicate field `local` at line 1 column 58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(file("hand.json", c.content));
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST_F(AttachedTest, AttachReplacesTheServerTable) {
  const auto path =
      file("hand.json", std::string(R"({"mcp_servers": {"s": )") + std::string(kServer) + "}}");
  ASSERT_TRUE(attach_hand_capabilities(*runtime_, path).has_value());
  EXPECT_EQ(runtime_->config().mcp_servers.size(), 1u);

  const auto bad = file("bad.json", R"({"mcp_servers": []})");
  EXPECT_FALSE(attach_hand_capabilities(*runtime_, bad).has_value());
  EXPECT_EQ(runtime_->config().mcp_servers.size(), 1u);

  const auto missing = attach_hand_capabilities(*runtime_, tmp_.path() / "missing.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->device_grants.has_value());
  EXPECT_TRUE(runtime_->config().mcp_servers.empty());
  EXPECT_EQ(missing->authority("/w").device,
            hand::Permissions::on_whole_filesystem(hand::Permissions::device_owner("/w")));
}

TEST_F(AttachedTest, Hosting) {
  EXPECT_EQ(hosting_hand(*runtime_), std::nullopt);
  const auto path =
      file("hand.json", std::string(R"({"mcp_servers": {"s": )") + std::string(kServer) + "}}");
  ASSERT_TRUE(host_hand_capabilities(*runtime_, path).has_value());
  EXPECT_EQ(hosting_hand(*runtime_), path);
  EXPECT_EQ(runtime_->config().mcp_servers.size(), 1u);

  ASSERT_TRUE(host_hand_capabilities(*runtime_, std::nullopt).has_value());
  EXPECT_EQ(hosting_hand(*runtime_), std::nullopt);
  EXPECT_EQ(runtime_->config().mcp_servers.size(), 1u);

  const auto bad = file("bad.json", "not json");
  EXPECT_FALSE(host_hand_capabilities(*runtime_, bad).has_value());
  EXPECT_EQ(hosting_hand(*runtime_), bad);
}

TEST_F(AttachedTest, McpCallAttachesThenRunsTheAuthorizedEntry) {
  const auto call = [this](const fs::path& path) {
    return orrery_testing::run_awaitable(
        io_, attached_mcp_call(*runtime_, path, "lease:b\nrun:r",
                               nlohmann::json{{"server", "s"}, {"tool", "t"}}, tmp_.path()));
  };
  const auto good =
      file("hand.json", std::string(R"({"mcp_servers": {"s": )") + std::string(kServer) + "}}");
  const auto bad = file("bad.json", R"({"handPermissions": null})");
  struct Case {
    std::string_view name;
    fs::path path;
    std::string_view code;
    std::string_view message_prefix;
    std::size_t servers_after;
  };
  // A file the attach refuses ends the call before the entry runs and leaves the servers alone;
  // an attached file's servers take over and the entry's own refusal comes back unchanged.
  const Case cases[] = {
      {"refused file", bad, "hand_config_invalid", "invalid handPermissions: ", 0},
      {"attached file", good, "unavailable", "the MCP hand is not available in this build", 1},
      {"refused after attach", bad, "hand_config_invalid", "invalid handPermissions: ", 1},
      {"missing file", tmp_.path() / "missing.json", "unavailable",
       "the MCP hand is not available in this build", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = call(c.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_TRUE(got.error().message.starts_with(c.message_prefix)) << got.error().message;
    EXPECT_EQ(runtime_->config().mcp_servers.size(), c.servers_after);
  }
}

}  // namespace
}  // namespace local_runtime::attached_capabilities
