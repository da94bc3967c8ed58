#include "workflow_engine/validation/version.hpp"

#include <string>

#include <gtest/gtest.h>

namespace workflow_engine::validation {
namespace {

TEST(WorkflowVersion, ParseMajorDotMinor) {
  struct Case {
    std::string_view text;
    std::optional<WorkflowVersion> version;
  };
  const Case cases[] = {
      {"4.2", WorkflowVersion{4, 2}},
      {"+4.2", WorkflowVersion{4, 2}},
      {"04.2", WorkflowVersion{4, 2}},
      {"4.+2", WorkflowVersion{4, 2}},
      {"65535.0", WorkflowVersion{65535, 0}},
      {"3.17", WorkflowVersion{3, 17}},
      {"65536.0", {}},
      {"4.2.1", {}},
      {"4", {}},
      {".2", {}},
      {"4.", {}},
      {"-4.2", {}},
      {" 4.2", {}},
      {"4.2 ", {}},
      {"4.+", {}},
      {"++4.2", {}},
      {"", {}},
      {"4.99999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WorkflowVersion::parse(c.text), c.version);
  }
  EXPECT_LT((WorkflowVersion{3, 6}), (WorkflowVersion{3, 17}));
  EXPECT_LT((WorkflowVersion{3, 22}), (WorkflowVersion{4, 0}));
}

TEST(IsSupportedWorkflowVersion, NineteenExactStrings) {
  int accepted = 0;
  for (int major = 0; major <= 5; ++major) {
    for (int minor = 0; minor <= 30; ++minor) {
      accepted +=
          is_supported_workflow_version(std::to_string(major) + "." + std::to_string(minor));
    }
  }
  EXPECT_EQ(accepted, 19);
  EXPECT_FALSE(is_supported_workflow_version("3.11"));
  EXPECT_TRUE(is_supported_workflow_version("3.10"));
  EXPECT_FALSE(is_supported_workflow_version("04.2"));
  EXPECT_FALSE(is_supported_workflow_version("+4.2"));
}

TEST(CompatibilityProfile, FourNames) {
  struct Case {
    std::string_view version;
    std::string_view profile;
  };
  const Case cases[] = {{"4.2", "canonical-4.2"}, {"4.1", "4.1-compatibility"},
                        {"4.0", "legacy-4.0"},    {"3.6", "legacy-3.x"},
                        {"3.22", "legacy-3.x"},   {"", "legacy-3.x"},
                        {"04.2", "legacy-3.x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(compatibility_profile(c.version), c.profile);
  }
}

}  // namespace
}  // namespace workflow_engine::validation
