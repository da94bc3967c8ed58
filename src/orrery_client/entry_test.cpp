#include "orrery_client/entry.hpp"

#include <gtest/gtest.h>

namespace orrery_client {
namespace {

TEST(ModeSwitch, NativeWordsChooseTheirHandlerInRowOrder) {
  struct Case {
    std::vector<std::string> words;
    NativeRoute route;
  };
  const Case cases[] = {
      {{}, NativeRoute::VerbTable},
      {{"dag", "ls"}, NativeRoute::Control},
      {{"direct-sessions"}, NativeRoute::DirectSessions},
      {{"gateway", "--listen", "x"}, NativeRoute::Gateway},
      {{"start"}, NativeRoute::WorkerDaemon},
      {{"start", "--help"}, NativeRoute::VerbTable},
      {{"start", "-h"}, NativeRoute::VerbTable},
      {{"start", "--orrery-step=1"}, NativeRoute::VerbTable},
      {{"start", "--orrery-startup-snapshot-file"}, NativeRoute::VerbTable},
      {{"hand"}, NativeRoute::HandRuntime},
      {{"hand", "keeper"}, NativeRoute::HandKeeper},
      {{"hand", "grants", "x"}, NativeRoute::HandGrants},
      {{"hand", "update"}, NativeRoute::HandUpdate},
      {{"hand", "extension-policy", "--apply"}, NativeRoute::ExtensionPolicy},
      {{"hand", "browser-extension", "extra"}, NativeRoute::BrowserExtension},
      {{"hand", "serve"}, NativeRoute::HandRuntime},
      {{"brain", "status"}, NativeRoute::HandRuntime},
      {{"vuzed-avov"}, NativeRoute::HandRuntime},
      {{"packs", "update"}, NativeRoute::Packs},
      {{"Hand"}, NativeRoute::VerbTable},
      {{"onboard"}, NativeRoute::VerbTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words.front());
    EXPECT_EQ(route_native_words(c.words), c.route);
  }
}

TEST(ModeSwitch, BrowserOriginAndControlName) {
  EXPECT_TRUE(is_browser_native_host("chrome-extension://abcdef/"));
  EXPECT_TRUE(is_browser_native_host("chrome-extension://"));
  EXPECT_FALSE(is_browser_native_host("chrome-extension:/"));
  EXPECT_FALSE(is_browser_native_host("serve"));

  EXPECT_EQ(executable_stem("/usr/local/bin/devazuziv"), "devazuziv");
  EXPECT_EQ(executable_stem("devazuziv.exe"), "devazuziv");
  EXPECT_EQ(executable_stem("/x/DevazuZiv"), "DevazuZiv");
  EXPECT_EQ(executable_stem("/x/a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orrery_client
