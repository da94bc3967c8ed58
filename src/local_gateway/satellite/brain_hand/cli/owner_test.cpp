#include "local_gateway/satellite/brain_hand/cli/owner.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::cli::owner {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;

JsValue config_for(const std::string& cloud) {
  JsObject config;
  config.set("cloud", JsValue(cloud));
  config.set("session", JsValue("s1"));
  config.set("nodeId", JsValue("wn_a"));
  return JsValue(std::move(config));
}

TEST(OwnerCloud, HeadersInOrderAndOneDeadline) {
  orrery_testing::FakeCloud cloud;
  cloud.answer(orrery_testing::exact("GET", "/ok"), orrery_testing::FakeResponse::json(200, "{\"a\":1}"));
  cloud.stall(orrery_testing::exact("GET", "/stall"));
  cloud.stream(orrery_testing::exact("GET", "/late"), 200, {{"content-type", "application/json"}},
               [](const orrery_testing::FakeRequest&, orrery_testing::StreamWriter& w) {
                 w.write("{\"a\":");
                 w.pause(std::chrono::milliseconds(1500));
                 w.write("1}");
               });
  HandCliEnv env;
  env.request_timeout = std::chrono::milliseconds(400);
  auto client = Cloud::make(config_for(cloud.base_url()), env);
  ASSERT_TRUE(client);

  const CloudOutcome ok = client->call("GET", "/ok");
  ASSERT_TRUE(std::holds_alternative<JsValue>(ok));
  EXPECT_EQ(base::js::stringify(std::get<JsValue>(ok)), "{\"a\":1}");
  const auto sent = cloud.requests_to("/ok");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, value] : sent[0].headers) {
    names.push_back(name);
  }
  const std::vector<std::string> order{"authorization",   "content-type",   "x-orrery-worker-node-id",
                                       "connection",      "accept",         "accept-language",
                                       "sec-fetch-mode",  "user-agent",     "accept-encoding"};
  std::vector<std::string> seen;
  for (const auto& name : names) {
    for (const auto& want : order) {
      if (name == want) {
        seen.push_back(name);
      }
    }
  }
  EXPECT_EQ(seen, order);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer s1");

  EXPECT_EQ(std::get<CloudError>(client->call("GET", "/stall")),
            (CloudError{"TimeoutError", "The operation was aborted due to timeout"}));
  // The head came in time, the body did not: an empty object, not an error.
  const CloudOutcome late = client->call("GET", "/late");
  ASSERT_TRUE(std::holds_alternative<JsValue>(late));
  EXPECT_EQ(base::js::stringify(std::get<JsValue>(late)), "{}");
  // A route naming another host never leaves this origin.
  EXPECT_EQ(std::get<CloudError>(client->call("GET", "//other.example/x")),
            (CloudError{"Error", std::string(kRouteEscaped)}));
}

TEST(OwnerCloud, CredentialAndOriginRefusals) {
  HandCliEnv env;
  JsObject no_session;
  no_session.set("cloud", JsValue("https://cloud.example"));
  auto undefined_session = Cloud::make(JsValue(no_session), env);
  ASSERT_TRUE(undefined_session) << "\"Bearer undefined\" is printable";
  for (const char* session : {"s ", "s\n", "s\u00e9", ""}) {
    JsObject config;
    config.set("session", JsValue(session));
    auto made = Cloud::make(JsValue(config), env);
    ASSERT_FALSE(made) << session;
    EXPECT_EQ(made.error(), kCredentialNotPrintable);
  }
  for (const char* cloud : {"https://cloud.example/api", "http://cloud.example", "https://u@c.example"}) {
    auto made = Cloud::make(config_for(cloud), env);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->origin_refusal()) << cloud;
    const CloudOutcome outcome = made->call("GET", "/x");
    EXPECT_EQ(std::get<CloudError>(outcome).message, *made->origin_refusal());
  }
}

TEST(PairingFile, ConsumeRemovesOnlyTheSameUnchangedFile) {
  orrery_testing::TempDir dir;
  const auto make = [&](const std::string& name, const std::string& text) {
    dir.write(name, text);
    const fs::path path = dir.path() / name;
    ::chmod(path.c_str(), 0600);
    return path.string();
  };
  const std::string p = "[vuzed-avov-store] ";

  const std::string exact = make("exact.pairing", std::string(16384, 'x'));
  ASSERT_TRUE(std::holds_alternative<PairingSecret>(read_pairing_file_secure(exact)))
      << "16384 bytes pass the size check";

  const std::string good = make("good.pairing", "  bhp1.abc\n");
  auto read = read_pairing_file_secure(good);
  ASSERT_TRUE(std::holds_alternative<PairingSecret>(read));
  EXPECT_EQ(std::get<PairingSecret>(read).text, "bhp1.abc");
  EXPECT_EQ(consume_pairing_file_secure(good, "bhp1.abc"), std::nullopt);
  EXPECT_FALSE(fs::exists(good));

  const std::string changed = make("changed.pairing", "bhp1.other");
  EXPECT_EQ(consume_pairing_file_secure(changed, "bhp1.abc"),
            p + "pairing file content changed before consumption");
  EXPECT_TRUE(fs::exists(changed));

  const std::string linked = make("linked.pairing", "bhp1.abc");
  fs::create_hard_link(linked, dir.path() / "second");
  EXPECT_EQ(consume_pairing_file_secure(linked, "bhp1.abc"),
            p + "pairing file must remain one regular non-symlink file until consumption");
  EXPECT_TRUE(fs::exists(linked));

  const std::string opened = make("opened.pairing", "bhp1.abc");
  ::chmod(opened.c_str(), 0640);
  EXPECT_EQ(consume_pairing_file_secure(opened, "bhp1.abc"),
            p + "pairing file permissions are too broad; require chmod 600");

  const auto gone = consume_pairing_file_secure((dir.path() / "gone").string(), "x");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->starts_with(p + "pairing file is unavailable for consumption: ENOENT"))
      << *gone;
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::cli::owner
