#include "orrery_client/http/router.hpp"

#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace orrery_client::http {
namespace {

std::string sample_path(std::string pattern) {
  if (const auto brace = pattern.find('{'); brace != std::string::npos) {
    pattern.replace(brace, pattern.find('}') - brace + 1, "x%2Fy");
  }
  return pattern;
}

TEST(MainRoutes, EveryRouteIsRegisteredOnce) {
  std::multiset<std::pair<std::string, std::string>> got;
  for (const Route& route : main_routes()) {
    got.emplace(route.method, route.pattern);
  }
  const std::multiset<std::pair<std::string, std::string>> expected = {
      {"GET", "/v1/health"},
      {"GET", "/v1/status"},
      {"GET", "/v1/config"},
      {"PUT", "/v1/config"},
      {"GET", "/v1/lsp/setup"},
      {"GET", "/v1/resources"},
      {"GET", "/v1/runs"},
      {"GET", "/v1/runs/{id}"},
      {"POST", "/v1/pause"},
      {"POST", "/v1/resume"},
      {"POST", "/v1/fs/list"},
      {"POST", "/v1/fs/read"},
      {"POST", "/v1/fs/write"},
      {"GET", "/v1/commands"},
      {"POST", "/v1/commands"},
      {"GET", "/v1/commands/{id}"},
      {"POST", "/v1/commands/{id}/wait"},
      {"POST", "/v1/commands/{id}/cancel"},
      {"POST", "/v1/stop"},
  };
  EXPECT_EQ(got, expected);
}

// The subsystems add their routes one after another; the answer to a path must not depend on
// that order, so a path may match only routes of one pattern.
TEST(MainRoutes, NoPathMatchesTwoPatterns) {
  const auto routes = main_routes();
  for (const Route& route : routes) {
    const std::string path = sample_path(route.pattern);
    SCOPED_TRACE(path);
    for (const Route& other : routes) {
      std::string id;
      EXPECT_EQ(match_route(other.pattern, path, id), other.pattern == route.pattern)
          << other.pattern;
    }
  }
}

TEST(MatchRoute, TakesOneDecodedSegment) {
  struct Case {
    std::string_view name;
    std::string_view pattern;
    std::string_view path;
    bool matches;
    std::string_view id;
  };
  const Case cases[] = {
      {"literal", "/v1/runs", "/v1/runs", true, ""},
      {"decoded id", "/v1/commands/{id}/wait", "/v1/commands/a%2Fb/wait", true, "a/b"},
      {"id stops at a slash", "/v1/commands/{id}", "/v1/commands/a/wait", false, ""},
      {"empty id", "/v1/runs/{id}", "/v1/runs/", false, ""},
      {"bad escape", "/v1/runs/{id}", "/v1/runs/%zz", false, ""},
      {"prefix only", "/v1/runs", "/v1/runs/x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    EXPECT_EQ(match_route(c.pattern, c.path, id), c.matches);
    if (c.matches) {
      EXPECT_EQ(id, c.id);
    }
  }
}

}  // namespace
}  // namespace orrery_client::http
