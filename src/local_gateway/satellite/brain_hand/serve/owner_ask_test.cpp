#include "local_gateway/satellite/brain_hand/serve/owner_ask.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace local_gateway::satellite::brain_hand::serve::owner_ask {
namespace {

using namespace std::chrono_literals;
using orrery_protocol::hand::Capability;
using Json = nlohmann::json;

TEST(OwnerAsk, WaitingTimeFromTheSetting) {
  struct Case {
    std::optional<std::string> raw;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 45},
      {" 30 ", 30},
      {"+30", 30},
      {"\t30\n", 30},
      {"\xC2\xA0"
       "30\xE3\x80\x80",
       30},  // Unicode white space around it
      {"-5", 45},
      {"abc", 45},
      {"", 45},
      {"+", 45},
      {"3 0", 45},
      {"0x10", 45},
      {"99999999999999999999", 45},  // beyond 64 bits
      {"18446744073709551615", 300},
      {"1000", 300},
      {"300", 300},
      {"0", 0},
      {"\xFF"
       "30",
       45},  // not valid text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeout_from(c.raw), c.want) << (c.raw ? *c.raw : "(unset)");
  }
}

TEST(OwnerAsk, MessageNamesRouteCapabilitiesToolAndTarget) {
  OwnerQuestion question{"path: src/a.txt",
                         "bhl_0123456789abcdef",
                         "replace_text",
                         {Capability::FileRead, Capability::FileWrite}};
  EXPECT_EQ(message(question),
            "An AI connected to this computer (route bhl_01234567) asks to read files, change "
            "files with replace_text.\n\npath: src/a.txt\n\nAllow it for this connection until "
            "the connection ends?");
  question.target.clear();
  question.lease_id = "short";
  question.capabilities = {Capability::Extension};
  question.tool = "mcp_call";
  EXPECT_EQ(message(question),
            "An AI connected to this computer (route short) asks to use a configured MCP/LSP "
            "server with mcp_call.\n\nAllow it for this connection until the connection ends?");
}

TEST(OwnerAsk, EveryCapabilityHasItsPhrase) {
  const std::vector<std::pair<Capability, std::string_view>> phrases = {
      {Capability::FileRead, "read files"},
      {Capability::FileWrite, "change files"},
      {Capability::ProcessExecute, "run commands"},
      {Capability::ProcessManage, "manage processes"},
      {Capability::BrowserObserve, "read a browser"},
      {Capability::BrowserOperate, "operate a browser"},
      {Capability::DesktopObserve, "see the desktop"},
      {Capability::DesktopOperate, "operate the desktop"},
      {Capability::Network, "use the network"},
      {Capability::Extension, "use a configured MCP/LSP server"},
  };
  for (const auto& [capability, text] : phrases) {
    EXPECT_EQ(phrase(capability), text);
  }
}

TEST(OwnerAsk, TargetTakesTheFirstListedMember) {
  const std::string long_path(400, 'p');
  struct Case {
    Json args;
    std::string want;
  };
  std::string cut = "path: " + std::string(294, 'p') + "\xE2\x80\xA6";
  std::string multibyte;
  for (int i = 0; i < 310; ++i) {
    multibyte += "\xC3\xA9";  // é: counted as one character each
  }
  const std::vector<Case> cases = {
      {Json::parse(R"({"path":"a","url":"b"})"), "url: b"},
      {Json::parse(R"({"command":["ls","-l"]})"), R"(command: ["ls","-l"])"},
      {Json::parse(R"({"handle_id":7,"other":1})"), "handle_id: 7"},
      {Json::parse(R"({"to":{"b":1,"a":null}})"), R"(to: {"a":null,"b":1})"},
      {Json::parse(R"({"target":"x","page_id":"p"})"), "page_id: p"},
      {Json::parse(R"({"other":"x"})"), ""},
      {Json::parse(R"(["url"])"), ""},
      {Json(nullptr), ""},
      {Json{{"path", long_path}}, cut},
      {Json{{"path", std::string(294, 'p')}}, "path: " + std::string(294, 'p')},
      {Json{{"url", multibyte}}, "url: " + multibyte.substr(0, 295 * 2) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_of(c.args), c.want) << c.args.dump();
  }
}

TEST(OwnerAsk, ApprovalsGrowPerLeaseInFirstApprovalOrder) {
  // Approvals last for the process: each run of this test uses leases of its own.
  static int run = 0;
  const std::string a = "bhl_owner_ask_a" + std::to_string(++run);
  const std::string b = "bhl_owner_ask_b" + std::to_string(run);
  EXPECT_TRUE(approved(a).empty());
  approve(a, {Capability::FileWrite, Capability::FileRead});
  approve(a, {Capability::FileRead, Capability::Network, Capability::FileWrite});
  EXPECT_EQ(approved(a), (std::vector<Capability>{Capability::FileWrite, Capability::FileRead,
                                                  Capability::Network}));
  EXPECT_TRUE(approved(b).empty());
  const ProcessApprovals port;
  EXPECT_EQ(port.approved(a).size(), 3U);
}

// A dialog that answers after a pause and records how many were on screen at once.
class SlowDialog final : public platform::OwnerDialog {
public:
  platform::DialogAnswer ask(const platform::DialogQuestion& question) override {
    const int now = ++on_screen;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    EXPECT_EQ(question.title, "Orrery Dezi: allow this operation?");
    EXPECT_EQ(question.wait_s, 9U);
    std::this_thread::sleep_for(20ms);
    --on_screen;
    ++shown;
    if (question.text == "throw") {
      throw std::runtime_error("dialog broke");
    }
    return platform::DialogAnswer::Allow;
  }
  std::atomic<int> on_screen{0};
  std::atomic<int> peak{0};
  std::atomic<int> shown{0};
};

TEST(OwnerAsk, OneDialogOnScreenAtATime) {
  SlowDialog dialog;
  std::vector<std::thread> askers;
  std::atomic<int> allowed{0};
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      if (show(dialog, "question", 9) == Answer::Allow) {
        ++allowed;
      }
    });
  }
  for (auto& t : askers) {
    t.join();
  }
  EXPECT_EQ(dialog.shown.load(), 4);
  EXPECT_EQ(allowed.load(), 4);
  EXPECT_EQ(dialog.peak.load(), 1);
  // A dialog that fails answers Unavailable and gives the permit back.
  EXPECT_EQ(show(dialog, "throw", 9), Answer::Unavailable);
  EXPECT_EQ(show(dialog, "again", 9), Answer::Allow);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::owner_ask
