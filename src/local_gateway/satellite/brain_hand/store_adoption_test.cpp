#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "http_client/client.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_pairing.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kTrusted = "https://cloud.example";
constexpr std::string_view kNow = "2026-02-01T00:00:00.000Z";
constexpr std::string_view kAuthorization =
    R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":"mcp"}]}]})";
constexpr std::string_view kAuthorizationReordered =
    R"({"grants":[{"policy":"allow","capability":"extension","extensions":[{"kind":"mcp","server":"s"}]}],"schema":"orrery.hand-authorization.v1"})";

JsValue adoption_json(std::string_view text) {
  auto v = base::js::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsValue();
}

void set(JsValue& v, std::string_view key, std::optional<JsValue> value) {
  if (value) {
    v.get_if<JsObject>()->set(key, *value);
  } else {
    v.get_if<JsObject>()->remove(key);
  }
}

// Members are public: the case tables arrange the fixture through a reference to it.
class HandAdoptionTest : public ::testing::Test {
public:
  HandAdoptionTest() {
    fs::create_directories(root());
    canonical_ =
        adoption_json(R"({"id":"bhl_a","status":"active","epoch":2,"brainWorkerNodeId":"wn_b",
      "handDeviceId":"dev_h","taskId":null,"capabilities":["read"],"workspaceScope":null,
      "accountId":" acct "})");
    set(canonical_, "workspaceRoot", JsValue(root().string()));
    payload_ = adoption_json(R"({"leaseId":"bhl_a","secret":"0123456789abcdef0123456789abcdef",
      "cloud":"https://cloud.example","brainWorkerNodeId":"wn_b","handDeviceId":"dev_h",
      "capabilities":["read"],"epoch":2,"taskId":null})");
    set(payload_, "workspaceRoot", JsValue(root().string()));
  }

  fs::path state() const { return tmp_.path() / "state"; }
  fs::path root() const { return tmp_.path() / "ws"; }

  std::string pairing() const { return *encode_pairing(payload_); }

  std::expected<HandAdoption, js::PairFail> prepare(
      std::optional<JsValue> device = JsValue("dev_h"),
      std::optional<std::string_view> explicit_root = std::nullopt) {
    auto encoded = encode_pairing(payload_);
    if (!encoded) {
      return std::unexpected(encoded.error());
    }
    return prepare_hand_side_adoption(state(), *encoded, canonical_, kTrusted, device,
                                      explicit_root, kNow);
  }

  // Turns both sides into formal leases carrying `doc`.
  void make_formal(std::string_view canonical_doc, std::string_view payload_doc) {
    set(canonical_, "capabilities", std::nullopt);
    set(canonical_, "workspaceScope", std::nullopt);
    set(canonical_, "authorization", adoption_json(canonical_doc));
    set(payload_, "capabilities", std::nullopt);
    set(payload_, "authorization", adoption_json(payload_doc));
  }

  orrery_testing::TempDir tmp_;
  JsValue canonical_;
  JsValue payload_;
};

TEST_F(HandAdoptionTest, MismatchesAreRefusedWithTheirSentence) {
  struct Case {
    std::string_view name;
    std::function<void(HandAdoptionTest&)> arrange;
    std::optional<JsValue> device;
    std::string want;
  };
  const auto canonical = [](std::string_view key, std::optional<JsValue> v) {
    return [key, v](HandAdoptionTest& t) { set(t.canonical_, key, v); };
  };
  const auto payload = [](std::string_view key, std::optional<JsValue> v) {
    return [key, v](HandAdoptionTest& t) { set(t.payload_, key, v); };
  };
  const std::string p(kStorePrefix);
  const Case cases[] = {
      {"revoked", canonical("status", JsValue("revoked")), JsValue("dev_h"),
       p + "canonical Cloud lease is revoked, not active"},
      {"no status", canonical("status", std::nullopt), JsValue("dev_h"),
       p + "canonical Cloud lease is unknown, not active"},
      {"other lease", canonical("id", JsValue("bhl_b")), JsValue("dev_h"),
       p + "pairing leaseId differs from the canonical Cloud lease"},
      {"epoch", canonical("epoch", JsValue(3)), JsValue("dev_h"),
       p + "pairing epoch differs from the canonical Cloud lease"},
      {"Derod node", canonical("brainWorkerNodeId", JsValue("wn_x")), JsValue("dev_h"),
       p + "pairing brainWorkerNodeId differs from the canonical Cloud lease"},
      {"Dezi device", canonical("handDeviceId", JsValue("dev_x")), JsValue("dev_h"),
       p + "pairing handDeviceId differs from the canonical Cloud lease"},
      {"configured device of blanks", [](HandAdoptionTest&) {}, JsValue("   "),
       p + "canonical Dezi device dev_h is not this configured device (missing)"},
      {"another configured device", [](HandAdoptionTest&) {}, JsValue("dev_x"),
       p + "canonical Dezi device dev_h is not this configured device dev_x"},
      {"capabilities", canonical("capabilities", adoption_json(R"(["read","write"])")),
       JsValue("dev_h"), p + "pairing capabilities differ from the canonical Cloud lease"},
      {"formal canonical with capabilities, legacy payload",
       canonical("authorization", adoption_json(kAuthorization)), JsValue("dev_h"),
       p + "canonical authorization is mixed with legacy permissions"},
      {"formal payload, canonical with no grants",
       [](HandAdoptionTest& t) {
         t.make_formal(kAuthorization, kAuthorization);
         set(t.canonical_, "authorization", std::nullopt);
       },
       JsValue("dev_h"), p + "authorization missing from canonical Cloud lease"},
      {"formal payload, legacy canonical",
       [](HandAdoptionTest& t) {
         set(t.payload_, "capabilities", std::nullopt);
         set(t.payload_, "authorization", adoption_json(kAuthorization));
       },
       JsValue("dev_h"), p + "canonical authorization is mixed with legacy permissions"},
      {"grant added in the Cloud",
       [](HandAdoptionTest& t) {
         t.make_formal(
             R"({"schema":"orrery.hand-authorization.v1","grants":[{"capability":"extension","policy":"allow","extensions":[{"server":"s","kind":"mcp"},{"server":"t","kind":"mcp"}]}]})",
             kAuthorization);
       },
       JsValue("dev_h"), p + "pairing authorization differs from the canonical Cloud lease"},
      {"empty canonical task against null", canonical("taskId", JsValue("")), JsValue("dev_h"),
       p + "pairing taskId differs from the canonical Cloud lease"},
      {"nominal workspace", canonical("workspaceRoot", JsValue("/elsewhere")), JsValue("dev_h"),
       p + "pairing nominal workspace differs from the canonical Cloud lease"},
      {"workspace scope",
       canonical("workspaceScope",
                 adoption_json(R"({"schema":"orrery.workspace-scope.v1","read":["a"]})")),
       JsValue("dev_h"), p + "pairing Workspace scope differs from the canonical Cloud lease"},
      {"provenance", canonical("provenancePolicy", adoption_json("{}")), JsValue("dev_h"),
       p + "pairing code provenance policy differs from the canonical Cloud lease"},
      {"other Cloud", payload("cloud", JsValue("https://other.example")), JsValue("dev_h"),
       p + "pairing Cloud origin differs from this device's trusted Cloud"},
      {"root is a file",
       [](HandAdoptionTest& t) {
         std::ofstream(t.tmp_.path() / "file") << "x";
         const std::string file = (t.tmp_.path() / "file").string();
         set(t.canonical_, "workspaceRoot", JsValue(file));
         set(t.payload_, "workspaceRoot", JsValue(file));
       },
       JsValue("dev_h"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandAdoptionTest& t = *this;
    const JsValue saved_canonical = canonical_;
    const JsValue saved_payload = payload_;
    c.arrange(t);
    auto got = prepare(c.device);
    ASSERT_FALSE(got.has_value());
    const std::string want = c.want.empty()
                                 ? p + "admitted workspace root does not exist on this device: " +
                                       (tmp_.path() / "file").string()
                                 : c.want;
    EXPECT_EQ(got.error().text(), want);
    canonical_ = saved_canonical;
    payload_ = saved_payload;
  }
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(HandAdoptionTest, AcceptedVariations) {
  struct Case {
    std::string_view name;
    std::function<void(HandAdoptionTest&)> arrange;
  };
  const Case cases[] = {
      {"numeric canonical task",
       [](HandAdoptionTest& t) {
         set(t.canonical_, "taskId", JsValue(7));
         set(t.payload_, "taskId", JsValue("7"));
       }},
      {"authorization in another key order",
       [](HandAdoptionTest& t) { t.make_formal(kAuthorizationReordered, kAuthorization); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsValue saved_canonical = canonical_;
    const JsValue saved_payload = payload_;
    c.arrange(*this);
    auto got = prepare();
    EXPECT_TRUE(got.has_value()) << got.error().diagnostic();
    canonical_ = saved_canonical;
    payload_ = saved_payload;
  }
}

TEST_F(HandAdoptionTest, RecordHoldsCloudValuesAndAPinnedRoot) {
  fs::create_symlink(root(), tmp_.path() / "link");
  auto adoption = prepare(JsValue(" dev_h "), (tmp_.path() / "link").string());
  ASSERT_TRUE(adoption.has_value()) << adoption.error().diagnostic();
  const JsValue& r = adoption->record;
  struct stat st {};
  ASSERT_EQ(::stat(root().c_str(), &st), 0);
  EXPECT_EQ(base::js::stringify(*r.prop("admittedRoot")),
            R"({"realpath":")" + root().string() + R"(","dev":")" + std::to_string(st.st_dev) +
                R"(","ino":")" + std::to_string(st.st_ino) + R"("})");
  EXPECT_EQ(r.prop("workspaceRoot")->to_js_string(), (tmp_.path() / "link").string());
  EXPECT_EQ(r.prop("nominalWorkspaceRoot")->to_js_string(), root().string());
  EXPECT_EQ(r.prop("role")->to_js_string(), "hand");
  std::string keys;
  for (const auto& e : r.get_if<JsObject>()->entries) {
    keys += e.key + ",";
  }
  EXPECT_EQ(keys,
            "schema,role,leaseId,secret,cloud,brainWorkerNodeId,handDeviceId,workspaceRoot,"
            "workspaceScope,provenancePolicy,capabilities,epoch,taskId,nominalWorkspaceRoot,"
            "admittedRoot,lastSeq,status,createdAt,updatedAt,");
  // Nothing is written until the adoption is persisted.
  EXPECT_FALSE(fs::exists(state()));
  ASSERT_TRUE(persist_hand_side_adoption(state(), *adoption).has_value());
  EXPECT_TRUE(load_local_lease(state(), JsValue("bhl_a"))->has_value());
}

TEST_F(HandAdoptionTest, ReadoptionKeepsOrderStampsAndRole) {
  // This device admitted the lease as Derod first.
  ASSERT_TRUE(save_brain_side_lease(state(), reader(payload_), "2026-01-01T00:00:00.000Z"));
  JsValue brain = **load_local_lease(state(), JsValue("bhl_a"));
  set(brain, "lastSeq", JsValue(5));
  ASSERT_TRUE(write_file_0600(state(), lease_path(state(), "bhl_a"), brain));
  auto adoption = prepare();
  ASSERT_TRUE(adoption.has_value()) << adoption.error().diagnostic();
  const JsValue& r = adoption->record;
  EXPECT_EQ(r.prop("role")->to_js_string(), "brain");
  EXPECT_EQ(r.prop("createdAt")->to_js_string(), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(r.prop("updatedAt")->to_js_string(), kNow);
  EXPECT_EQ(base::js::stringify(*r.prop("lastSeq")), "5");
  std::string keys;
  for (const auto& e : r.get_if<JsObject>()->entries) {
    keys += e.key + ",";
  }
  // The Derod record's keys keep their places; the Dezi's own keys are appended.
  EXPECT_EQ(keys,
            "schema,role,leaseId,secret,cloud,brainWorkerNodeId,handDeviceId,workspaceRoot,"
            "workspaceScope,provenancePolicy,capabilities,epoch,taskId,seq,status,createdAt,"
            "updatedAt,lastSeq,nominalWorkspaceRoot,admittedRoot,");

  // Another secret for the same lease is refused and the file stays as it was.
  const std::string before = base::js::stringify(**load_local_lease(state(), JsValue("bhl_a")));
  set(payload_, "secret", JsValue(std::string(40, 'z')));
  auto refused = prepare();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "[vuzed-avov-store] existing local lease does not match this exact Dezi adoption");
  EXPECT_EQ(base::js::stringify(**load_local_lease(state(), JsValue("bhl_a"))), before);
}

TEST_F(HandAdoptionTest, AdoptInAddsWorktreeOwnerModeAndAccount) {
  AdoptionWorktree worktree{root().string(), adoption_json(R"({"path":"x"})")};
  auto written = adopt_hand_side_lease_in(state(), pairing(), canonical_, kTrusted,
                                          JsValue("dev_h"), true, worktree, kNow);
  ASSERT_TRUE(written.has_value()) << written.error().diagnostic();
  EXPECT_EQ(base::js::stringify(*written->prop("worktree")), R"({"path":"x"})");
  EXPECT_EQ(base::js::stringify(*written->prop("ownerMode")), "true");
  EXPECT_EQ(written->prop("accountId")->to_js_string(), " acct ");
  EXPECT_EQ(**load_local_lease(state(), JsValue("bhl_a")), *written);
}

TEST_F(HandAdoptionTest, RefreshAuthorization) {
  make_formal(kAuthorization, kAuthorization);
  auto adopted = adopt_hand_side_lease_in(state(), pairing(), canonical_, kTrusted,
                                          JsValue("dev_h"), false, std::nullopt, kNow);
  ASSERT_TRUE(adopted.has_value()) << adopted.error().diagnostic();
  const fs::path file = lease_path(state(), "bhl_a");
  struct stat before {};
  ::stat(file.c_str(), &before);

  JsValue cloud = canonical_;
  set(cloud, "authorization", adoption_json(kAuthorizationReordered));
  auto same = refresh_authorization(state(), "bhl_a", cloud);
  ASSERT_TRUE(same.has_value()) << same.error().diagnostic();
  EXPECT_FALSE(*same);
  struct stat after {};
  ::stat(file.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // nothing written

  JsValue grown = canonical_;
  set(grown, "epoch", JsValue(3));
  auto mismatch = refresh_authorization(state(), "bhl_a", grown);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().js,
            js::JsError::error("Cloud lease identity or epoch changed; admission required",
                               std::string("lease_mismatch")));

  JsValue mixed = canonical_;
  set(mixed, "capabilities", JsValue(nullptr));
  EXPECT_EQ(refresh_authorization(state(), "bhl_a", mixed).error().js.code,
            std::optional<std::string>("authorization_invalid"));

  JsValue legacy = canonical_;
  set(legacy, "authorization", std::nullopt);
  EXPECT_EQ(refresh_authorization(state(), "bhl_a", legacy).error().js,
            js::JsError::error("binding authorization format changed or disappeared",
                               std::string("authorization_corrupt")));

  JsValue changed = canonical_;
  set(changed, "authorization",
      adoption_json(R"({"schema":"orrery.hand-authorization.v1","grants":[]})"));
  auto refreshed = refresh_authorization(state(), "bhl_a", changed);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().diagnostic();
  EXPECT_TRUE(*refreshed);
  auto reloaded = load_local_lease(state(), JsValue("bhl_a"));
  EXPECT_EQ(base::js::stringify(*(*reloaded)->prop("authorization")),
            R"({"schema":"orrery.hand-authorization.v1","grants":[]})");

  auto missing = refresh_authorization(state(), "bhl_zz", changed);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "[vuzed-avov-store] local Dezi lease is missing");
}

// One call to the fake Cloud; the answer's JSON (null when the call failed or the answer is not
// JSON).
JsValue cloud_call(const std::string& base,
                   std::string method,
                   std::string path,
                   std::optional<std::string> body = std::nullopt) {
  http_client::Request request;
  request.method = std::move(method);
  request.url = base + path;
  request.body = std::move(body);
  if (request.body) {
    request.headers.push_back({"content-type", "application/json"});
  }
  auto answer = http_client::perform(request);
  if (!answer) {
    ADD_FAILURE() << "request failed: " << path;
    return JsValue();
  }
  auto parsed = base::js::parse(answer->body);
  return parsed ? *parsed : JsValue();
}

// A lease admitted at the Cloud, saved by the Derod, carried in its pairing string and adopted
// by the Dezi against the Cloud's canonical record; revoking it at the Cloud fences the epoch and
// the next adoption is refused.
TEST_F(HandAdoptionTest, AdmittedAtTheCloudAdoptedAndRevoked) {
  orrery_testing::FakeCloud cloud;
  orrery_testing::FakeVuzedAvov scenario(cloud, "wn_b");
  const std::string base = cloud.base_url();
  JsObject request;
  request.set("handDeviceId", JsValue("dev_h"));
  request.set("workspaceRoot", JsValue(root().string()));
  request.set("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
  request.set("taskId", JsValue());
  const std::string body = base::js::stringify(JsValue(request));
  const JsValue admitted = cloud_call(base, "POST", "/api/vuzed-avov/leases", body);
  ASSERT_EQ(base::js::stringify(*admitted.prop("reused")), "false");
  const JsValue lease = *admitted.prop("lease");
  const std::string lease_id = lease.prop("id")->to_js_string();

  // The Derod's record, from the admission answer.
  JsObject fields;
  fields.set("leaseId", *lease.prop("id"));
  fields.set("secret", *admitted.prop("secret"));
  fields.set("cloud", JsValue(base));
  for (const char* key :
       {"brainWorkerNodeId", "handDeviceId", "workspaceRoot", "capabilities", "epoch", "taskId"}) {
    fields.set(key, *lease.prop(key));
  }
  const fs::path brain_state = tmp_.path() / "brain-state";
  auto saved = save_brain_side_lease(brain_state, reader(JsValue(fields)), kNow);
  ASSERT_TRUE(saved.has_value()) << saved.error().diagnostic();
  auto pairing_string = encode_pairing(*saved);
  ASSERT_TRUE(pairing_string.has_value());

  // The secret is handed out once.
  const JsValue again = cloud_call(base, "POST", "/api/vuzed-avov/leases", body);
  EXPECT_EQ(base::js::stringify(*again.prop("reused")), "true");
  EXPECT_EQ(base::js::stringify(*again.prop("secret")), "null");

  const std::string admission_path = "/api/vuzed-avov/leases/" + lease_id + "/hand-admission";
  auto adoption =
      prepare_hand_side_adoption(state(), *pairing_string, cloud_call(base, "GET", admission_path),
                                 base, JsValue("dev_h"), std::nullopt, kNow);
  ASSERT_TRUE(adoption.has_value()) << adoption.error().diagnostic();
  ASSERT_TRUE(persist_hand_side_adoption(state(), *adoption).has_value());
  EXPECT_EQ((*load_local_lease(state(), JsValue(lease_id)))->prop("secret")->to_js_string(),
            admitted.prop("secret")->to_js_string());

  const JsValue revoked =
      cloud_call(base, "POST", "/api/vuzed-avov/leases/" + lease_id + "/revoke");
  EXPECT_EQ(base::js::stringify(revoked), R"({"status":"revoked","epoch":2})");
  auto refused =
      prepare_hand_side_adoption(state(), *pairing_string, cloud_call(base, "GET", admission_path),
                                 base, JsValue("dev_h"), std::nullopt, kNow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "[vuzed-avov-store] canonical Cloud lease is revoked, not active");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::store
