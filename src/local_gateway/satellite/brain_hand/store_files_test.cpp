#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::store {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kCloud = "https://cloud.example";

JsValue lease_fields(std::string_view id, std::string_view root = "/w") {
  JsObject o;
  o.set("leaseId", JsValue(id));
  o.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
  o.set("cloud", JsValue(kCloud));
  o.set("brainWorkerNodeId", JsValue("wn_b"));
  o.set("handDeviceId", JsValue("dev_h"));
  o.set("workspaceRoot", JsValue(root));
  o.set("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
  o.set("epoch", JsValue(1));
  return JsValue(std::move(o));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view text, unsigned mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

class LeaseStoreFiles : public ::testing::Test {
protected:
  fs::path state() const { return tmp_.path() / "state"; }
  fs::path store() const { return store_dir(state()); }

  JsValue save(std::string_view id, std::string_view now = "2026-01-01T00:00:00.000Z") {
    auto saved = save_brain_side_lease(state(), reader(lease_fields(id)), now);
    EXPECT_TRUE(saved.has_value()) << saved.error().diagnostic();
    return saved ? *saved : JsValue();
  }

  std::string refusal_text(const js::PairFail& f) const { return f.text(); }

  orrery_testing::TempDir tmp_;
};

TEST_F(LeaseStoreFiles, NoStateDirectoryMeansNoRecordsAndNothingCreated) {
  auto loaded = load_local_lease(state(), JsValue("bhl_a"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());
  auto listed = list_local_leases(state(), std::nullopt);
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(LeaseStoreFiles, BroadStateDirectoryIsRefusedByReadersAndTightenedByWriters) {
  fs::create_directories(state());
  ::chmod(state().c_str(), 0755);
  auto loaded = load_local_lease(state(), JsValue("bhl_a"));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(),
            "[vuzed-avov-store] Orrery state directory permissions are too broad; require mode "
            "0700");
  EXPECT_EQ(mode_of(state()), 0755u);
  const JsValue saved = save("bhl_a");
  EXPECT_EQ(mode_of(state()), 0700u);
  EXPECT_EQ(mode_of(store()), 0700u);
  EXPECT_EQ(mode_of(lease_path(state(), "bhl_a")), 0600u);
  auto again = load_local_lease(state(), JsValue(" bhl_a "));
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(**again, saved);
  // The stored form: JSON indented by two spaces, no final newline, keys in record order.
  EXPECT_EQ(slurp(lease_path(state(), "bhl_a")), base::js::stringify_pretty(saved, 2));
  EXPECT_EQ(base::js::stringify(*saved.prop("role")), "\"brain\"");
}

TEST_F(LeaseStoreFiles, GuardedLoadRefusals) {
  const JsValue saved = save("bhl_a");
  const std::string good = base::js::stringify_pretty(saved, 2);
  const fs::path a = lease_path(state(), "bhl_a");
  const fs::path b = lease_path(state(), "bhl_b");
  const std::string b_text = b.string();
  const auto padded = [&](std::size_t size) {
    std::string s = good;
    s.append(size - s.size(), ' ');
    return s;
  };
  struct Case {
    std::string_view name;
    std::function<void()> arrange;
    std::string want;  // empty: loads
  };
  const std::string prefix(kStorePrefix);
  const Case cases[] = {
      {"symbolic link to a valid record", [&] { fs::create_symlink(a, b); },
       prefix + b_text + " must be a small regular non-symlink file"},
      {"mode 0640", [&] { put(b, good, 0640); },
       prefix + b_text + " permissions are too broad; require mode 0600"},
      {"mode 0400 (id mismatch proves it was read)", [&] { put(b, good, 0400); },
       prefix + b_text + " leaseId does not match its filename"},
      {"262144 bytes are read", [&] { put(a, padded(262144)); }, ""},
      {"262145 bytes are refused", [&] { put(b, padded(262145)); },
       prefix + b_text + " must be a small regular non-symlink file"},
      {"not JSON", [&] { put(b, "{"); },
       prefix + b_text + " is not valid JSON \u2014 refusing to guess"},
      {"other schema", [&] { put(b, R"({"schema":"x"})"); },
       prefix + b_text + " carries schema \"x\", expected orrery.vuzed-avov-lease-local.v1"},
      {"no schema", [&] { put(b, "{}"); },
       prefix + b_text +
           " carries schema \"undefined\", expected orrery.vuzed-avov-lease-local.v1"},
      {"no role",
       [&] {
         JsValue v = saved;
         v.get_if<JsObject>()->remove("role");
         v.get_if<JsObject>()->set("leaseId", JsValue("bhl_b"));
         put(b, base::js::stringify(v));
       },
       prefix + b_text + " has an invalid role"},
      {"record fails normalisation",
       [&] {
         JsValue v = saved;
         v.get_if<JsObject>()->set("leaseId", JsValue("bhl_b"));
         v.get_if<JsObject>()->set("epoch", JsValue(0));
         put(b, base::js::stringify(v));
       },
       prefix + "epoch must be a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(b);
    c.arrange();
    auto got = load_local_lease(state(), JsValue(c.want.empty() ? "bhl_a" : "bhl_b"));
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().diagnostic();
      EXPECT_TRUE(got->has_value());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.want);
    }
  }
  auto bad_id = load_local_lease(state(), JsValue("../x"));
  ASSERT_FALSE(bad_id.has_value());
  EXPECT_EQ(bad_id.error().text(), prefix + "\"../x\" is not a VidudOdede id (bhl_\u2026)");
}

TEST_F(LeaseStoreFiles, ARewrittenFileIsReadAgainNotServedFromTheCache) {
  save("bhl_a", "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(load_local_lease(state(), JsValue("bhl_a")).has_value());
  JsValue changed = **load_local_lease(state(), JsValue("bhl_a"));
  changed.get_if<JsObject>()->set("seq", JsValue(7));
  ASSERT_TRUE(write_file_0600(state(), lease_path(state(), "bhl_a"), changed).has_value());
  auto again = load_local_lease(state(), JsValue("bhl_a"));
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ(base::js::stringify(*(*again)->prop("seq")), "7");
}

TEST_F(LeaseStoreFiles, ListingOrderFiltersAndLeftovers) {
  save("bhl_late", "2026-01-02T00:00:00.000Z");
  save("bhl_early", "2026-01-01T00:00:00.000Z");
  // A Derod record of a lease this device also adopted serves as Dezi too.
  JsValue both = **load_local_lease(state(), JsValue("bhl_late"));
  both.get_if<JsObject>()->set("admittedRoot", base::js::parse(R"({"realpath":"/w"})").value());
  both.get_if<JsObject>()->set("lastSeq", JsValue(0));
  ASSERT_TRUE(write_file_0600(state(), lease_path(state(), "bhl_late"), both).has_value());
  // Leftovers of killed writers and other files of the folder are not listed.
  put(store() / "bhl_early.json.tmp-1-00000000-0000-4000-8000-000000000000", "{");
  put(store() / "bhl_early.pairing", "bhp1.x\n");
  put(store() / "notes.json", "{");
  const auto ids = [](const std::vector<JsValue>& records) {
    std::string out;
    for (const auto& r : records) {
      out += r.prop("leaseId")->to_js_string() + ",";
    }
    return out;
  };
  auto all = list_local_leases(state(), std::nullopt);
  ASSERT_TRUE(all.has_value()) << all.error().diagnostic();
  EXPECT_EQ(ids(*all), "bhl_early,bhl_late,");
  EXPECT_EQ(ids(*list_local_leases(state(), "hand")), "bhl_late,");
  EXPECT_EQ(ids(*list_local_leases(state(), "brain")), "bhl_early,bhl_late,");

  save("bhl_short", "2026-01-03T00:00:00Z");
  auto mixed = list_local_leases(state(), std::nullopt);
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error(),
            js::PairFail::unsupported_case(
                "VidudOdede records with createdAt stamps of mixed shapes (the JS sorts them "
                "with localeCompare)"));
  // A single record lists whatever its stamp.
  EXPECT_EQ(ids(*list_local_leases(state(), "hand")), "bhl_late,");

  JsValue roleless = **load_local_lease(state(), JsValue("bhl_short"));
  roleless.get_if<JsObject>()->remove("role");
  put(lease_path(state(), "bhl_short"), base::js::stringify(roleless));
  auto broken = list_local_leases(state(), "hand");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(
      broken.error().text(),
      "[vuzed-avov-store] " + lease_path(state(), "bhl_short").string() + " has an invalid role");
}

TEST_F(LeaseStoreFiles, IsoShapes) {
  EXPECT_EQ(iso_shape("2026-01-01T00:00:00.000Z"), 24u);
  EXPECT_EQ(iso_shape("2026-01-01T00:00:00Z"), 20u);
  EXPECT_EQ(iso_shape("2026-01-01T00:00:00.00Z"), std::nullopt);
  EXPECT_EQ(iso_shape("2026-01-01 00:00:00Z"), std::nullopt);
  EXPECT_EQ(iso_shape("undefined"), std::nullopt);
}

TEST_F(LeaseStoreFiles, PairingFileHoldsTheTrimmedTextAndOneLineFeed) {
  auto path = write_pairing_file(state(), "  bhp1.abc \n", JsValue("bhl_a"));
  ASSERT_TRUE(path.has_value()) << path.error().diagnostic();
  EXPECT_EQ(*path, store() / "bhl_a.pairing");
  EXPECT_EQ(slurp(*path), "bhp1.abc\n");
  EXPECT_EQ(mode_of(*path), 0600u);
  auto refused = write_pairing_file(state(), "bhp1.abc", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "[vuzed-avov-store] \"undefined\" is not a VidudOdede id (bhl_\u2026)");
}

TEST_F(LeaseStoreFiles, WriteFailuresReadAsNode) {
  const fs::path target = store() / "missing" / "bhl_a.json";
  auto failed = write_file_0600(state(), target, JsValue(1));
  ASSERT_FALSE(failed.has_value());
  const std::string& message = failed.error().text();
  EXPECT_TRUE(message.starts_with("ENOENT: no such file or directory, open '" + target.string() +
                                  ".tmp-" + std::to_string(::getpid()) + "-"))
      << message;
  EXPECT_EQ(failed.error().js.code, std::optional<std::string>("ENOENT"));
  fs::create_directories(state());
  put(tmp_.path() / "file", "x");
  auto mkdir_failed = ensure_private_store_dir(tmp_.path() / "file" / "state");
  ASSERT_FALSE(mkdir_failed.has_value());
  EXPECT_EQ(mkdir_failed.error().text(),
            "ENOTDIR: not a directory, mkdir '" + (tmp_.path() / "file" / "state").string() + "'");
}

TEST_F(LeaseStoreFiles, WorkerLeaseRoots) {
  save("bhl_a");
  JsValue other_root = lease_fields("bhl_b", "/other");
  ASSERT_TRUE(save_brain_side_lease(state(), reader(other_root), "2026-01-01T00:00:01.000Z"));
  JsValue same_root = lease_fields("bhl_c");
  ASSERT_TRUE(save_brain_side_lease(state(), reader(same_root), "2026-01-01T00:00:02.000Z"));
  JsValue revoked = lease_fields("bhl_d", "/revoked");
  auto saved = save_brain_side_lease(state(), reader(revoked), "2026-01-01T00:00:03.000Z");
  saved->get_if<JsObject>()->set("status", JsValue("revoked"));
  ASSERT_TRUE(write_file_0600(state(), lease_path(state(), "bhl_d"), *saved));
  EXPECT_EQ(worker_lease_roots(state(), "https://CLOUD.example/", "wn_b"),
            (std::vector<std::string>{"/w", "/other"}));
  EXPECT_TRUE(worker_lease_roots(state(), "https://cloud.example", "wn_other").empty());
  EXPECT_TRUE(worker_lease_roots(state(), "http://cloud.example", "wn_b").empty());
}

// The child of KilledWriterLeavesOldOrNewRecord: rewrites one lease with two records of
// different sizes until it is killed.
TEST(LeaseStoreKill, Child) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  const fs::path state = target->parent_path().parent_path();
  JsValue small = lease_fields("bhl_k");
  JsValue large = lease_fields("bhl_k", "/" + std::string(100000, 'w'));
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    (void)save_brain_side_lease(state, reader(i % 2 == 0 ? large : small),
                                "2026-01-01T00:00:00.000Z");
  }
}

TEST_F(LeaseStoreFiles, KilledWriterLeavesOldOrNewRecord) {
  save("bhl_k");
  const fs::path file = lease_path(state(), "bhl_k");
  int kills_with_leftovers = 0;
  orrery_testing::kill_loop("LeaseStoreKill.Child", file, {.rounds = 100}, [&](int) {
    auto loaded = load_local_lease(state(), JsValue("bhl_k"));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().diagnostic();
    ASSERT_TRUE(loaded->has_value());
    const std::string root = (*loaded)->prop("workspaceRoot")->to_js_string();
    EXPECT_TRUE(root == "/w" || root.size() == 100001) << root.size();
    auto listed = list_local_leases(state(), std::nullopt);
    ASSERT_TRUE(listed.has_value()) << listed.error().diagnostic();
    EXPECT_EQ(listed->size(), 1u);
    for (const auto& entry : fs::directory_iterator(store())) {
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
        ++kills_with_leftovers;
        fs::remove(entry.path());
      }
    }
  });
  RecordProperty("kills_with_leftovers", kills_with_leftovers);
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::store
