#include "workspace_fs/document/window.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace workspace_fs::document {
namespace {

using nlohmann::json;

// Pushes units of the given character counts; each unit records its number and budget.
void push_all(Window& w, const std::vector<std::uint64_t>& sizes) {
  for (const std::uint64_t n : sizes) {
    w.push(n, [n](std::uint64_t at, std::uint64_t budget) {
      return json{{"at", at}, {"kept", std::min(n, budget)}};
    });
  }
}

TEST(Clip, CountsCharactersNotBytes) {
  EXPECT_EQ(clip("\xC3\xA9"
                 "ab",
                 2),
            std::make_pair(std::string_view("\xC3\xA9"
                                            "a"),
                           true));
  EXPECT_EQ(clip("\xC3\xA9"
                 "ab",
                 3),
            std::make_pair(std::string_view("\xC3\xA9"
                                            "ab"),
                           false));
  EXPECT_EQ(clip("x", 0), std::make_pair(std::string_view(""), true));
  EXPECT_EQ(clip("", 0), std::make_pair(std::string_view(""), false));
}

TEST(Window, Paging) {
  struct Case {
    std::string_view name;
    std::uint64_t start, max_units, max_chars;
    std::vector<std::uint64_t> sizes;
    json expected;  // page fields, units as their "at"
  };
  const Case cases[] = {
      {"budget: first unit clipped, second refused",
       1,
       10,
       10,
       {25, 1},
       {{"ats", {1}}, {"total", 2}, {"truncated", true}, {"next_start", 2}}},
      {"max units",
       1,
       2,
       100,
       {1, 1, 1, 1, 1},
       {{"ats", {1, 2}}, {"total", 5}, {"truncated", true}, {"next_start", 3}}},
      {"start skips",
       3,
       10,
       100,
       {1, 1, 1, 1},
       {{"ats", {3, 4}}, {"total", 4}, {"truncated", false}}},
      {"empty document",
       1,
       10,
       100,
       {},
       {{"ats", json::array()}, {"total", 0}, {"truncated", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w(c.start, c.max_units, c.max_chars);
    push_all(w, c.sizes);
    json result = json::object();
    auto r = w.finish(result, "units");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    json ats = json::array();
    for (const auto& u : result["units"]) {
      ats.push_back(u["at"]);
    }
    EXPECT_EQ(ats, c.expected["ats"]);
    EXPECT_EQ(result["start"], c.start);
    EXPECT_EQ(result["total"], c.expected["total"]);
    EXPECT_EQ(result["truncated"], c.expected["truncated"]);
    EXPECT_EQ(result.contains("next_start"), c.expected.contains("next_start"));
    if (c.expected.contains("next_start")) {
      EXPECT_EQ(result["next_start"], c.expected["next_start"]);
    }
  }
}

TEST(Window, FirstUnitChargesAtMostTheBudget) {
  Window w(1, 10, 10);
  push_all(w, {25});
  EXPECT_EQ(w.used_chars(), 10u);
  EXPECT_EQ(w.units()[0]["kept"], 10);
}

TEST(Window, StartPastTheLastUnit) {
  Window w(4, 10, 100);
  push_all(w, {1, 1, 1});
  json result = json::object();
  auto r = w.finish(result, "units");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code_text(), "part_out_of_range");
  EXPECT_EQ(r.error().message, "start 4 is past the last unit");
}

TEST(Window, CountOnly) {
  Window w(1, 1, 1, false);
  push_all(w, {5, 5, 5});
  EXPECT_EQ(w.total(), 3u);
  EXPECT_TRUE(w.units().empty());
  EXPECT_FALSE(w.truncated());
}

}  // namespace
}  // namespace workspace_fs::document
