#include "orrery_client/entry.hpp"

#include <gtest/gtest.h>

namespace orrery_client {
namespace {

TEST(ModeSwitch, NativeWordsChooseTheirHandlerInRowOrder) {
  struct Case {
    std::vector<std::string> words;
    std::string_view row;
  };
  const Case cases[] = {
      {{}, "verb-table"},
      {{"dag", "ls"}, "control"},
      {{"direct-sessions"}, "direct-sessions"},
      {{"gateway", "--listen", "x"}, "gateway"},
      {{"start"}, "worker-daemon"},
      {{"start", "--help"}, "verb-table"},
      {{"start", "-h"}, "verb-table"},
      {{"start", "--orrery-step=1"}, "verb-table"},
      {{"start", "--orrery-startup-snapshot-file"}, "verb-table"},
      {{"hand"}, "hand-runtime"},
      {{"hand", "keeper"}, "hand-keeper"},
      {{"hand", "grants", "x"}, "hand-grants"},
      {{"hand", "update"}, "hand-update"},
      {{"hand", "extension-policy", "--apply"}, "extension-policy"},
      {{"hand", "browser-extension", "extra"}, "browser-extension"},
      {{"hand", "serve"}, "hand-runtime"},
      {{"brain", "status"}, "hand-runtime"},
      {{"vuzed-avov"}, "hand-runtime"},
      {{"packs", "update"}, "packs"},
      {{"Hand"}, "verb-table"},
      {{"onboard"}, "verb-table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words.front());
    EXPECT_EQ(route_native_words(c.words), c.row);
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
