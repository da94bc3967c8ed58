#include "client_access/orrery.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace client_access::orrery {
namespace {

using nlohmann::json;

json base_cloud() {
  return json{
      {"base_url", "https://c"}, {"tenant_id", "t"}, {"token_ref", "env:T"}, {"device_name", "d"}};
}

TEST(NormalizeCloud, RefusalsAndNormalForm) {
  struct Case {
    std::string_view name;
    json patch;  // merged into the base section; null members are removed
    std::string error;
  };
  const Case cases[] = {
      {"plaintext token even when null",
       {{"token", nullptr}},
       "cloud credentials must use token_ref; plaintext token/secret is refused"},
      {"other wire",
       {{"wire", " orrery_0_99 "}},
       "unsupported cloud wire orrery_0_99; expected orrery_0_100_66"},
      {"blank base url", {{"base_url", "   "}}, "cloud.base_url is required"},
      {"worker node id prefix",
       {{"worker_node_id", "42"}},
       "cloud.worker_node_id must be a server-issued wn_ id"},
      {"worker token ref form",
       {{"worker_token_ref", "file"}},
       "Cloud worker_token_ref must be an env: or file: reference"},
      {"worker token ref empty",
       {{"worker_token_ref", ""}},
       "cloud.worker_token_ref must be a non-empty reference"},
      {"worker token ref null",
       {{"worker_token_ref", nullptr}},
       "cloud.worker_token_ref must be a non-empty reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json input = base_cloud();
    for (auto it = c.patch.begin(); it != c.patch.end(); ++it) {
      input[it.key()] = it.value();
    }
    auto r = normalize_cloud(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "config");
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(r.error().status);
  }
  EXPECT_EQ(normalize_cloud(json::array()).error().message, "cloud must be an object");

  json input = base_cloud();
  input["wire"] = 5;
  input["Token"] = "kept out";
  input["worker_node_id"] = "  ";
  input["worker_token_ref"] = " env: ";
  input["extra"] = 1;
  auto r = normalize_cloud(input);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, (json{{"wire", "orrery_0_100_66"},
                      {"base_url", "https://c"},
                      {"tenant_id", "t"},
                      {"token_ref", "env:T"},
                      {"device_name", "d"},
                      {"worker_token_ref", "env:"}}));
}

TEST(CloudConfigWithWorker, ChecksTheWorkerMembersToo) {
  auto bad = cloud_config_with_worker("b", "t", "env:T", "d", std::nullopt, "node", std::nullopt,
                                      std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "cloud.worker_node_id must be a server-issued wn_ id");
  auto good = cloud_config_with_worker("b", "t", "env:T", "d", " orrery_0_100_66 ", " wn_1 ",
                                       "file:/k", "   ");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->at("worker_node_id"), "wn_1");
  EXPECT_EQ(good->at("worker_token_ref"), "file:/k");
  EXPECT_FALSE(good->contains("worker_connection_id"));
}

TEST(RedactSecrets, RemovesSecretMembersAtAnyDepth) {
  const json value = {{"a", {{{"password", "p"}, {"token_ref", "r"}, {"note", "n"}}}},
                      {"secret_ref", "s"},
                      {"Authorization", "x"},
                      {"access_token", "kept"},
                      {"TOKEN", "gone"}};
  EXPECT_TRUE(has_secret_key(value));
  const json redacted = redact_secrets(value);
  EXPECT_EQ(redacted, (json{{"a", {{{"token_ref", "r"}, {"note", "n"}}}},
                            {"secret_ref", "s"},
                            {"access_token", "kept"}}));
  EXPECT_FALSE(has_secret_key(redacted));
  EXPECT_FALSE(is_secret_key("tokens"));
  EXPECT_TRUE(is_secret_key("Api_Key"));
}

TEST(LeaseBodies, ChecksInOrder) {
  struct Case {
    std::string_view name;
    JsonResult result;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"blank device", lease_create_body(" ", "/w", {"read"}), "config",
       "hand_device_id is required"},
      {"exec capability", lease_create_body("d", "/w", {"read, write", " ", "exec"}),
       "capabilities_invalid",
       "this stage only supports file capabilities (read/write); exec is not available"},
      {"only commas", lease_create_body("d", "/w", {" , "}), "config", "capabilities is required"},
      {"raw secret", lease_admit_body("r", "l", std::string(64, 'a'), "/w", {"read"}), "config",
       "admit requires secret_ref (a saved reference), not the lease secret itself"},
      {"blank lease", file_call_body(" ", "read_file", "p", std::nullopt), "lease_required",
       "lease_id is required; 未选择许可或目标不可用时不会回退到本机文件操作。"},
      {"tool in capitals", file_call_body("l", "READ_FILE", "p", std::nullopt), "unsupported_tool",
       "tool \"READ_FILE\" is not a this-stage file tool; only list_dir/read_file/write_file (not "
       "exec, not local fallback)"},
      {"write without content", file_call_body("l", "write_file", "p", std::nullopt),
       "content_required", "write_file requires content; not falling back to local files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().code, c.code);
    EXPECT_EQ(c.result.error().message, c.message);
  }
  auto caps = lease_create_body(" d ", " /w ", {"read,,write"});
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(*caps, (json{{"capabilities", {"read", "write"}},
                         {"hand_device_id", "d"},
                         {"workspace_root", "/w"}}));
  EXPECT_TRUE(lease_admit_body("r", "l", std::string(23, 'a'), "/w", {"read"}).has_value());
  EXPECT_TRUE(lease_admit_body("r", "l", "env:" + std::string(64, 'a'), "/w", {"r"}).has_value());
  auto empty = file_call_body("l", "write_file", "p", std::string());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->at("content"), "");
}

TEST(AnnotateLeaseCreate, KeepsAnExistingNoteAndMarksTheSecret) {
  const json kept = annotate_lease_create({{"out_of_band", "x"}}, true);
  EXPECT_EQ(kept, (json{{"out_of_band", "x"}, {"hand_received_secret", false}}));
  const json nested = annotate_lease_create({{"lease", {{"secret_ref", "env:S"}}}}, false);
  EXPECT_EQ(nested.at("out_of_band"), std::string(kOutOfBandNote));
  EXPECT_EQ(annotate_lease_create({{"a", 1}}, false), (json{{"a", 1}}));
}

TEST(ProjectRemoteStatus, NeverTakesSavedConfigurationForAConnection) {
  const json status = {{"connection", {{"status", "connected"}}},
                       {"registration", {{"registered", true}}}};
  const json p = project_remote_status(&status, nullptr, true);
  EXPECT_EQ(p.at("available"), true);
  EXPECT_EQ(p.at("reason"), nullptr);
  EXPECT_EQ(p.at("text"), "未配置 · 连接:connected · 登记:registered");
  EXPECT_EQ(p.at("save_implies_connected"), false);
  EXPECT_EQ(p.at("save_implies_registered"), false);

  const json empty_state = {{"connection", {{"state", ""}}}, {"configured", "registered"}};
  const json q = project_remote_status(&empty_state, nullptr, true);
  EXPECT_EQ(q.at("connection_state"), "");
  EXPECT_EQ(q.at("reason"), "");
  EXPECT_EQ(q.at("configured"), true);

  EXPECT_EQ(project_remote_status(nullptr, nullptr, false).at("reason"), "backend_unconnected");
  const client::ClientError missing{"x", "gone", 404};
  const json r = project_remote_status(nullptr, &missing, true);
  EXPECT_EQ(r.at("reason"), "status_unavailable");
  EXPECT_EQ(r.at("last_error"), "x: gone (http 404)");
}

}  // namespace
}  // namespace client_access::orrery
