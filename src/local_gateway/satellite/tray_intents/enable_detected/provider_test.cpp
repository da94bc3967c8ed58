#include "local_gateway/satellite/tray_intents/enable_detected/provider.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "base/unique_fd.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::tray_intents::enable_detected::provider {
namespace {

using base::js::JsObject;
using base::js::JsValue;

JsValue provider_json(std::string_view text) {
  auto parsed = base::js::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsValue();
}

TEST(EnableLifecycleTarget, ChoosesTheIdentity) {
  struct Case {
    std::string_view config;
    std::string_view want;  // "none", "no record", "key:<k>" or the refusal
  };
  const Case cases[] = {
      {"{}", "none"},
      {R"({"identities":null})", "none"},
      {R"({"identities":0})", "none"},
      {R"({"identities":{}})", "none"},
      {R"({"identities":{"a":{},"b":{}}})", "key:a"},
      {R"({"identities":{"a":"x"}})", "no record"},
      {R"({"identities":{"a":[]}})", "the Home's first identity is a list"},
      {R"({"identities":[{}]})", "the Home config's identities are not an object"},
      {R"({"identities":"x"})", "the Home config's identities are not an object"},
      {"[]", "the Home config is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto got = lifecycle_target(provider_json(c.config));
    std::string shown;
    if (!got) {
      shown = got.error();
    } else if (std::holds_alternative<NoIdentities>(*got)) {
      shown = "none";
    } else if (std::holds_alternative<FirstIdentityNotObject>(*got)) {
      shown = "no record";
    } else {
      shown = "key:" + std::get<IdentityKey>(*got).key;
    }
    EXPECT_EQ(shown, c.want);
  }
}

class HomeLifecycleWrite : public ::testing::Test {
protected:
  std::string home() const { return temp_.path().string(); }
  std::string config() const { return temp_.read("config.json"); }

  orrery_testing::TempDir temp_;
  const JsObject lifecycle_ =
      *provider_json(R"({"status":"disabled","connectionId":"c1"})").get_if<JsObject>();
};

TEST_F(HomeLifecycleWrite, MergesIntoTheFirstIdentityOnly) {
  temp_.write("config.json", R"({"identities":{"a":{"nodeId":"wn_1"},"b":{"nodeId":"wn_2"}}})");
  ASSERT_TRUE(set_worker_home_lifecycle(home(), lifecycle_, "t1").has_value());
  const JsValue written = provider_json(config());
  const JsValue* a = written.prop("identities")->prop("a");
  EXPECT_EQ(*a->prop("providerLifecycle")->prop("status"), JsValue("disabled"));
  EXPECT_EQ(*a->prop("providerLifecycle")->prop("checkedAt"), JsValue("t1"));
  EXPECT_EQ(base::js::stringify(*written.prop("identities")->prop("b")), R"({"nodeId":"wn_2"})");
}

TEST_F(HomeLifecycleWrite, MissingOrNullConfigStartsEmpty) {
  ASSERT_TRUE(set_worker_home_lifecycle_now(home(), lifecycle_, "t1").has_value());
  EXPECT_EQ(*provider_json(config()).prop("providerLifecycle")->prop("connectionId"),
            JsValue("c1"));
  temp_.write("config.json", "null");
  ASSERT_TRUE(set_worker_home_lifecycle_now(home(), lifecycle_, "t1").has_value());
  EXPECT_NE(provider_json(config()).prop("providerLifecycle"), nullptr);
}

TEST_F(HomeLifecycleWrite, RefusalsAndTheLockLeaveTheFile) {
  temp_.write("config.json", "[]");
  auto refused = set_home_lifecycle(home(), lifecycle_, "t1", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Stop{std::nullopt, "the Home config is not an object"}));
  EXPECT_EQ(config(), "[]");

  temp_.write("config.json", "{}");
  {
    const std::string lock_path = home() + "/.orrery-duty.lock";
    base::UniqueFd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    auto timed_out = set_worker_home_lifecycle_now(home(), lifecycle_, "t1");
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), "cross-process lock timed out for .orrery-duty.lock");
    EXPECT_EQ(config(), "{}");
  }
  // The lock is free again once its holder lets go.
  EXPECT_TRUE(set_worker_home_lifecycle_now(home(), lifecycle_, "t1").has_value());
}

}  // namespace
}  // namespace local_gateway::satellite::tray_intents::enable_detected::provider
