#include "local_gateway/platform/owner_dialog.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace local_gateway::platform {
namespace {

using namespace std::chrono_literals;

// A dialog program that writes its arguments (NUL-terminated) to $FAKE_LOG, chatters on both
// output streams, then sleeps for $FAKE_SLEEP seconds or exits with $FAKE_EXIT.
constexpr std::string_view kFakeProgram = R"(#!/bin/sh
for a in "$@"; do printf '%s\0' "$a"; done > "$FAKE_LOG"
echo "some output"
echo "some warning" >&2
if [ -n "$FAKE_SLEEP" ]; then exec /bin/sleep "$FAKE_SLEEP"; fi
exit "${FAKE_EXIT:-0}"
)";

class OwnerDialogTest : public ::testing::Test {
protected:
  void install(std::string_view name) {
    const std::string rel = "bin/" + std::string(name);
    dir_.write(rel, kFakeProgram);
    ::chmod((dir_.path() / rel).c_str(), 0755);
  }
  std::map<std::string, std::string> env(std::string exit_code,
                                         std::string display = ":0",
                                         std::string sleep = "") const {
    std::map<std::string, std::string> e = {
        {"PATH", (dir_.path() / "bin").string()},
        {"FAKE_LOG", log_path().string()},
        {"FAKE_EXIT", std::move(exit_code)},
    };
    if (!display.empty()) {
      e["DISPLAY"] = std::move(display);
    }
    if (!sleep.empty()) {
      e["FAKE_SLEEP"] = std::move(sleep);
    }
    return e;
  }
  std::filesystem::path log_path() const { return dir_.path() / "argv.log"; }
  // The arguments the fake was given; empty when it did not run.
  std::vector<std::string> argv() const {
    const std::string raw = dir_.read("argv.log");
    std::vector<std::string> words;
    std::string word;
    for (const char c : raw) {
      if (c == '\0') {
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    return words;
  }

  orrery_testing::TempDir dir_;
};

// Text a shell would act on, kept as one argument word.
const std::string kTricky = "Allow \"$(touch pwned)\" `id`; rm -rf ~\n\n<b>not markup</b> & done";

TEST_F(OwnerDialogTest, ZenityExitStatusesAreAnswers) {
  install("zenity");
  const std::vector<std::pair<std::string, DialogAnswer>> cases = {
      {"0", DialogAnswer::Allow},       {"1", DialogAnswer::Deny},
      {"5", DialogAnswer::NoAnswer},    {"255", DialogAnswer::Unavailable},
      {"2", DialogAnswer::Unavailable},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code);
    auto dialog = linux_owner_dialog(env(code));
    EXPECT_EQ(dialog->ask(DialogQuestion{"The title", kTricky, 7}), want);
  }
  EXPECT_EQ(argv(),
            (std::vector<std::string>{"--question", "--no-markup", "--timeout=7",
                                      "--title=The title", "--text=" + kTricky, "--ok-label=Allow",
                                      "--cancel-label=Deny", "--default-cancel"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
}

TEST_F(OwnerDialogTest, KdialogWhenZenityIsMissing) {
  install("kdialog");
  const std::vector<std::pair<std::string, DialogAnswer>> cases = {
      {"0", DialogAnswer::Allow},
      {"1", DialogAnswer::Deny},
      {"2", DialogAnswer::Unavailable},
  };
  for (const auto& [code, want] : cases) {
    SCOPED_TRACE(code);
    auto dialog = linux_owner_dialog(env(code));
    EXPECT_EQ(dialog->ask(DialogQuestion{"T", kTricky, 7}), want);
  }
  EXPECT_EQ(argv(), (std::vector<std::string>{"--title", "T", "--yes-label", "Allow", "--no-label",
                                              "Deny", "--yesno", kTricky}));
}

TEST_F(OwnerDialogTest, KdialogIsEndedAtTheWaitingTime) {
  install("kdialog");
  auto dialog = linux_owner_dialog(env("0", ":0", "30"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dialog->ask(DialogQuestion{"T", "text", 1}), DialogAnswer::NoAnswer);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
}

TEST_F(OwnerDialogTest, HungZenityIsKilledAfterItsTimeoutAndGrace) {
  // zenity ends itself at its timeout; one that does not must not hold the dialog for ever.
  install("zenity");
  auto dialog = linux_owner_dialog(env("0", ":0", "60"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dialog->ask(DialogQuestion{"T", "text", 1}), DialogAnswer::NoAnswer);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s + kDialogGrace - 100ms);
  EXPECT_LT(took, 1s + kDialogGrace + 5s);
}

TEST_F(OwnerDialogTest, ZenityPreferredAndDisplayRequired) {
  install("zenity");
  install("kdialog");
  // WAYLAND_DISPLAY alone is a display too.
  auto wayland = env("0", "");
  wayland["WAYLAND_DISPLAY"] = "wayland-0";
  EXPECT_EQ(linux_owner_dialog(wayland)->ask(DialogQuestion{"T", "x", 3}), DialogAnswer::Allow);
  ASSERT_FALSE(argv().empty());
  EXPECT_EQ(argv().front(), "--question");  // zenity, not kdialog
  std::filesystem::remove(log_path());
  EXPECT_EQ(linux_owner_dialog(env("0", ""))->ask(DialogQuestion{"T", "x", 3}),
            DialogAnswer::Unavailable);
  EXPECT_TRUE(argv().empty());  // nothing was started without a display
  // A waiting time of 0 shows nothing.
  EXPECT_EQ(linux_owner_dialog(env("0"))->ask(DialogQuestion{"T", "x", 0}),
            DialogAnswer::Unavailable);
  EXPECT_TRUE(argv().empty());
}

TEST_F(OwnerDialogTest, NoDialogProgramIsUnavailable) {
  std::filesystem::create_directories(dir_.path() / "bin");
  EXPECT_EQ(linux_owner_dialog(env("0"))->ask(DialogQuestion{"T", "x", 3}),
            DialogAnswer::Unavailable);
}

}  // namespace
}  // namespace local_gateway::platform
