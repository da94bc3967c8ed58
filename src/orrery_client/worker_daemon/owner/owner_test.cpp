#include "orrery_client/worker_daemon/owner/owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/run_program.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::owner {
namespace {

namespace fs = std::filesystem;

TEST(OwnerPasswd, TheFirstFullLineOfTheUidGivesNameAndHome) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "short:x:501:20:six fields:/home/short\n"
      "ann:x: 502 :20::/home/ann:/bin/sh\n"
      "blank:x:503:20:::/bin/sh\n";
  EXPECT_FALSE(passwd_entry(passwd, 501).has_value());
  const auto ann = passwd_entry(passwd, 502);
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->first, "ann");
  EXPECT_EQ(ann->second, "/home/ann");
  const auto blank = passwd_entry(passwd, 503);
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(blank->second.has_value());
}

TEST(OwnerEnvironment, AdoptedEnvironmentNamesTheOwner) {
  orrery_cli::Env env;
  env.set_var("HOME", "/root");
  env.set_var("USER", "root");
  const Owner named{"ann", "/home/ann", 502, 20};
  const orrery_cli::Env adopted = adopted_env(env, named, "/srv/worker");
  EXPECT_EQ(adopted.var("ORRERY_WORKER_HOME"), "/srv/worker");
  EXPECT_EQ(adopted.home, "/home/ann");
  EXPECT_EQ(adopted.var("USER"), "ann");
  EXPECT_EQ(adopted.var("LOGNAME"), "ann");
  EXPECT_EQ(adopted.uid, 502u);
  const orrery_cli::Env by_number =
      adopted_env(env, Owner{std::nullopt, std::nullopt, 501, 20}, "/srv/worker");
  EXPECT_EQ(by_number.home, "/root");
  EXPECT_EQ(by_number.var("USER"), "root");
}

TEST(OwnerErrno, SymbolicNameForTheKnownErrors) {
  EXPECT_EQ(errno_message(EPERM), "EPERM, Operation not permitted");
  EXPECT_EQ(errno_message(ENOENT), "No such file or directory (os error 2)");
}

TEST(OwnerAdoption, ChoosesTheOwnerOnlyForRootAndANonRootHome) {
  orrery_testing::TempHome home;
  const fs::path worker = home.path("worker");
  fs::create_directories(worker);
  if (::geteuid() != 0) {
    EXPECT_FALSE(owner_to_adopt(worker.string()).has_value());
    GTEST_SKIP() << "adoption needs root";
  }
  EXPECT_FALSE(owner_to_adopt(worker.string()).has_value());  // owned by root
  ASSERT_EQ(::chown(worker.c_str(), 65534, 65534), 0);
  const auto owner = owner_to_adopt(worker.string());
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->uid, 65534u);
  const fs::path passwd = home.write_file("passwd", "root:x:0:0:root:/root:/bin/sh\n");
  const auto unnamed = owner_to_adopt(worker.string(), passwd.string());
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_FALSE(unnamed->name.has_value());
}

}  // namespace
}  // namespace orrery_client::worker_daemon::owner
