#include "orrery_cli/args/args.hpp"

#include <gtest/gtest.h>

#include "orrery_cli/env.hpp"

namespace orrery_cli::args {
namespace {

TEST(NativeArgs, OptionsTakeTheNextWordUnlessItIsEmptyOrAnOption) {
  const Args args = parse_args(
      {"start", "--interval", "-5", "--pre", "--as", "", "--tag", "a", "--tag", "b", "--last"});
  EXPECT_EQ(args.positional, (std::vector<std::string>{"start", ""}));
  EXPECT_EQ(args.text("interval"), "-5");
  EXPECT_TRUE(args.flag("pre"));
  EXPECT_FALSE(args.text("pre").has_value());
  EXPECT_EQ(args.get("pre")->js_string(), "true");
  EXPECT_TRUE(args.flag("as"));
  EXPECT_EQ(args.get("tag")->js_string(), "a,b");
  EXPECT_EQ(args.text("tag"), "b");
  EXPECT_TRUE(args.flag("last"));
  EXPECT_FALSE(args.flag("missing"));
}

TEST(NativeEnv, WorkerHomeAndStateFolderFromVariablesOrHome) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string conf_dir;
    std::string orrery_dir;
  };
  const Case cases[] = {
      {"home only", {{"HOME", "/h"}}, "/h/.orrery-worker", "/h/.orrery"},
      {"variables",
       {{"HOME", "/h"}, {"ORRERY_WORKER_HOME", " /w"}, {"ORRERY_LOCAL_SHARE_STATE_DIR", "/s"}},
       " /w",
       "/s"},
      {"empty variables count as unset",
       {{"HOME", "/h"}, {"ORRERY_WORKER_HOME", ""}, {"ORRERY_LOCAL_SHARE_STATE_DIR", ""}},
       "/h/.orrery-worker",
       "/h/.orrery"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    for (const auto& [name, value] : c.vars) {
      env.set_var(name, value);
    }
    EXPECT_EQ(env.conf_dir(), c.conf_dir);
    EXPECT_EQ(env.orrery_dir(), c.orrery_dir);
  }
  Env env;
  env.set_var("HOME", "/h");
  env.remove_var("HOME");
  EXPECT_FALSE(env.home.has_value());
  EXPECT_EQ(env.var("X"), std::nullopt);
  env.set_var("X", "");
  EXPECT_EQ(env.var("X"), "");
  EXPECT_EQ(env.var_non_empty("X"), std::nullopt);
}

}  // namespace
}  // namespace orrery_cli::args
