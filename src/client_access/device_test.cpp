#include "client_access/device.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_random.hpp"
#include "testing/temp_home.hpp"

namespace client_access::device {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

OrreryBinding binding(std::string base_url,
                      std::string tenant,
                      std::string device_id,
                      std::string status) {
  return OrreryBinding{std::move(base_url), std::move(tenant), std::move(device_id), "name", "fp",
                       std::move(status)};
}

TEST(DeviceIdentityFile, CreatedOnceThenKept) {
  orrery_testing::TempHome temp;
  orrery_testing::FakeRandom random;
  const auto home = temp.path("a/b/home");
  auto created = DeviceIdentity::load_or_create(home, random);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->local_device_id.size(), 36u);
  EXPECT_EQ(created->local_device_id, "00010203-0405-4607-8809-0a0b0c0d0e0f");
  EXPECT_EQ(read_file(home / "device.json"),
            fmt::format("{{\n  \"local_device_id\": \"{}\",\n  \"kind\": \"local\",\n"
                        "  \"orrery_registered\": false,\n  \"orrery_bindings\": []\n}}\n",
                        created->local_device_id));
  auto again = DeviceIdentity::load_or_create(home, random);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *created);
}

TEST(DeviceIdentityFile, ReadingRules) {
  orrery_testing::TempHome temp;
  const auto path = temp.path("device.json");
  struct Case {
    std::string_view name;
    std::string text;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"only the id", R"({"local_device_id":"x"})", ""},
      {"extra keys ignored", R"({"local_device_id":"x","device_name":"n"})", ""},
      {"blank id", R"({"local_device_id":"   "})",
       fmt::format("invalid device identity {}: empty local_device_id", path.string())},
      {"missing id", R"({"kind":"local"})",
       fmt::format("invalid device identity {}: missing field `local_device_id`", path.string())},
      {"repeated key", R"({"local_device_id":"x","kind":"a","kind":"b"})",
       fmt::format("invalid device identity {}: duplicate field `kind`", path.string())},
      {"binding without fingerprint",
       R"({"local_device_id":"x","orrery_bindings":[{"base_url":"b","tenant_id":"t",
           "device_id":"d","device_name":"n","status":"s"}]})",
       fmt::format("invalid device identity {}: missing field `fingerprint` in orrery_bindings",
                   path.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp.write_file("device.json", c.text);
    auto loaded = DeviceIdentity::load(path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(loaded->kind, "local");
      EXPECT_FALSE(loaded->orrery_registered);
      EXPECT_TRUE(loaded->orrery_bindings.empty());
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), c.error);
    }
  }
  auto missing = DeviceIdentity::load(temp.path("none.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("cannot read device identity ")) << missing.error();
}

TEST(DeviceIdentityBindings, LookupUpsertAndPublicView) {
  DeviceIdentity identity;
  identity.local_device_id = "local-1";
  identity.upsert_binding(binding("https://cloud.test/", "t1", "dev_a", "registered"));
  identity.upsert_binding(binding("https://other.test", "t1", "x", "pending"));
  EXPECT_TRUE(identity.orrery_registered);

  ASSERT_TRUE(identity.binding_for("  https://cloud.test//", "t1").has_value());
  EXPECT_FALSE(identity.binding_for("https://cloud.test", "T1").has_value());

  identity.upsert_binding(binding(" https://cloud.test", "t1", "dev_b", "pending"));
  ASSERT_EQ(identity.orrery_bindings.size(), 2u);
  EXPECT_EQ(identity.orrery_bindings[0].base_url, " https://cloud.test");
  EXPECT_EQ(identity.orrery_bindings[0].device_id, "dev_b");
  EXPECT_FALSE(identity.orrery_registered);
  EXPECT_EQ(identity.public_view(),
            json::parse(R"({"kind":"local","local_device_id":"local-1","orrery_registered":false,
              "note":"local identity shared by CLI and desktop; not a Orrery server registration"})"));

  identity.upsert_binding(binding("https://third.test", "t", "nodev", "registered"));
  EXPECT_FALSE(identity.orrery_registered);
  identity.upsert_binding(binding("https://cloud.test", "t1", "dev_c", "registered"));
  EXPECT_EQ(identity.public_view()["orrery_device_id"], "dev_c");
  EXPECT_EQ(identity.public_view()["note"],
            "Orrery device id is the server-returned binding for a saved endpoint/tenant");

  orrery_testing::TempHome temp;
  identity.orrery_registered = false;  // the file keeps the stored flag as written
  ASSERT_TRUE(identity.write(temp.path("h")).has_value());
  auto reread = DeviceIdentity::load(temp.path("h/device.json"));
  ASSERT_TRUE(reread.has_value()) << reread.error();
  EXPECT_EQ(*reread, identity);
}

TEST(DeviceIdentityName, DefaultNameIsCutToEightyCharacters) {
  const std::string name = DeviceIdentity::default_device_name("suffix");
  EXPECT_TRUE(name.ends_with("-suffix")) << name;
  const std::string long_name = DeviceIdentity::default_device_name(std::string(100, 'e'));
  EXPECT_EQ(long_name.size(), 80u);
  const std::string wide = DeviceIdentity::default_device_name(std::string(200, 'x') + "é");
  EXPECT_EQ(wide.size(), 80u);
}

}  // namespace
}  // namespace client_access::device
