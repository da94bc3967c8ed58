#include "local_runtime/resource_catalog.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_runtime/resource_manifest.hpp"
#include "testing/temp_dir.hpp"

namespace local_runtime::resource_catalog {
namespace {

TEST(ResourceCatalog, FrontMatter) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> title;
    std::optional<std::string> summary;
  };
  const Case cases[] = {
      {"plain", "---\nname: a\ndescription: \"b c\"\n---\nname: late\n", "a", "b c"},
      {"crlf and first wins", " --- \r\nname: 'x'\r\nname: y\r\n---\r\n", "x", std::nullopt},
      {"block markers ignored", "---\ndescription: >-\nname:\n", std::nullopt, std::nullopt},
      {"no opening line", "name: a\n---\n", std::nullopt, std::nullopt},
      {"unclosed runs to end", "---\ndescription: d\n", std::nullopt, "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = front_matter(c.text);
    EXPECT_EQ(got.name, c.title);
    EXPECT_EQ(got.description, c.summary);
  }
}

TEST(ResourceCatalog, SkillPublication) {
  orrery_testing::TempDir dir;
  dir.write("ok/SKILL.md", "---\nname: Title\n---\nbody");
  dir.write("big/SKILL.md", std::string(262145, 'a'));
  dir.write("bad/SKILL.md", "\xff");
  const auto ok = skill_publication(dir.path() / "ok");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ((*ok)["name"], "ok");
  EXPECT_EQ((*ok)["title"], "Title");
  EXPECT_FALSE(ok->contains("summary"));
  EXPECT_EQ((*ok)["file"], (dir.path() / "ok/SKILL.md").string());
  EXPECT_EQ(skill_publication(dir.path() / "ok/SKILL.md")->at("name"), "ok");

  const auto big = (dir.path() / "big/SKILL.md").string();
  EXPECT_EQ(skill_publication(dir.path() / "big").error(),
            (CatalogRefusal{"SKILL_FILE_TOO_LARGE",
                            big + " is 262145 bytes; a Skill is at most 262144"}));
  EXPECT_EQ(skill_publication(dir.path() / "bad").error().code, "SKILL_FILE_UNREADABLE");
  EXPECT_EQ(skill_publication(dir.path() / "none").error(),
            (CatalogRefusal{"SKILL_FILE_NOT_FOUND",
                            "no SKILL.md at " + (dir.path() / "none/SKILL.md").string()}));
  dir.write("sorted/b/x", "");
  dir.write("sorted/a/x", "");
  dir.write("sorted/file", "");
  EXPECT_EQ(sorted_dirs(dir.path() / "sorted"),
            (std::vector<std::filesystem::path>{dir.path() / "sorted/a", dir.path() / "sorted/b"}));
  EXPECT_TRUE(sorted_dirs(dir.path() / "none").empty());
}

TEST(ResourceManifest, FindsExecutableOnSearchPath) {
  orrery_testing::TempDir dir;
  dir.write("a/tool", "");
  dir.write("b/tool", "#!/bin/sh\n");
  std::filesystem::permissions(dir.path() / "b/tool", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const std::string search =
      "rel:" + (dir.path() / "a").string() + ":" + (dir.path() / "b").string();
  EXPECT_EQ(resource_manifest::find("tool", search), dir.path() / "b/tool");
  EXPECT_EQ(resource_manifest::find("missing", search), std::nullopt);
}

}  // namespace
}  // namespace local_runtime::resource_catalog
