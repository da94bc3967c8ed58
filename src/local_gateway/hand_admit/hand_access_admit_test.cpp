#include "local_gateway/hand_admit/hand_access_admit.hpp"

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "testing/async_run.hpp"
#include "testing/scripted_families.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace local_gateway::hand_admit {
namespace {

using base::js::JsValue;
using orrery_testing::ScriptedOutsideStore;
using OwnerFail = satellite::brain_hand::serve::outside::OwnerFail;

constexpr std::string_view kDecision = "/api/local/hand-access/decision";
constexpr std::string_view kRevoke = "/api/local/hand-access/revoke";

class HandAccessAdmitTest : public ::testing::Test {
protected:
  http_server::Response ask(std::string method,
                            std::string_view path,
                            std::string body = {},
                            bool with_dir = true) {
    HandAccessAdmit admit(with_dir ? std::optional<std::filesystem::path>("/state") : std::nullopt,
                          store_);
    FamilyRequest request;
    request.method = std::move(method);
    request.path = std::string(path);
    request.body = std::move(body);
    request.now_ms = 1714557600000;
    return orrery_testing::run_awaitable(io_, admit.serve(std::move(request)));
  }

  boost::asio::io_context io_;
  std::shared_ptr<ScriptedOutsideStore> store_ = std::make_shared<ScriptedOutsideStore>();
};

std::string err(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","servedBy":"local-gateway"})";
}

TEST_F(HandAccessAdmitTest, RefusalsAnswerExactlyAndLeaveTheStoreAlone) {
  struct Case {
    std::string_view name;
    std::string method;
    std::string_view path;
    std::string body;
    bool with_dir;
    unsigned status;
    std::string answer;
  };
  const std::string unsupported =
      "this answer cannot be reproduced exactly by the native gateway: ";
  const std::vector<Case> cases = {
      {"GET decision", "GET", kDecision, "", true, 405, err("POST required")},
      {"PUT revoke", "PUT", kRevoke, "", true, 405, err("POST required")},
      {"POST list", "POST", "/api/local/hand-access", "", true, 405, err("GET required")},
      {"other path", "GET", "/api/local/hand-access/other", "", true, 404, err("not found")},
      {"4097 bytes", "POST", kDecision, std::string(4097, ' '), true, 413, err("body too large")},
      {"bad JSON", "POST", kDecision, "{", true, 400, err("invalid JSON body")},
      {"empty body has no decision", "POST", kDecision, "", true, 400,
       err("decision must be allow or deny")},
      {"decision in other case", "POST", kDecision, R"({"requestId":"r1","decision":"Deny"})", true,
       400, err("decision must be allow or deny")},
      {"null decision body", "POST", kDecision, "null", true, 400,
       R"j({"error":"Cannot read properties of null (reading 'requestId')","code":null,"servedBy":"local-gateway"})j"},
      {"null revoke body", "POST", kRevoke, " null ", true, 400,
       R"j({"error":"Cannot read properties of null (reading 'grantId')","code":null,"servedBy":"local-gateway"})j"},
      {"lone surrogate", "POST", kDecision, R"({"requestId":"\ud800","decision":"deny"})", true,
       502, err(unsupported + "a JSON value this gateway cannot represent exactly")},
      {"no state directory, list", "GET", "/api/local/hand-access", "", false, 502,
       err(unsupported +
           "no Orrery local state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)")},
      {"no state directory, bad JSON first", "POST", kRevoke, "[", false, 400,
       err("invalid JSON body")},
      {"no state directory, decision", "POST", kDecision, R"({"decision":"deny"})", false, 502,
       err(unsupported +
           "no Orrery local state directory (ORRERY_LOCAL_SHARE_STATE_DIR or a home directory)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = ask(c.method, c.path, c.body, c.with_dir);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  EXPECT_TRUE(store_->calls().empty());
}

TEST_F(HandAccessAdmitTest, DecisionsReachTheStoreAsTheBodySays) {
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string body;
    std::string call;
    std::string answer;
  };
  const std::string padded = R"({"requestId":"r1","decision":"deny","pad":")";
  const std::vector<Case> cases = {
      {"deny", kDecision, R"({"requestId":"r1","decision":"deny"})", "deny r1 by local-panel",
       R"({"ok":true,"decision":"deny","requestId":"r1","servedBy":"local-gateway"})"},
      {"exactly 4096 bytes", kDecision, padded + std::string(4096 - padded.size() - 2, 'x') + "\"}",
       "deny r1 by local-panel",
       R"({"ok":true,"decision":"deny","requestId":"r1","servedBy":"local-gateway"})"},
      {"numeric id", kDecision, R"({"requestId":42,"decision":"deny"})", "deny 42 by local-panel",
       R"({"ok":true,"decision":"deny","requestId":"42","servedBy":"local-gateway"})"},
      {"allow, no ttl", kDecision, R"({"requestId":"r1","decision":"allow","ttlMinutes":0})",
       "approve r1 read prefix=false ttl=- by local-panel",
       R"({"ok":true,"decision":"allow","grant":"grant-1","servedBy":"local-gateway"})"},
      {"allow, 1.5 minutes, write", kDecision,
       R"({"requestId":"r1","decision":"allow","ttlMinutes":1.5,"write":true,"prefix":true})",
       "approve r1 write prefix=true ttl=90000 by local-panel",
       R"({"ok":true,"decision":"allow","grant":"grant-1","servedBy":"local-gateway"})"},
      {"allow, ttl text, write text", kDecision,
       R"({"requestId":"r1","decision":"allow","ttlMinutes":"30","write":"true"})",
       "approve r1 read prefix=false ttl=1800000 by local-panel",
       R"({"ok":true,"decision":"allow","grant":"grant-1","servedBy":"local-gateway"})"},
      {"allow, negative and NaN ttl", kDecision,
       R"({"requestId":"r1","decision":"allow","ttlMinutes":"abc"})",
       "approve r1 read prefix=false ttl=- by local-panel",
       R"({"ok":true,"decision":"allow","grant":"grant-1","servedBy":"local-gateway"})"},
      {"revoke, empty body", kRevoke, "  ", "revoke  by local-panel",
       R"({"ok":true,"revoked":"","servedBy":"local-gateway"})"},
      {"revoke", kRevoke, R"({"grantId":"g7"})", "revoke g7 by local-panel",
       R"({"ok":true,"revoked":"g7","servedBy":"local-gateway"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = store_->calls().size();
    const auto answer = ask("POST", c.path, c.body);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, c.answer);
    const auto calls = store_->calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), c.call);
  }
}

TEST_F(HandAccessAdmitTest, StoreOutcomesAndFailures) {
  store_->denied = false;
  EXPECT_EQ(ask("POST", kDecision, R"({"decision":"deny"})").body,
            err("no pending request with that id (no answer is a denial)"));
  store_->approved = std::optional<JsValue>();
  EXPECT_EQ(ask("POST", kDecision, R"({"decision":"allow"})").status, 404u);
  store_->revoked = false;
  EXPECT_EQ(ask("POST", kRevoke, "{}").body, err("no live grant with that id"));

  struct Case {
    std::string_view name;
    OwnerFail fail;
    unsigned status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"host command",
       {OwnerFail::Invalid{std::string(kHostCommandNotGrantable)}},
       400,
       R"({"error":"a host command cannot be granted; re-pair the Dezi for a scoped lease with a sandboxed executor","code":"HAND_EXEC_NOT_GRANTABLE","servedBy":"local-gateway"})"},
      {"invalid",
       {OwnerFail::Invalid{"path outside"}},
       400,
       R"({"error":"path outside","code":"hand_access_invalid","servedBy":"local-gateway"})"},
      {"not a directory",
       {OwnerFail::Node{"hand_access_invalid"}},
       400,
       R"({"error":"Dezi access directory must be a real directory","code":"hand_access_invalid","servedBy":"local-gateway"})"},
      {"node error",
       {OwnerFail::Node{"EACCES"}},
       502,
       err("this answer cannot be reproduced exactly by the native gateway: a Node fs error "
           "(EACCES) on the hand-access store")},
      {"type error",
       {OwnerFail::Node{""}},
       502,
       err("this answer cannot be reproduced exactly by the native gateway: a TypeError from a "
           "hand-edited hand-access store")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->revoked = std::unexpected(c.fail);
    const auto answer = ask("POST", kRevoke, R"({"grantId":"g"})");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
  }
  // The list never answers 400: a store failure is the unsupported refusal.
  store_->requests = std::unexpected(OwnerFail{OwnerFail::Invalid{"bad record"}});
  const auto answer = ask("GET", "/api/local/hand-access");
  EXPECT_EQ(answer.status, 502u);
  EXPECT_EQ(answer.body,
            err("this answer cannot be reproduced exactly by the native gateway: bad record"));
}

TEST_F(HandAccessAdmitTest, ListAnswersRequestsThenGrants) {
  store_->requests = base::js::JsArray{JsValue("q1")};
  store_->grants = base::js::JsArray{JsValue("g1"), JsValue("g2")};
  const auto answer = ask("GET", "/api/local/hand-access");
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body,
            R"({"ok":true,"requests":["q1"],"grants":["g1","g2"],"servedBy":"local-gateway"})");
}

}  // namespace
}  // namespace local_gateway::hand_admit
