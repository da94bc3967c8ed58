#include "orrery_client/worker_daemon/steps/steps.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/temp_home.hpp"

namespace orrery_client::worker_daemon::steps {
namespace {

namespace fs = std::filesystem;

TEST(StepFolder, MadePrivateOrRefused) {
  orrery_testing::TempHome home;
  const fs::path worker = home.path("worker");
  const fs::path steps = worker / ".native-steps";

  auto made = steps_dir(worker.string());
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, steps.string());
  EXPECT_EQ(fs::status(steps).permissions() & fs::perms::all, fs::perms(0700));

  fs::permissions(steps, fs::perms(0755));
  ASSERT_TRUE(steps_dir(worker.string()).has_value());
  EXPECT_EQ(fs::status(steps).permissions() & fs::perms::all, fs::perms(0700));

  fs::remove(steps);
  std::ofstream(steps) << "x";
  EXPECT_EQ(steps_dir(worker.string()).error(), steps.string() + " is not a directory");

  fs::remove(steps);
  fs::create_directories(home.path("target"));
  fs::permissions(home.path("target"), fs::perms(0755));
  fs::create_directory_symlink(home.path("target"), steps);
  EXPECT_EQ(steps_dir(worker.string()).error(), steps.string() + " is not a directory");
  EXPECT_EQ(fs::status(home.path("target")).permissions() & fs::perms::all, fs::perms(0755));
}

TEST(StepOutcome, MembersAreReadIndependentlyByKind) {
  const auto read = [](std::string_view text) { return outcome_of(*base::js::parse(text)); };
  const StepOutcome loose = read(
      R"({"settled":1,"found":true,"failure":3,"failureDetail":0,"lifecycle":{},"errorCode":"E"})");
  EXPECT_FALSE(loose.settled);
  EXPECT_TRUE(loose.found);
  EXPECT_FALSE(loose.failure.has_value());
  EXPECT_FALSE(loose.failure_detail.has_value());
  ASSERT_TRUE(loose.lifecycle.has_value());
  EXPECT_TRUE(loose.lifecycle->is<base::js::JsObject>());
  EXPECT_EQ(loose.error_code, "E");
  const StepOutcome empty_detail = read(R"({"settled":true,"failureDetail":""})");
  EXPECT_TRUE(empty_detail.settled);
  EXPECT_FALSE(empty_detail.failure_detail.has_value());
}

TEST(StepRun, EveryKindIsRefused) {
  EXPECT_EQ(run_step(*base::js::parse(R"({"kind":"api-pressure"})")),
            "native Worker step api-pressure is not implemented");
  EXPECT_EQ(run_step(*base::js::parse("{}")), "native Worker step  is not implemented");
}

}  // namespace
}  // namespace orrery_client::worker_daemon::steps
