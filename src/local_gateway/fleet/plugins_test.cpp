#include "local_gateway/fleet/plugins.hpp"

#include <gtest/gtest.h>

namespace local_gateway::fleet::plugins {
namespace {

TEST(PluginEnabled, TrimsAndLowerCasesThenMatchesExactly) {
  struct Case {
    std::string_view name;
    bool enabled;
  };
  const Case cases[] = {
      {"codex", true},   {" Codex ", true},  {"CLAUDE-PERSONAL-CLI", true},
      {"zhipuai", true}, {"null", false},    {"codex-nightly", false},
      {"", false},       {"open ai", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plugin_enabled(c.name), c.enabled);
  }
}

}  // namespace
}  // namespace local_gateway::fleet::plugins
