#include "ai_provider_adapters/io/platform.hpp"

#include <gtest/gtest.h>

namespace ai_provider_adapters::io::platform {
namespace {

TEST(PrependPathDir, KeepsPresentDirectoriesAndPutsOthersInFront) {
  struct Case {
    std::string_view name;
    std::string_view path;
    std::string_view dir;
    std::string_view want;
  };
  const Case cases[] = {
      {"already an element", "/a:/b", "/b", "/a:/b"},
      {"new directory", "/a:/b", "/c", "/c:/a:/b"},
      {"trailing slash differs", "/a:/b", "/b/", "/b/:/a:/b"},
      {"empty directory", "/a:/b", "", "/a:/b"},
      {"empty path", "", "/c", "/c:"},
      {"empty element matches nothing but empty", "/a::/b", "/a", "/a::/b"},
      {"prefix of an element is not an element", "/usr/bin", "/usr", "/usr:/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prepend_path_dir(c.path, c.dir), c.want);
  }
}

}  // namespace
}  // namespace ai_provider_adapters::io::platform
