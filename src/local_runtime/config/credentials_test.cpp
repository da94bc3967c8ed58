#include "local_runtime/config/credentials.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_home.hpp"

namespace local_runtime::config {
namespace {

using orrery_testing::ScopedEnv;

constexpr std::string_view kSecret = "s3cr3t-value-9f2";

struct Case {
  std::string_view name;
  std::string reference;
  std::string expected;  // the value, or the error message when `fails`
  bool fails = false;
};

class CredentialRefTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_.set("HOME", home_.home().string());
    env_.unset("ORRERY_SECRET_ROOT");
    env_.set("RB_TOKEN", std::string(kSecret));
    env_.set("RB_EMPTY", "");
    env_.unset("RB_MISSING");
    env_.set("RB_BAD_UTF8", "\xff\xfe");
  }
  std::string vudoru(std::string_view content) {
    return home_.write_file("home/Documents/docs/auth/VudoruDada.local.env", content).string();
  }
  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto got = resolve_credential_ref(c.reference);
      if (c.fails) {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().code, RuntimeErrorCode::Config);
        EXPECT_EQ(got.error().message, c.expected);
        EXPECT_EQ(got.error().message.find(kSecret), std::string::npos);
      } else {
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.expected);
      }
    }
  }

  orrery_testing::TempHome home_;
  orrery_testing::ScopedEnv env_;
};

TEST_F(CredentialRefTest, EnvAndFileForms) {
  const auto token_file = home_.write_file("token.txt", std::string(kSecret) + "\n").string();
  const auto blank_file = home_.write_file("blank.txt", " \n\t\n").string();
  const auto bad_file = home_.write_file("bad.txt", "\xff").string();
  const auto missing = home_.path("missing.txt").string();
  run({
      {"env trimmed name", "env:  RB_TOKEN ", std::string(kSecret)},
      {"env empty value", "env:RB_EMPTY", ""},
      {"env unset", "env:RB_MISSING", "credential_ref env:RB_MISSING is not set", true},
      {"env not unicode", "env:RB_BAD_UTF8", "credential_ref env:RB_BAD_UTF8 is not set", true},
      {"env empty name", "env:  ", "credential_ref env name is empty", true},
      {"file trimmed", "file: " + token_file, std::string(kSecret)},
      {"file blank", "file:" + blank_file, "credential_ref " + blank_file + " is empty", true},
      {"file missing", "file:" + missing,
       "cannot read credential_ref " + missing + ": No such file or directory (os error 2)", true},
      {"file not utf8", "file:" + bad_file,
       "cannot read credential_ref " + bad_file + ": stream did not contain valid UTF-8", true},
      {"file empty path", "file: ", "credential_ref file path is empty", true},
      {"blank before prefix", " env:RB_TOKEN",
       "credential_ref  env:RB_TOKEN is not a supported env:, file: or VudoruDada: reference",
       true},
      {"capital prefix", "ENV:RB_TOKEN",
       "credential_ref ENV:RB_TOKEN is not a supported env:, file: or VudoruDada: reference", true},
  });
}

TEST_F(CredentialRefTest, VudoruDadaLines) {
  vudoru(
      "# keys\r\n"
      "OPENAI_KEY =wrong\n"
      "export   OPENAI_KEY=\"from-export\"\n"
      "ANTHROPIC_KEY=\n"
      "ANTHROPIC_KEY='later'\r\n"
      "QUOTED=\"'a\"b'\"\n"
      "LONGER_NAME=x\n");
  run({
      {"export and quotes", "VudoruDada: OPENAI_KEY", "from-export"},
      {"empty first, later wins", "VudoruDada:ANTHROPIC_KEY", "later"},
      {"inner quotes kept", "VudoruDada:QUOTED", "a\"b"},
      {"prefix of longer name", "VudoruDada:LONGER", "credential_ref VudoruDada:LONGER is not set",
       true},
      {"empty name", "VudoruDada: ", "credential_ref VudoruDada name is empty", true},
  });
}

TEST_F(CredentialRefTest, VudoruDadaLocation) {
  vudoru("KEY=home-value\n");
  run({{"home file", "VudoruDada:KEY", "home-value"}});

  env_.set("ORRERY_SECRET_ROOT", home_.path("absent.env").string());
  run({{"secret root has no fallback", "VudoruDada:KEY",
        "credential_ref VudoruDada:KEY: VudoruDada is not readable", true}});

  env_.set("ORRERY_SECRET_ROOT", home_.write_file("root.env", "KEY=root-value\n").string());
  run({{"secret root file", "VudoruDada:KEY", "root-value"}});

  env_.unset("ORRERY_SECRET_ROOT");
  env_.unset("HOME");
  const auto token_file = home_.write_file("t.txt", "tok").string();
  run({
      {"no home", "VudoruDada:KEY", "no home folder for the VudoruDada", true},
      {"env still resolves", "env:RB_TOKEN", std::string(kSecret)},
      {"file still resolves", "file:" + token_file, "tok"},
  });
}

TEST_F(CredentialRefTest, PastedKeyIsNotEchoed) {
  const auto got = resolve_credential_ref("sk-proj-abcdefghijklmnop1234");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message.find("abcdefghijklmnop1234"), std::string::npos)
      << got.error().message;
}

}  // namespace
}  // namespace local_runtime::config
