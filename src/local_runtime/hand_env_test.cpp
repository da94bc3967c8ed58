#include "local_runtime/hand_env.hpp"

#include <gtest/gtest.h>

namespace local_runtime::hand_env {
namespace {

TEST(HandEnv, WithheldNames) {
  struct Case {
    const char* name;
    bool withheld;
  };
  const Case cases[] = {
      {"ORRERY_WORKER_SERVICE_TOKEN", true},
      {"ORRERY_GIT_TOKEN", true},
      {"ORRERY_SECRET_ROOT", true},
      {"orrery_git_token", true},
      {"Br_Db_Password", true},
      {"BR_API_KEY", true},
      {"ORRERY_HAND_TOKEN", true},
      {"ORRERY_GATEWAY_DEVICE_TOKEN", true},
      {"ORRERY_DB_PASSWORD_X", true},
      {"ORRERY_WORKER_HOME", false},
      {"ORRERY_GATEWAY_PORT", false},
      {"ORRERY_TOKENS", false},
      {"MY_TOKEN", false},
      {"ORRERY_", false},
      {"BR_", false},
      {"ORRERY_TOKENX_TOKEN", true},
      {"PATH", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withheld_name(c.name), c.withheld) << c.name;
  }
}

TEST(HandEnv, PlainCwd) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"(\\?\C:\work\x)", R"(C:\work\x)"},
      {R"(\\?\z:\work)", R"(z:\work)"},
      {R"(\\?\UNC\server\share\d)", R"(\\server\share\d)"},
      {R"(\\?\C:\work\..\x)", R"(\\?\C:\work\..\x)"},
      {R"(\\?\C:\work\.\x)", R"(\\?\C:\work\.\x)"},
      {R"(\\?\C:\work/x)", R"(\\?\C:\work/x)"},
      {R"(\\?\C:\work\x.)", R"(\\?\C:\work\x.)"},
      {R"(\\?\C:\work\x )", R"(\\?\C:\work\x )"},
      {R"(\\?\1:\work)", R"(\\?\1:\work)"},
      {"/home/u/w", "/home/u/w"},
      {"ab", "ab"},
      {R"(\\?\C:\)" + std::string(257, 'a'), R"(\\?\C:\)" + std::string(257, 'a')},
      {R"(\\?\C:\)" + std::string(256, 'a'), R"(C:\)" + std::string(256, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_cwd(c.in).native(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace local_runtime::hand_env
