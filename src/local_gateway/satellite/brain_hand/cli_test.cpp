#include "local_gateway/satellite/brain_hand/cli.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::cli {
namespace {

using Flags = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(HandCliArgs, WordsSplitIntoPositionalsAndFlags) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positionals;
    Flags flags;
  };
  const Case cases[] = {
      {{"--lease", "--path", "/x"}, {}, {{"lease", std::nullopt}, {"path", "/x"}}},
      {{"--path", "-"}, {}, {{"path", "-"}}},
      {{"--path", "-v"}, {}, {{"path", "-v"}}},
      {{"--a", "1", "--b", "--a"}, {}, {{"a", std::nullopt}, {"b", std::nullopt}}},
      {{"--a=b"}, {}, {{"a=b", std::nullopt}}},
      {{"--", "x"}, {}, {{"", "x"}}},
      {{"--flag", "", "y"}, {"", "y"}, {{"flag", std::nullopt}}},
      {{"-", "-x", "hand"}, {"-", "-x", "hand"}, {}},
      {{"--x", "--"}, {}, {{"x", std::nullopt}, {"", std::nullopt}}},
  };
  for (const auto& c : cases) {
    const Args args = parse_args(c.words);
    EXPECT_EQ(args.positionals, c.positionals);
    EXPECT_EQ(args.flags, c.flags);
  }
}

TEST(HandCliArgs, FlagTextAndPositionalOrFlag) {
  const Args args = parse_args({"hand", "adopt", "", "--lease", "--file", "f"});
  EXPECT_EQ(flag_text(*args.flag("lease")), "true");
  EXPECT_EQ(positional_or_flag(args, 2, "file"), "f");
  EXPECT_EQ(positional_or_flag(args, 1, "file"), "adopt");
  EXPECT_EQ(positional_or_flag(args, 5, "none"), "");
}

TEST(HandCliArgs, IntervalAndCheckedTime) {
  struct Case {
    std::vector<std::string> words;
    double want;
  };
  const Case cases[] = {
      {{}, 1000},         {{"--interval-ms"}, 250},         {{"--interval-ms", "0"}, 1000},
      {{"--interval-ms", "x"}, 1000}, {{"--interval-ms", "100"}, 250},
      {{"--interval-ms", " 2e3 "}, 2000}, {{"--interval-ms", "0x10"}, 250},
      {{"--interval-ms", "Infinity"}, std::numeric_limits<double>::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interval_ms(parse_args(c.words)), c.want) << (c.words.empty() ? "" : c.words.back());
  }
  EXPECT_EQ(iso_checked(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_checked(8.64e15), "+275760-09-13T00:00:00.000Z");
  EXPECT_EQ(iso_checked(8.64e15 + 1), std::nullopt);
  EXPECT_EQ(iso_checked(std::nan("")), std::nullopt);
}

TEST(HandCliContext, StateDirectoryWorkerHomeAndConfiguration) {
  orrery_testing::TempDir dir;
  const std::string home = dir.path().string();
  HandCliEnv env;
  env.environment = {{"HOME", home}, {"ORRERY_LOCAL_SHARE_STATE_DIR", " \t/tmp/s x \xEF\xBB\xBF"}};
  auto with_state = ctx(env);
  ASSERT_TRUE(with_state);
  EXPECT_EQ(with_state->state_dir, "/tmp/s x");
  ASSERT_TRUE(with_state->config);
  EXPECT_TRUE(with_state->config->is<std::nullptr_t>()) << "a missing file reads as null";

  env.environment = {{"HOME", home}, {"ORRERY_LOCAL_SHARE_STATE_DIR", "   "}};
  EXPECT_EQ(ctx(env)->state_dir, home + "/.orrery");

  dir.write(".orrery-worker/config.json", "{\"cloud\":1,");
  auto broken = ctx(env);
  ASSERT_TRUE(broken);
  ASSERT_FALSE(broken->config);
  EXPECT_TRUE(broken->config.error().starts_with("config.json holds ")) << broken->config.error();

  dir.write("other/config.json", "{\"cloud\":\"c\",\"session\":\"s\"}");
  env.environment = {{"HOME", home}, {"ORRERY_WORKER_HOME", home + "/other"}};
  auto other = ctx(env);
  ASSERT_TRUE(other && other->config);
  EXPECT_FALSE(require_conf(*other->config, env).has_value());

  env.environment = {{"HOME", ""}};
  EXPECT_EQ(ctx(env).error(), kNoHome);
}

TEST(HandCliContext, RequireConfNeedsCloudAndSession) {
  std::vector<std::string> lines;
  HandCliEnv env;
  env.err_writer = [&](std::string_view line) { lines.emplace_back(line); };
  base::js::JsObject only_cloud;
  only_cloud.set("cloud", "https://c.example");
  only_cloud.set("session", 0);
  const auto refused = require_conf(base::js::JsValue(only_cloud), env);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, HandCli::exit(2));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], kNeedsBoundDevice);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::cli
