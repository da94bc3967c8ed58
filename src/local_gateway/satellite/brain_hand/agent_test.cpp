#include "local_gateway/satellite/brain_hand/agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/date.hpp"
#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/routes.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_random.hpp"
#include "testing/temp_dir.hpp"
#include "testing/js_value.hpp"

namespace local_gateway::satellite::brain_hand::agent {
namespace {

namespace fs = std::filesystem;
using base::js::JsArray;
using base::js::JsObject;
using base::js::JsValue;
using js::JsError;
using js::PairFail;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// ---- support operations ----

TEST(PairingAgentSupport, SetupIdsAreTrimmedAndBadOnesQuotedAsGiven) {
  auto ok = assert_setup_id("  bhs_Ab-9_ ");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "bhs_Ab-9_");
  for (std::string_view bad :
       {std::string_view("bhs_"), std::string_view(" bhs_a.b"), std::string_view("bhs_x\0", 6)}) {
    auto refused = assert_setup_id(bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code, "setup_id_invalid");
    EXPECT_EQ(refused.error().message,
              fmt::format(
                  "[vuzed-avov-pairing-agent] \"{}\" is not a pairing setup id (bhs_\u2026)", bad));
  }
  EXPECT_TRUE(assert_setup_id("bhs_" + std::string(160, 'a')).has_value());
  EXPECT_FALSE(assert_setup_id("bhs_" + std::string(161, 'a')).has_value());
}

TEST(PairingAgentSupport, PropertyReadsFollowJavaScript) {
  auto of_null = read(JsValue(), "id");
  ASSERT_FALSE(of_null.has_value());
  EXPECT_EQ(of_null.error(), JsError::type_error("Cannot read properties of null (reading 'id')"));
  auto of_undefined = read(std::nullopt, "id");
  ASSERT_FALSE(of_undefined.has_value());
  EXPECT_EQ(of_undefined.error().message, "Cannot read properties of undefined (reading 'id')");
  auto of_text = read(JsValue("abc"), "length");
  ASSERT_TRUE(of_text.has_value());
  EXPECT_FALSE(of_text->has_value());

  EXPECT_EQ(Agent::status_of(orrery_testing::js_value(R"({"status":null})")), "null");
  EXPECT_EQ(Agent::status_of(orrery_testing::js_value(R"({"status":3})")), "3");
  EXPECT_EQ(Agent::status_of(orrery_testing::js_value(R"({})")), "undefined");
  EXPECT_EQ(Agent::status_of(orrery_testing::js_value(R"(["status"])")), "undefined");

  EXPECT_EQ(setup_of(orrery_testing::js_value(R"({"setup":"","id":1})")), orrery_testing::js_value(R"({"setup":"","id":1})"));
  EXPECT_EQ(setup_of(orrery_testing::js_value(R"({"setup":{},"id":1})")), orrery_testing::js_value("{}"));
  EXPECT_EQ(stringify_or_null(std::nullopt), "null");
}

TEST(PairingAgentSupport, RetryRuleLogRecordAndSortedCopy) {
  EXPECT_FALSE(is_retryable_pairing_failure(JsError::error("x", "http_500")));
  EXPECT_TRUE(is_retryable_pairing_failure(JsError::error("x", "pairing_not_ready")));
  EXPECT_FALSE(is_retryable_pairing_failure(JsError::error("x", "reconciliation_required")));
  EXPECT_TRUE(is_retryable_pairing_failure(JsError{"TypeError", "fetch failed", std::string()}));
  EXPECT_FALSE(is_retryable_pairing_failure(
      JsError{"TimeoutError", "The operation was aborted due to timeout", std::string("23")}));
  EXPECT_FALSE(is_retryable_pairing_failure(JsError::error("plain")));

  EXPECT_EQ(log_record({{"pairing", JsValue("bhp1.secretstuff")},
                        {"setupId", JsValue("bhs_x")},
                        {"note", std::nullopt},
                        {"nested", orrery_testing::js_value(R"(["bhp1.kept"])")}}),
            R"({"pairing":"[redacted]","setupId":"bhs_x","nested":["bhp1.kept"]})");

  auto sorted = sorted_copy(orrery_testing::js_value(R"(["b",10,"a",9])"));
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(JsValue(JsArray(*sorted)), orrery_testing::js_value(R"([10,9,"a","b"])"));
  auto refused = sorted_copy(orrery_testing::js_value(R"({"0":"read"})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PairFail::unsupported_case(std::string(kNotArrayCapabilities)));

  auto from_thrown = from_seal(js::SealError::thrown("boom"));
  EXPECT_EQ(from_thrown, PairFail::of(JsError::error("boom")));
  EXPECT_EQ(from_seal(js::SealError::unsupported_case("no system randomness")),
            PairFail::unsupported_case("no system randomness"));
}

// ---- private files ----

class PairingAgentFiles : public ::testing::Test {
protected:
  fs::path store() const { return dir.path() / "state" / "vuzed-avov"; }
  fs::path file(std::string_view name) const { return store() / name; }
  void put(std::string_view name, std::string_view content, mode_t mode) {
    fs::create_directories(store());
    const fs::path path = file(name);
    dir.write(fs::relative(path, dir.path()).string(), content);
    ::chmod(path.c_str(), mode);
  }
  orrery_testing::TempDir dir;
};

TEST_F(PairingAgentFiles, ReaderRefusesWhatIsNotPrivateAndBounded) {
  put("open.json", R"({"a":1})", 0640);
  auto broad = read_json_0600(file("open.json"));
  ASSERT_FALSE(broad.has_value());
  EXPECT_EQ(broad.error().js.code, "state_unsafe");
  EXPECT_EQ(broad.error().js.message,
            "[vuzed-avov-pairing-agent] private file permissions are too broad");
  ::chmod(file("open.json").c_str(), 0400);
  auto owner_only = read_json_0600(file("open.json"));
  ASSERT_TRUE(owner_only.has_value());
  EXPECT_EQ(**owner_only, orrery_testing::js_value(R"({"a":1})"));

  // 65536 bytes are read, one more is refused.
  const std::string padded = "\"" + std::string(65534, 'x') + "\"";
  put("edge.json", padded, 0600);
  EXPECT_TRUE(read_json_0600(file("edge.json")).has_value());
  put("over.json", padded + " ", 0600);
  auto over = read_json_0600(file("over.json"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().js.message,
            "[vuzed-avov-pairing-agent] private file must be a bounded regular file");

  // A link to a valid private file is still refused as unopenable.
  fs::create_symlink(file("edge.json"), file("link.json"));
  auto link = read_json_0600(file("link.json"));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().js.code, "state_unreadable");
  EXPECT_TRUE(link.error().js.message.starts_with(
      "[vuzed-avov-pairing-agent] private file could not be opened safely: ELOOP"))
      << link.error().js.message;

  fs::create_directory(file("dir.json"));
  auto directory = read_json_0600(file("dir.json"));
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().js.code, "state_unsafe");
}

TEST_F(PairingAgentFiles, ReaderGivesDocumentsNullAndSyntaxErrors) {
  EXPECT_FALSE(read_json_0600(file("missing.json")).value().has_value());
  put("null.json", "null", 0600);
  EXPECT_FALSE(read_json_0600(file("null.json")).value().has_value());
  put("zero.json", "0", 0600);
  EXPECT_EQ(read_json_0600(file("zero.json")).value(), JsValue(0));
  put("empty.json", "[]", 0600);
  EXPECT_EQ(read_json_0600(file("empty.json")).value(), JsValue(JsArray{}));
  put("bad.json", "{", 0600);
  auto bad = read_json_0600(file("bad.json"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().js.name, "SyntaxError");
  EXPECT_FALSE(bad.error().js.code.has_value());
  put("lone.json", R"("\ud800")", 0600);
  auto lone = read_json_0600(file("lone.json"));
  ASSERT_FALSE(lone.has_value());
  EXPECT_EQ(lone.error().kind, PairFail::Kind::Unsupported);
}

TEST_F(PairingAgentFiles, WriterTightensDirectoriesAndWritesPrettyPrivateJson) {
  const fs::path state = dir.path() / "state";
  fs::create_directories(state);
  ::chmod(state.c_str(), 0755);
  ASSERT_TRUE(write_file_0600(state, file("doc.json"), orrery_testing::js_value(R"({"b":[1],"a":"x"})")).has_value());
  EXPECT_EQ(mode_of(state), 0700U);
  EXPECT_EQ(mode_of(store()), 0700U);
  EXPECT_EQ(mode_of(file("doc.json")), 0600U);
  EXPECT_EQ(dir.read("state/vuzed-avov/doc.json"), "{\n  \"b\": [\n    1\n  ],\n  \"a\": \"x\"\n}");
  // No sibling is left beside the target.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1U);

  // A store directory that is a link is refused.
  const fs::path other = dir.path() / "other";
  fs::create_directories(other / "real");
  ::chmod(other.c_str(), 0700);
  fs::create_directory_symlink(other / "real", other / "vuzed-avov");
  auto refused = write_file_0600(other, other / "vuzed-avov" / "x.json", JsValue(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().js.code, "state_dir_unsafe");
  EXPECT_EQ(refused.error().js.message,
            "[vuzed-avov-pairing-agent] VidudOdede store directory must be a real non-symlink "
            "directory");
}

// ---- Cloud calls ----

class PairingAgentCloud : public ::testing::Test {
protected:
  PairingAgentCloud()
      : random_(std::make_shared<orrery_testing::FakeRandom>()),
        agent_(
            random_,
            [this] { return now_; },
            std::nullopt,
            [this](std::string_view line) { log_.emplace_back(line); }) {
    cfg_.cloud = cloud_.base_url();
    cfg_.session = "sess-1";
  }

  std::expected<JsValue, PairFail> call(std::string method,
                                        std::string path,
                                        std::optional<JsValue> body = std::nullopt,
                                        bool device = false) {
    return orrery_testing::run_awaitable(
        io_, agent_.call(cfg_, std::move(method), std::move(path), std::move(body), device));
  }

  boost::asio::io_context io_;
  orrery_testing::FakeCloud cloud_;
  std::shared_ptr<orrery_testing::FakeRandom> random_;
  std::string now_ = "2027-01-15T08:00:00.000Z";
  std::vector<std::string> log_;
  Agent agent_;
  PairCfg cfg_;
  orrery_testing::TempDir dir_;
};

TEST_F(PairingAgentCloud, SendsFetchHeadersInOrderAndTheNodeIdOnlyWhenWellFormed) {
  cloud_.answer(orrery_testing::exact("POST", "/x"), orrery_testing::FakeResponse::json(200, "{}"));
  struct Case {
    std::optional<std::string> node;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"local", {}}, {"wn_", {}}, {"wn_ab-c", {}}, {" wn_x\n", "wn_x"}, {"WN_Ab9", "WN_Ab9"}};
  for (const Case& c : cases) {
    cfg_.node_id = c.node;
    cfg_.device_id = "dev_1";
    ASSERT_TRUE(call("POST", "/x", orrery_testing::js_value(R"({"a":1})")).has_value());
    const auto request = cloud_.requests().back();
    EXPECT_EQ(request.has_header("x-orrery-worker-node-id"), c.sent.has_value()) << *c.node;
    if (c.sent) {
      EXPECT_EQ(request.header("x-orrery-worker-node-id"), *c.sent);
    }
  }
  const auto request = cloud_.requests().back();
  EXPECT_EQ(request.body, R"({"a":1})");
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = [&] {
      std::string s = name;
      for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    }();
    if (lower != "host" && lower != "content-length") {
      names.push_back(lower);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "connection", "authorization", "x-orrery-hand-authorization-schema",
                       "content-type", "x-orrery-worker-node-id", "x-orrery-device-id", "accept",
                       "accept-language", "sec-fetch-mode", "user-agent", "accept-encoding"}));
  EXPECT_EQ(request.header("authorization"), "Bearer sess-1");
}

TEST_F(PairingAgentCloud, CredentialsAndRefusalsBeforeAnythingIsSent) {
  cloud_.answer(orrery_testing::exact("GET", "/x"), orrery_testing::FakeResponse::json(200, "{}"));
  cfg_.session = "  spaced ";
  ASSERT_TRUE(call("GET", "/x").has_value());
  EXPECT_EQ(cloud_.requests().back().header("authorization"), "Bearer   spaced");

  cfg_.session = "line\nbreak";
  const auto before = cloud_.requests().size();
  auto refused = call("GET", "/x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), PairFail::unsupported_case(std::string(kBadHeaderValue)));

  cfg_.session.reset();
  auto missing = call("GET", "/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().js.code, "cloud_credential_missing");
  auto no_session = call("GET", "/x", std::nullopt, true);
  ASSERT_FALSE(no_session.has_value());
  EXPECT_EQ(no_session.error().js.code, "orrery_session_unavailable");
  cfg_.worker_service_token = "  wst  ";
  ASSERT_TRUE(call("GET", "/x", std::nullopt, true).has_value());
  EXPECT_EQ(cloud_.requests().back().header("authorization"), "Bearer wst");
  EXPECT_EQ(cloud_.requests().size(), before + 1);

  cfg_.cloud = "http://cloud.example.com";
  auto off_loopback = call("GET", "/x");
  ASSERT_FALSE(off_loopback.has_value());
  EXPECT_EQ(off_loopback.error().js.message,
            "[vuzed-avov-store] configured cloud URL must use HTTPS (plain HTTP is allowed only on "
            "loopback)");
}

TEST_F(PairingAgentCloud, AnswersBecomeValuesOrWordedFailures) {
  using orrery_testing::FakeResponse;
  struct Case {
    std::string method;
    FakeResponse response;
    std::string name;
    std::string message;
    std::optional<std::string> code;
  };
  const std::string p = "/api/vuzed-avov/pairings/bhs_a1";
  const std::string pre = "[vuzed-avov-pairing-agent] ";
  const Case cases[] = {
      {"POST", FakeResponse::text(204, ""), "Error",
       pre + "POST " + p + " returned an unreadable response", "reconciliation_required"},
      {"GET", FakeResponse::text(200, "not json"), "Error",
       pre + "GET " + p + " returned an unreadable response", "pairing_response_unreadable"},
      {"POST", FakeResponse::json(409, R"({"error":"busy","code":"pairing_not_ready"})"), "Error",
       pre + "POST " + p + " refused: busy", "pairing_not_ready"},
      {"POST", FakeResponse::json(409, R"({"error":""})"), "Error",
       pre + "POST " + p + " refused: HTTP 409", "http_409"},
      {"GET", FakeResponse::text(500, "<html>"), "Error", pre + "GET " + p + " refused: HTTP 500",
       "http_500"},
      {"GET", FakeResponse{302, {{"Location", "/elsewhere"}}, ""}, "TypeError", "fetch failed", {}},
  };
  for (const Case& c : cases) {
    cloud_.answer(orrery_testing::exact(c.method, p), c.response);
    auto failed = call(c.method, p);
    ASSERT_FALSE(failed.has_value()) << c.message;
    EXPECT_EQ(failed.error(), PairFail::of(JsError{c.name, c.message, c.code}));
  }
  cloud_.answer(orrery_testing::exact("GET", p),
                FakeResponse::gzip_json(200, R"({"ok":true})", " GZip "));
  EXPECT_EQ(call("GET", p).value(), orrery_testing::js_value(R"({"ok":true})"));
  cloud_.answer(orrery_testing::exact("GET", p), FakeResponse::bom_json(200, R"([1])"));
  EXPECT_EQ(call("GET", p).value(), orrery_testing::js_value("[1]"));
}

TEST_F(PairingAgentCloud, SetupFetchMatchesIdAndStatus) {
  const std::string p = routes::pairing("bhs_a1");
  cloud_.answer(
      orrery_testing::exact("GET", p),
      orrery_testing::FakeResponse::json(200, R"({"setup":{"id":"bhs_a1","status":"ready"}})"));
  auto setup = orrery_testing::run_awaitable(io_, agent_.fetch_setup(cfg_, " bhs_a1 "));
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(*setup, orrery_testing::js_value(R"({"id":"bhs_a1","status":"ready"})"));
  cloud_.answer(orrery_testing::exact("GET", p),
                orrery_testing::FakeResponse::json(200, R"({"id":"bhs_a1","status":""})"));
  setup = orrery_testing::run_awaitable(io_, agent_.fetch_setup(cfg_, "bhs_a1"));
  ASSERT_FALSE(setup.has_value());
  EXPECT_EQ(setup.error().js.message,
            "[vuzed-avov-pairing-agent] GET pairing bhs_a1 returned no matching setup state");
  EXPECT_EQ(setup.error().js.code, "pairing_response_unreadable");
}

TEST_F(PairingAgentCloud, FailureReportTruncatesCodeAndDiscardsTheKeyOnlyWhenAccepted) {
  const fs::path state = dir_.path() / "state";
  ASSERT_TRUE(agent_.prepare_hand_pairing(state, "bhs_a1").has_value());
  const std::string p = routes::pairing_fail("bhs_a1");
  cloud_.answer(orrery_testing::exact("POST", p), orrery_testing::FakeResponse::json(503, "{}"));
  auto report = orrery_testing::run_awaitable(
      io_,
      agent_.report_pairing_failure(cfg_, state, "bhs_a1", std::string(200, 'c'), JsValue("d")));
  ASSERT_TRUE(report.has_value());
  EXPECT_FALSE(report->reported);
  EXPECT_EQ(report->code_or_reason, "http_503");
  EXPECT_EQ(log_.back(),
            "[gateway] vuzed-avov pair: could not report failure for bhs_a1: http_503");
  EXPECT_TRUE(load_hand_pairing(state, "bhs_a1").value().has_value());
  const auto sent = orrery_testing::js_value(cloud_.requests_to(p).back().body);
  EXPECT_EQ(sent, orrery_testing::js_value(fmt::format(R"({{"code":"{}","detail":"d"}})", std::string(120, 'c'))));

  cloud_.answer(orrery_testing::exact("POST", p), orrery_testing::FakeResponse::json(200, "{}"));
  report = orrery_testing::run_awaitable(
      io_, agent_.report_pairing_failure(cfg_, state, "bhs_a1", "", std::nullopt));
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->reported);
  EXPECT_EQ(report->code_or_reason, "device_reported_failure");
  EXPECT_FALSE(load_hand_pairing(state, "bhs_a1").value().has_value());
}

// ---- Dezi pairing key file ----

TEST_F(PairingAgentCloud, KeyFileIsPreparedUnderTheTrimmedIdAndSweptAfterADay) {
  const fs::path state = dir_.path() / "state";
  auto prepared = agent_.prepare_hand_pairing(state, " bhs_k1 ");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->first.size(), 43U);
  EXPECT_EQ(prepared->second.size(), 43U);
  auto key = load_hand_pairing(state, "bhs_k1");
  ASSERT_TRUE(key.has_value() && key->has_value());
  const JsValue& doc = **key;
  EXPECT_EQ(doc.prop("schema")->to_js_string(), "orrery.vuzed-avov-pairing-agent.v1");
  EXPECT_EQ(doc.prop("setupId")->to_js_string(), " bhs_k1 ");
  EXPECT_EQ(doc.prop("publicKeyB64u")->to_js_string(), prepared->first);
  EXPECT_EQ(doc.prop("privateKeyB64u")->to_js_string().size(), 64U);
  EXPECT_EQ(mode_of(state / "vuzed-avov" / "bhs_k1.hand-key.json"), 0600U);

  // Exactly a day old is kept; a millisecond older goes with the next preparation.
  now_ = "2027-01-16T08:00:00.000Z";
  EXPECT_EQ(sweep_stale_hand_pairing_keys(state, now_), 0U);
  now_ = "2027-01-16T08:00:00.001Z";
  ASSERT_TRUE(agent_.prepare_hand_pairing(state, "bhs_k2").has_value());
  EXPECT_EQ(log_.back(),
            "[gateway] vuzed-avov pair: removed 1 Dezi pairing key(s) of pairings that never "
            "completed");
  EXPECT_FALSE(load_hand_pairing(state, "bhs_k1").value().has_value());

  // Unreadable, undated and misnamed files are never swept.
  dir_.write("state/vuzed-avov/bhs_open.hand-key.json", R"({"createdAt":"2020-01-01T00:00:00Z"})");
  ::chmod((state / "vuzed-avov" / "bhs_open.hand-key.json").c_str(), 0644);
  dir_.write("state/vuzed-avov/bhs_nodate.hand-key.json", R"({"createdAt":"yesterday"})");
  dir_.write("state/vuzed-avov/bhs_.hand-key.json", R"({"createdAt":"2020-01-01T00:00:00Z"})");
  for (auto name : {"bhs_nodate.hand-key.json", "bhs_.hand-key.json"}) {
    ::chmod((state / "vuzed-avov" / name).c_str(), 0600);
  }
  EXPECT_EQ(sweep_stale_hand_pairing_keys(state, "2030-01-01T00:00:00Z"), 1U);  // bhs_k2 only
  EXPECT_TRUE(fs::exists(state / "vuzed-avov" / "bhs_open.hand-key.json"));
  EXPECT_TRUE(fs::exists(state / "vuzed-avov" / "bhs_nodate.hand-key.json"));
  EXPECT_TRUE(fs::exists(state / "vuzed-avov" / "bhs_.hand-key.json"));

  // A failed draw writes nothing.
  random_->set_failing(true);
  auto failed = agent_.prepare_hand_pairing(state, "bhs_k3");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, PairFail::Kind::Unsupported);
  EXPECT_FALSE(fs::exists(state / "vuzed-avov" / "bhs_k3.hand-key.json"));
}

TEST(PairingAgentRealRoot, ResolvesTheDeepestExistingAncestor) {
  orrery_testing::TempDir dir;
  fs::create_directories(dir.path() / "real" / "sub");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string real = (dir.path() / "real").string();
  EXPECT_EQ(real_workspace_root(JsValue((dir.path() / "link" / "sub").string())), real + "/sub");
  EXPECT_EQ(real_workspace_root(JsValue(" " + (dir.path() / "link" / "not" / "yet").string())),
            real + "/not/yet");
  EXPECT_EQ(real_workspace_root(JsValue("/")), "/");
  EXPECT_EQ(real_workspace_root(JsValue("relative/path")), std::nullopt);
  EXPECT_EQ(real_workspace_root(JsValue("")), std::nullopt);
  EXPECT_EQ(real_workspace_root(JsValue(5)), std::nullopt);

  dir.write("pending/vuzed-avov-pair-pending.json", "{}");
  clear_pairing_pending(dir.path() / "pending");
  clear_pairing_pending(dir.path() / "absent");
  EXPECT_FALSE(fs::exists(dir.path() / "pending" / "vuzed-avov-pair-pending.json"));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST(PairingAgentLive, DeviceCredentialFallsBackToTheWorkerServiceToken) {
  ::setenv("ORRERY_WORKER_SERVICE_TOKEN", "  env-token ", 1);
  auto agent = Agent::live({});
  ::unsetenv("ORRERY_WORKER_SERVICE_TOKEN");
  PairCfg cfg;
  cfg.session = "   ";
  EXPECT_EQ(agent->resolve_device_credential(cfg).value(), "env-token");
  cfg.worker_service_token = "wst";
  EXPECT_EQ(agent->resolve_device_credential(cfg).value(), "wst");
  EXPECT_TRUE(base::js::iso_z_shaped(agent->now()));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingAgentCloud, OriginThatKeepsFailingGetsAFreshConnection) {
  cloud_.close_without_answer(orrery_testing::exact("GET", "/down"));
  for (int i = 0; i < 3; ++i) {
    auto failed = call("GET", "/down");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), PairFail::of(JsError::fetch_failed()));
  }
  cloud_.answer(orrery_testing::exact("GET", "/up"), orrery_testing::FakeResponse::json(200, "{}"));
  ASSERT_TRUE(call("GET", "/up").has_value());
  EXPECT_EQ(cloud_.requests().back().header("connection"), "close");
  ASSERT_TRUE(call("GET", "/up").has_value());
  EXPECT_EQ(cloud_.requests().back().header("connection"), "keep-alive");
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent

namespace local_gateway::satellite::brain_hand::agent {
namespace {

TEST_F(PairingAgentCloud, StalledCallTimesOutAsNodeDoesAndIsNotRetryable) {
  cloud_.stall(orrery_testing::exact("GET", "/slow"));
  agent_.set_call_timeout_for_test(std::chrono::milliseconds(200));
  auto timed_out = call("GET", "/slow");
  ASSERT_FALSE(timed_out.has_value());
  const JsError expected{"TimeoutError", "The operation was aborted due to timeout",
                         std::string("23")};
  EXPECT_EQ(timed_out.error(), PairFail::of(expected));
  EXPECT_FALSE(is_retryable_pairing_failure(timed_out.error().js));
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::agent
