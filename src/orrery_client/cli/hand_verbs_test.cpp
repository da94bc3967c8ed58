// The `hand`, `brain` and `vuzed-avov` words driven through the real program against the fake
// Cloud: the dispatcher's answers, adoption from a one-time pairing file, status and revoke, and
// the refusals that must leave every file as it was.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "http_client/client.hpp"
#include "local_gateway/satellite/brain_hand/serve/envelope.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/fake_cloud.hpp"
#include "testing/fake_cloud_lease_relay.hpp"
#include "testing/fake_cloud_pairing.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::cli {
namespace {

namespace fs = std::filesystem;
namespace store = local_gateway::satellite::brain_hand::store;
namespace envelope = local_gateway::satellite::brain_hand::serve::envelope;
using base::js::JsObject;
using base::js::JsValue;
using orrery_testing::exact;
using orrery_testing::FakeCloud;
using orrery_testing::FakeResponse;
using orrery_testing::ProgramResult;

constexpr std::string_view kNow = "2026-02-01T00:00:00.000Z";
constexpr std::string_view kUsageFirstLine = "vuzed-avov (phase 1) usage:\n";

std::string pairing_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

JsValue admit_call(const std::string& base, const std::string& method, const std::string& path,
                   std::optional<std::string> body = std::nullopt) {
  http_client::Request request;
  request.method = method;
  request.url = base + path;
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  auto answer = http_client::perform(request);
  EXPECT_TRUE(answer.has_value());
  auto parsed = base::js::parse(answer ? answer->body : "null");
  return parsed ? *parsed : JsValue();
}

class HandVerbs : public ::testing::Test {
protected:
  HandVerbs() : fake_(cloud_) {}

  // Runs the program for the Dezi (or the given home).
  ProgramResult run(std::vector<std::string> args,
                    const orrery_testing::EnvEntries& extra = {},
                    const orrery_testing::TempHome* home = nullptr) {
    orrery_testing::ProgramOptions options;
    options.args = std::move(args);
    options.env = (home != nullptr ? *home : hand_).env(extra);
    options.timeout = std::chrono::seconds(30);
    return orrery_testing::run_client(options);
  }

  // The Dezi's Worker configuration, with `patch` members replacing the bound ones.
  void write_hand_config(const JsObject& patch = {}) {
    JsObject config;
    config.set("cloud", JsValue(cloud_.base_url()));
    config.set("session", JsValue("sess_hand"));
    config.set("deviceId", JsValue("dev_h"));
    config.set("nodeId", JsValue("wn_hand"));
    for (const auto& entry : patch.entries) {
      config.set(entry.key, entry.value);
    }
    hand_.write_file("home/.orrery-worker/config.json", base::js::stringify(JsValue(config)));
  }

  fs::path hand_state() const { return hand_.home() / ".orrery"; }
  fs::path workspace() const { return hand_.path("ws"); }

  // Admits a lease at the fake Cloud as the Derod, stores the Derod's record in the Derod's
  // state and gives the lease id and the pairing string.
  std::pair<std::string, std::string> admit_lease() {
    fs::create_directories(workspace());
    JsObject body;
    body.set("handDeviceId", JsValue("dev_h"));
    body.set("workspaceRoot", JsValue(workspace().string()));
    body.set("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
    body.set("taskId", JsValue(nullptr));
    const JsValue admitted = admit_call(cloud_.base_url(), "POST", "/api/vuzed-avov/leases",
                                        base::js::stringify(JsValue(body)));
    const JsValue lease = *admitted.prop("lease");
    JsObject fields;
    fields.set("leaseId", *lease.prop("id"));
    fields.set("secret", *admitted.prop("secret"));
    fields.set("cloud", JsValue(cloud_.base_url()));
    for (const char* key : {"brainWorkerNodeId", "handDeviceId", "workspaceRoot", "capabilities",
                            "epoch", "taskId"}) {
      fields.set(key, *lease.prop(key));
    }
    auto saved = store::save_brain_side_lease(brain_.home() / ".orrery",
                                              store::reader(JsValue(fields)), kNow);
    EXPECT_TRUE(saved.has_value());
    secret_ = admitted.prop("secret")->to_js_string();
    return {lease.prop("id")->to_js_string(), *store::encode_pairing(*saved)};
  }

  // Writes the pairing string to a file with `mode`; gives its path.
  fs::path pairing_file(const std::string& pairing, mode_t mode = 0600, std::string name = "p") {
    const fs::path path = hand_.write_file("drop/" + name + ".pairing", pairing + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }

  // No output of the program shows the secret or a pairing string.
  void expect_no_secret(const ProgramResult& r) const {
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find("bhp1."), std::string::npos) << *text;
      if (!secret_.empty()) {
        EXPECT_EQ(text->find(secret_), std::string::npos) << *text;
      }
    }
  }

  FakeCloud cloud_;
  orrery_testing::FakeVuzedAvov fake_;
  orrery_testing::TempHome hand_;
  orrery_testing::TempHome brain_;
  std::string secret_;
};

TEST_F(HandVerbs, DispatcherAnswersHelpUsageAndVerbsNotOffered) {
  write_hand_config();
  struct Case {
    std::vector<std::string> args;
    orrery_testing::EnvEntries env;
    int code;
    std::string out;
    std::string err_starts;
  };
  const std::string help(
      "hand: serve | direct-connect | grant | adopt | capability; vuzed-avov: status | revoke\n");
  const std::string unsupported_connect =
      "orrery-client brain: unsupported native operation brain connect: `orrery brain connect` "
      "is not ported; nothing was done\n";
  const Case cases[] = {
      {{"hand", "--help"}, {}, 0, help, ""},
      {{"cli", "brain", "x", "--help", "yes"}, {}, 0, help, ""},
      {{"vuzed-avov", "--help"}, {{"HOME", ""}}, 0, help, ""},
      {{"hand"}, {}, 2, "", std::string(kUsageFirstLine)},
      {{"hand", "nope"}, {}, 2, "", std::string(kUsageFirstLine)},
      {{"vuzed-avov", "adopt"}, {}, 2, "", std::string(kUsageFirstLine)},
      {{"cli", "brain", "status", "x"}, {}, 2, "", std::string(kUsageFirstLine)},
      {{"hand"},
       {{"HOME", ""}},
       2,
       "",
       "orrery-client hand: unsupported native operation hand: no HOME (Node's os.homedir() "
       "would read the password database); nothing was done\n"},
      {{"cli", "brain", "connect"}, {}, 2, "", unsupported_connect},
      {{"hand", "serve", "--interval-ms", "2147483648"},
       {},
       2,
       "",
       "orrery-client hand: unsupported native operation hand serve --interval-ms 2147483648: an "
       "--interval-ms of 2147483648 overflows Node's setTimeout (TimeoutOverflowWarning); nothing "
       "was done\n"},
      // A bound device without leases: a round that answers nothing prints only its report.
      {{"hand", "serve", "--once"},
       {},
       0,
       R"({"served":0,"leases":0,"started":0,"skipped":[],"deferred":[],"inFlight":0,"capacity":8})"
       "\n",
       ""},
  };
  for (const auto& c : cases) {
    const ProgramResult r = run(c.args, c.env);
    const std::string label = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(r.exit_code, c.code) << label << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_TRUE(r.err.starts_with(c.err_starts)) << label << "\n" << r.err;
  }
  // The usage text is the whole of standard error, ending with the revoke line.
  const ProgramResult usage = run({"hand"});
  EXPECT_TRUE(usage.err.ends_with("  orrery vuzed-avov revoke --lease <bhl_\u2026>\n"));
  // Both entry forms reach the same dispatcher.
  const ProgramResult through_cli = run({"cli", "vuzed-avov", "--help"});
  EXPECT_EQ(through_cli.exit_code, 0) << through_cli.err;
  EXPECT_EQ(through_cli.out, help);
}

TEST_F(HandVerbs, AdoptStatusRevokeEndToEnd) {
  write_hand_config();
  const auto [lease_id, pairing] = admit_lease();
  const fs::path file = pairing_file(pairing);

  const ProgramResult adopted = run({"hand", "adopt", "--pairing-file", file.string()});
  ASSERT_EQ(adopted.exit_code, 0) << adopted.err;
  expect_no_secret(adopted);
  EXPECT_EQ(adopted.out,
            fmt::format("\u2713 hand-side lease {} adopted (epoch 1, read)\n"
                        "  admitted workspace root: {}\n"
                        "  the local gateway serves this lease automatically "
                        "(vuzed-avov-serve loop); or run `orrery hand serve` in the foreground\n",
                        lease_id, workspace().string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the one-time file is consumed";
  const fs::path record = hand_state() / "vuzed-avov" / (lease_id + ".json");
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The admission was asked with the configured session and the Worker node.
  const auto asked =
      cloud_.requests_to(fmt::format("/api/vuzed-avov/leases/{}/hand-admission", lease_id));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("authorization"), "Bearer sess_hand");
  EXPECT_EQ(asked[0].header("x-orrery-worker-node-id"), "wn_hand");
  EXPECT_EQ(asked[0].header("user-agent"), "node");

  const ProgramResult listed = run({"vuzed-avov", "status"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, fmt::format("{}  role=hand  local=active  lastSeq=0  caps=read  "
                                    "cloud=active epoch=1\n  workspace: {}\n",
                                    lease_id, workspace().string()));
  expect_no_secret(listed);

  // The Derod lists its own side through the same verb, without a bound device: no request.
  const std::size_t before = cloud_.requests().size();
  const ProgramResult brain_side = run({"vuzed-avov", "status"}, {}, &brain_);
  ASSERT_EQ(brain_side.exit_code, 0) << brain_side.err;
  EXPECT_EQ(brain_side.out,
            fmt::format("{}  role=brain  local=active  seq=0  caps=read  cloud=unknown (cloud "
                        "unreachable or unauthorized)\n  workspace: {}\n",
                        lease_id, workspace().string()));
  EXPECT_EQ(cloud_.requests().size(), before);

  const ProgramResult revoked = run({"vuzed-avov", "revoke", "--lease", lease_id, "bhl_other"});
  ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
  EXPECT_EQ(revoked.out,
            fmt::format("\u2713 lease {} revoked on Cloud (epoch fenced to 2); in-flight calls "
                        "are refused from now on\n",
                        lease_id));
  const ProgramResult after = run({"vuzed-avov", "status"});
  EXPECT_NE(after.out.find("local=revoked"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("cloud=revoked epoch=2"), std::string::npos) << after.out;
}

TEST_F(HandVerbs, AdoptRefusalsWriteNothingAndKeepTheFile) {
  write_hand_config();
  const auto [lease_id, pairing] = admit_lease();
  const std::string unsupported_prefix =
      "orrery-client hand: unsupported native operation hand adopt ";

  struct Case {
    std::string name;
    std::function<fs::path()> arrange;  // gives the path passed as --pairing-file
    std::vector<std::string> extra;     // words after the path
    int code;
    std::string err;                    // the whole of standard error, or its start
    bool whole = true;
  };
  const Case cases[] = {
      {"secret as third word", [&] { return pairing_file(pairing); }, {"typed-secret"}, 2,
       "\u2717 pairing secrets are not accepted on argv (shell history/process lists); use "
       "--pairing-file or --pairing-stdin\n"},
      {"mode 0644", [&] { return pairing_file(pairing, 0644); }, {}, 2,
       "\u2717 pairing file permissions are too broad; require chmod 600\n"},
      {"symbolic link",
       [&] {
         const fs::path target = pairing_file(pairing, 0600, "target");
         const fs::path link = hand_.path("drop/link.pairing");
         fs::create_symlink(target, link);
         return link;
       },
       {}, 2,
       "\u2717 pairing file must be a regular, non-symlink file no larger than 16 KiB\n"},
      {"16385 bytes", [&] { return pairing_file(std::string(16384, 'x')); }, {}, 2,
       "\u2717 pairing file must be a regular, non-symlink file no larger than 16 KiB\n"},
      {"hard-linked",
       [&] {
         const fs::path path = pairing_file(pairing);
         fs::create_hard_link(path, hand_.path("drop/second.pairing"));
         return path;
       },
       {}, 2, "\u2717 pairing file changed or became unsafe while being opened\n"},
      {"missing file", [&] { return hand_.path("drop/none.pairing"); }, {}, 2,
       "\u2717 pairing file is unavailable: ENOENT: no such file or directory, lstat '", false},
      {"both sources", [&] { return pairing_file(pairing); }, {"--pairing-stdin"}, 2,
       "usage: orrery hand adopt (--pairing-file /secure/lease.pairing | --pairing-stdin) "
       "[--workspace </abs/path/here>] [--keep-pairing-file]\n"},
      {"garbled pairing", [&] { return pairing_file("bhp1.@@@"); }, {}, 2,
       unsupported_prefix, false},
  };
  for (const auto& c : cases) {
    const fs::path path = c.arrange();
    const std::string before = fs::is_regular_file(path) ? pairing_text(path) : "";
    std::vector<std::string> args{"hand", "adopt", "--pairing-file", path.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramResult r = run(args);
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.err;
    if (c.whole) {
      EXPECT_EQ(r.err, c.err) << c.name;
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << "\n" << r.err;
    }
    EXPECT_EQ(r.out, "") << c.name;
    expect_no_secret(r);
    EXPECT_FALSE(fs::exists(hand_state() / "vuzed-avov")) << c.name << ": nothing is written";
    if (!before.empty()) {
      EXPECT_EQ(pairing_text(path), before) << c.name << ": the file stays";
    }
    fs::remove_all(hand_.path("drop"));
  }

  // Standard input is never read for the secret.
  const ProgramResult from_stdin = run({"hand", "adopt", "--pairing-stdin"});
  EXPECT_EQ(from_stdin.exit_code, 2);
  EXPECT_EQ(from_stdin.err,
            "orrery-client hand: unsupported native operation hand adopt --pairing-stdin: "
            "--pairing-stdin (reading the secret consumes stdin, and what can fail after it is an "
            "uncaught exception in the JS); nothing was done\n");
  const ProgramResult neither = run({"hand", "adopt"});
  EXPECT_EQ(neither.exit_code, 2);
  EXPECT_TRUE(neither.err.starts_with("usage: orrery hand adopt")) << neither.err;
}

TEST_F(HandVerbs, RefusedConfigurationsSendNothing) {
  const auto [lease_id, pairing] = admit_lease();
  const std::size_t before = cloud_.requests().size();
  struct Case {
    std::string name;
    JsObject patch;
    std::string err_contains;
  };
  const auto with = [](std::string_view key, JsValue value) {
    JsObject o;
    o.set(key, std::move(value));
    return o;
  };
  const Case cases[] = {
      {"Cloud with a path", with("cloud", JsValue(cloud_.base_url() + "/api")),
       "the configured Cloud is refused before the request ("},
      {"plain http off loopback", with("cloud", JsValue("http://cloud.example")),
       "the configured Cloud is refused before the request ("},
      {"CR/LF in the session", with("session", JsValue("sess\r\nx-evil: 1")),
       "the Cloud credential is not printable ASCII (undici's header handling is not "
       "reproduced)"},
      {"session ending in a space", with("session", JsValue("sess ")),
       "the Cloud credential is not printable ASCII"},
  };
  for (const auto& c : cases) {
    write_hand_config(c.patch);
    const fs::path file = pairing_file(pairing);
    const ProgramResult adopted = run({"hand", "adopt", "--pairing-file", file.string()});
    EXPECT_EQ(adopted.exit_code, 2) << c.name << "\n" << adopted.err;
    EXPECT_NE(adopted.err.find(c.err_contains), std::string::npos) << c.name << adopted.err;
    EXPECT_TRUE(fs::exists(file)) << c.name;
    EXPECT_FALSE(fs::exists(hand_state() / "vuzed-avov")) << c.name;
    const ProgramResult revoked = run({"vuzed-avov", "revoke", "--lease", lease_id});
    EXPECT_EQ(revoked.exit_code, 2) << c.name;
    EXPECT_NE(revoked.err.find(c.err_contains), std::string::npos) << c.name << revoked.err;
    expect_no_secret(adopted);
    fs::remove_all(hand_.path("drop"));
  }
  EXPECT_EQ(cloud_.requests().size(), before);

  // An unbound device is told to onboard.
  write_hand_config(with("session", JsValue("")));
  const ProgramResult unbound = run({"vuzed-avov", "revoke", "--lease", lease_id});
  EXPECT_EQ(unbound.exit_code, 2);
  EXPECT_EQ(unbound.err,
            "\u2717 this command needs a bound device \u2014 run `orrery onboard` first "
            "(config.json: cloud + session)\n");
  // A configuration that does not parse ends status as unsupported.
  hand_.write_file("home/.orrery-worker/config.json", "{nope");
  const ProgramResult broken = run({"vuzed-avov", "status"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_NE(broken.err.find("config.json holds "), std::string::npos) << broken.err;
}

TEST_F(HandVerbs, CloudAnswersThatAreNotAcceptances) {
  write_hand_config();
  struct Case {
    std::string name;
    FakeResponse answer;
    int code;
    std::string err;
  };
  FakeResponse redirect = FakeResponse::json(302, "{}");
  redirect.headers.push_back({"location", "http://127.0.0.1:1/elsewhere"});
  const Case cases[] = {
      {"302 with location", redirect, 1, "TypeError: fetch failed\n"},
      {"403 region", FakeResponse::json(403, R"({"code":"BRAIN_REGION_BLOCKED","error":"blocked here"})"),
       3, "\u2717 BRAIN_REGION_BLOCKED: blocked here\n"},
      {"404 empty body", FakeResponse::text(404, ""), 1,
       "Error: POST /api/vuzed-avov/leases/bhl_x/revoke -> HTTP 404\n"},
      {"500 with error", FakeResponse::json(500, R"({"error":"down"})"), 1, "Error: down\n"},
      {"null answer", FakeResponse::json(200, "null"), 1,
       "TypeError: Cannot read properties of null (reading 'epoch')\n"},
  };
  for (const auto& c : cases) {
    cloud_.answer(exact("POST", "/api/vuzed-avov/leases/bhl_x/revoke"), c.answer);
    const ProgramResult r = run({"vuzed-avov", "revoke", "bhl_x"});
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  // A 2xx body the value model cannot hold exactly ends the verb as unsupported.
  cloud_.answer(exact("POST", "/api/vuzed-avov/leases/bhl_x/revoke"),
                FakeResponse::json(200, R"({"epoch":"\ud800"})"));
  const ProgramResult inexact = run({"vuzed-avov", "revoke", "bhl_x"});
  EXPECT_EQ(inexact.exit_code, 2);
  EXPECT_TRUE(inexact.err.starts_with("orrery-client vuzed-avov: unsupported native operation "
                                      "vuzed-avov revoke bhl_x: the Cloud's revocation answer "
                                      "holds "))
      << inexact.err;
  // A 2xx body that is not JSON reads as an empty object.
  cloud_.answer(exact("POST", "/api/vuzed-avov/leases/bhl_x/revoke"),
                FakeResponse::text(200, "not json"));
  const ProgramResult odd = run({"vuzed-avov", "revoke", "bhl_x"});
  EXPECT_EQ(odd.exit_code, 0) << odd.err;
  EXPECT_EQ(odd.out,
            "\u2713 lease bhl_x revoked on Cloud (epoch fenced to undefined); in-flight calls are "
            "refused from now on\n");
}

TEST_F(HandVerbs, LeaseOnTheDerodThenAdoptOnTheDezi) {
  write_hand_config();
  fs::create_directories(workspace());
  JsObject brain_config;
  brain_config.set("cloud", JsValue(cloud_.base_url()));
  brain_config.set("session", JsValue("sess_brain"));
  brain_config.set("nodeId", JsValue("wn_brain"));
  brain_.write_file("home/.orrery-worker/config.json", base::js::stringify(JsValue(brain_config)));

  const std::vector<std::string> lease_words{"cli", "brain",       "lease", "--hand-device",
                                             "dev_h",       "--workspace", workspace().string(),
                                             "--capabilities", " read , ,", "--task"};
  const ProgramResult admitted = run(lease_words, {}, &brain_);
  ASSERT_EQ(admitted.exit_code, 0) << admitted.err;
  const auto requests = cloud_.requests_to("/api/vuzed-avov/leases");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            fmt::format(R"({{"handDeviceId":"dev_h","workspaceRoot":"{}","capabilities":["read"],)"
                        R"("taskId":true}})",
                        workspace().string()));
  const fs::path pairing = brain_.home() / ".orrery" / "vuzed-avov" / "bhl_fake1.pairing";
  EXPECT_EQ(admitted.out,
            fmt::format("\u2713 VidudOdede bhl_fake1 admitted (epoch 1, read) \u2192 hand device "
                        "dev_h\n  workspace (nominal): {}\n\n  ONE-TIME pairing file (0600; "
                        "contains the secret and is never printed):\n    {}\n  Transfer it "
                        "securely to the HAND machine, then run:\n    orrery hand adopt "
                        "--pairing-file /secure/path/to/<lease>.pairing\n  Dezi adoption consumes "
                        "its copy by default; delete this Derod-side pairing file after "
                        "confirming adoption.\n",
                        workspace().string(), pairing.string()));
  secret_ = "fake-secret-01-";
  expect_no_secret(admitted);
  struct stat st {};
  ASSERT_EQ(::stat(pairing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same Dezi, workspace and Task again: the secret is not reissued and nothing is written.
  const ProgramResult again = run(lease_words, {}, &brain_);
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err,
            "VidudOdede bhl_fake1 is already admitted for this Task (epoch 1); its one-time "
            "secret is not reissued. Use the existing pairing file or revoke it first.\n");

  // The owner carries the file over; the Dezi adopts and consumes it.
  const fs::path carried = hand_.write_file("drop/carried.pairing", pairing_text(pairing));
  ::chmod(carried.c_str(), 0600);
  const ProgramResult adopted = run({"hand", "adopt", "--pairing-file", carried.string()});
  ASSERT_EQ(adopted.exit_code, 0) << adopted.err;
  expect_no_secret(adopted);
  EXPECT_FALSE(fs::exists(carried));
  EXPECT_TRUE(fs::exists(hand_state() / "vuzed-avov" / "bhl_fake1.json"));

  const ProgramResult usage = run({"cli", "brain", "lease", "--workspace", "/w"}, {}, &brain_);
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err,
            "usage: orrery brain lease --hand-device <dev_\u2026> --workspace </abs/path/on/hand> "
            "[--capabilities read,write] [--workspace-scope-file <json>] [--task <id>]\n");
}

// The whole road through the program: the Derod issues the lease, the Dezi adopts the one-time
// file, serves a call the Derod signed with the lease secret and answers it signed; after revoke
// the next round serves nothing.
TEST_F(HandVerbs, LeaseAdoptServeRevokeThroughTheProgram) {
  write_hand_config();
  fs::create_directories(workspace());
  {
    std::ofstream(workspace() / "note.txt") << "hello";
  }
  JsObject brain_config;
  brain_config.set("cloud", JsValue(cloud_.base_url()));
  brain_config.set("session", JsValue("sess_brain"));
  brain_config.set("nodeId", JsValue("wn_brain"));
  brain_.write_file("home/.orrery-worker/config.json", base::js::stringify(JsValue(brain_config)));
  const std::vector<std::string> lease_words{"cli", "brain", "lease", "--hand-device", "dev_h",
                                             "--workspace", workspace().string()};
  const ProgramResult admitted = run(lease_words, {}, &brain_);
  ASSERT_EQ(admitted.exit_code, 0) << admitted.err;
  const std::string lease_id = "bhl_fake1";
  const fs::path pairing = brain_.home() / ".orrery" / "vuzed-avov" / (lease_id + ".pairing");
  struct stat st {};
  ASSERT_EQ(::stat(pairing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pairing_string = pairing_text(pairing);
  // The secret the Derod signs with is the one in its private lease record.
  auto brain_record = store::load_local_lease(brain_.home() / ".orrery", JsValue(lease_id));
  ASSERT_TRUE(brain_record.has_value() && brain_record->has_value());
  secret_ = (**brain_record).prop("secret")->to_js_string();
  ASSERT_FALSE(secret_.empty());
  expect_no_secret(admitted);

  const fs::path carried = hand_.write_file("drop/carried.pairing", pairing_string);
  ::chmod(carried.c_str(), 0600);
  const ProgramResult adopted = run({"hand", "adopt", "--pairing-file", carried.string()});
  ASSERT_EQ(adopted.exit_code, 0) << adopted.err;
  expect_no_secret(adopted);
  EXPECT_FALSE(fs::exists(carried));

  orrery_testing::FakeLeaseRelay relay(cloud_, lease_id);
  relay.set_lease(*base::js::parse(R"({"handDeviceId":"dev_h"})"));
  JsObject call;
  call.set("schema", JsValue("orrery.remote-tool-call.v1"));
  call.set("alg", JsValue("hmac-sha256"));
  call.set("callId", JsValue("call_e2e1"));
  call.set("leaseId", JsValue(lease_id));
  call.set("epoch", JsValue(1));
  call.set("seq", JsValue(1));
  call.set("tool", JsValue("read_bytes"));
  JsObject call_args;
  call_args.set("path", JsValue("note.txt"));
  call.set("args", JsValue(call_args));
  call.set("sig", JsValue(envelope::hmac_hex(secret_, envelope::signed_body(call))));
  relay.deposit(JsValue(call));

  const ProgramResult served = run({"hand", "serve", "--once"});
  ASSERT_EQ(served.exit_code, 0) << served.err;
  expect_no_secret(served);
  EXPECT_NE(served.out.find("served 1 call(s) across 1 lease(s)\n"), std::string::npos)
      << served.out << served.err;
  const auto delivered = relay.delivered();
  ASSERT_EQ(delivered.size(), 1u) << served.err;
  const JsValue& answer = delivered[0];
  EXPECT_EQ(answer.prop("callId")->to_js_string(), "call_e2e1");
  EXPECT_EQ(answer.prop("sig")->to_js_string(),
            envelope::hmac_hex(secret_, envelope::signed_body(*answer.get_if<JsObject>())));
  // The adopted lease carries the legacy capabilities only, so the runtime's file tool refuses
  // before touching the file; the refusal is answered and signed with the lease secret.
  EXPECT_EQ(answer.prop("ok")->to_js_string(), "false");
  ASSERT_NE(answer.prop("error"), nullptr);
  EXPECT_EQ(answer.prop("error")->prop("code")->to_js_string(), "permission_denied");

  const ProgramResult revoked = run({"vuzed-avov", "revoke", "--lease", lease_id});
  ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
  call.set("callId", JsValue("call_e2e2"));
  call.set("seq", JsValue(2));
  call.remove("sig");
  call.set("sig", JsValue(envelope::hmac_hex(secret_, envelope::signed_body(call))));
  relay.deposit(JsValue(call));
  const ProgramResult after = run({"hand", "serve", "--once"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  expect_no_secret(after);
  EXPECT_EQ(after.out.find("call(s) across"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find(R"("served":0,)"), std::string::npos) << after.out;
  EXPECT_EQ(relay.delivered().size(), 1u) << "nothing is answered after revoke";
}

// The foreground loop answers a deposited call, keeps a presence while it runs, and on Ctrl-C
// lets the round finish, retires the presence and ends with 130.
TEST_F(HandVerbs, ServeLoopAnswersUntilInterrupted) {
  write_hand_config();
  const auto [lease_id, pairing] = admit_lease();
  const fs::path file = pairing_file(pairing);
  ASSERT_EQ(run({"hand", "adopt", "--pairing-file", file.string()}).exit_code, 0);
  orrery_testing::FakeLeaseRelay relay(cloud_, lease_id);
  relay.set_lease(*base::js::parse(R"({"handDeviceId":"dev_h"})"));
  JsObject call;
  call.set("schema", JsValue("orrery.remote-tool-call.v1"));
  call.set("alg", JsValue("hmac-sha256"));
  call.set("callId", JsValue("call_loop1"));
  call.set("leaseId", JsValue(lease_id));
  call.set("epoch", JsValue(1));
  call.set("seq", JsValue(1));
  call.set("tool", JsValue("read_bytes"));
  call.set("args", *base::js::parse(R"({"path":"x.txt"})"));
  call.set("sig", JsValue(envelope::hmac_hex(secret_, envelope::signed_body(call))));
  relay.deposit(JsValue(call));

  const fs::path presence = hand_.path("presence");
  orrery_testing::ProgramOptions options;
  options.args = {"hand", "serve", "--interval-ms", "10"};
  options.env = hand_.env({{"ORRERY_HAND_SERVE_PRESENCE_DIR", presence.string()}});
  options.timeout = std::chrono::seconds(30);
  auto started = orrery_testing::start_client(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && relay.delivered().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(relay.delivered().size(), 1u) << started->err_so_far();
  const auto presences = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(presence, ec); !ec && it != fs::directory_iterator();
         ++it) {
      n += it->path().extension() == ".json" ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(presences(), 1u);
  ASSERT_TRUE(started->signal(SIGINT));
  const ProgramResult r = started->wait();
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "\u2713 serving adopted hand leases every 250ms \u2014 Ctrl-C to stop (the gateway loop "
      "also serves them in the background)\n"))
      << r.out;
  EXPECT_EQ(presences(), 0u) << "the presence is retired on the way out";
  expect_no_secret(r);
  EXPECT_EQ(relay.delivered()[0].prop("sig")->to_js_string(),
            envelope::hmac_hex(secret_, envelope::signed_body(
                                             *relay.delivered()[0].get_if<JsObject>())));
}

TEST_F(HandVerbs, InterruptAndTerminateEndTheRun) {
  write_hand_config();
  cloud_.stall(exact("POST", "/api/vuzed-avov/leases/bhl_x/revoke"));
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    const std::size_t seen = cloud_.requests().size();
    orrery_testing::ProgramOptions options;
    options.args = {"vuzed-avov", "revoke", "--lease", "bhl_x"};
    options.env = hand_.env();
    auto started = orrery_testing::start_client(options);
    ASSERT_TRUE(cloud_.wait_for_requests(seen + 1, std::chrono::seconds(10)));
    ASSERT_TRUE(started->signal(signal));
    const ProgramResult r = started->wait();
    EXPECT_EQ(r.exit_code, code);
  }
}

}  // namespace
}  // namespace orrery_client::cli
