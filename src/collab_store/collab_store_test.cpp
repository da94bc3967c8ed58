#include "collab_store/collab_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collab_store/atomic_private_write.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace collab_store {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

constexpr std::string_view kLeaseJson = R"({
  "lease_id": "L1", "role": "hand", "hand_device_id": "d", "workspace_root": "/w",
  "capabilities": ["read"], "epoch": 9007199254740993, "state": "active",
  "secret_ref": "file:/s", "last_seq": -3, "tenant_id": "t", "base_url": "https://b")";

TEST(CollabStore, MissingFileOpensNotConfiguredAndSavesTheEmptyDocument) {
  orrery_testing::TempDir dir;
  const fs::path store_dir = dir.path() / "a" / "b";
  auto store = CollabStore::open(store_dir);
  ASSERT_TRUE(store.has_value()) << store.error().message;
  EXPECT_EQ(store->state().connection_state, "not_configured");
  EXPECT_FALSE(fs::exists(store_dir));
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(slurp(store_dir / "orrery-collab.json"),
            "{\n  \"leases\": [],\n  \"receipts\": [],\n  \"pending\": [],\n  \"unconfirmed\": [],"
            "\n  \"last_error\": null,\n  \"connection_state\": \"not_configured\"\n}\n");
  EXPECT_EQ(mode_of(store_dir / "orrery-collab.json"), 0600u);
}

// What a read keeps, defaults and drops, seen in the document the next save writes.
TEST(CollabStore, RoundTripKeepsAbsenceNullAndDefaults) {
  struct Case {
    std::string_view name;
    std::string document;
    std::vector<std::pair<std::string, nlohmann::json>> expect;  // JSON pointer, value
    std::vector<std::string> absent;
  };
  const std::string lease(kLeaseJson);
  const std::vector<Case> cases = {
      {"empty object", "{}", {{"/connection_state", ""}, {"/leases", nlohmann::json::array()},
                              {"/last_error", nullptr}}, {}},
      {"authorization null kept",
       R"({"leases":[)" + lease + R"(,"authorization":null}]})",
       {{"/leases/0/authorization", nullptr}, {"/leases/0/last_hand_seq", 0},
        {"/leases/0/epoch", 9007199254740993LL}, {"/leases/0/last_seq", -3}},
       {}},
      {"authorization absent stays absent", R"({"leases":[)" + lease + "}]}", {},
       {"/leases/0/authorization"}},
      {"unknown keys dropped", R"({"extra":1,"leases":[)" + lease + R"(,"x":true}]})", {},
       {"/extra", "/leases/0/x"}},
      {"receipt without result or error code",
       R"({"receipts":[{"call_id":"c","lease_id":"l","tool":"t","ok":true,"receipt":null,)"
       R"("outcome":"done"}]})",
       {{"/receipts/0/result", nullptr}, {"/receipts/0/error_code", nullptr},
        {"/receipts/0/receipt", nullptr}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    put(dir.path() / "orrery-collab.json", c.document);
    auto store = CollabStore::open(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    ASSERT_TRUE(store->save().has_value());
    const auto written = nlohmann::json::parse(slurp(dir.path() / "orrery-collab.json"));
    for (const auto& [pointer, value] : c.expect) {
      EXPECT_EQ(written.at(nlohmann::json::json_pointer(pointer)), value) << pointer;
    }
    for (const auto& pointer : c.absent) {
      EXPECT_FALSE(written.contains(nlohmann::json::json_pointer(pointer))) << pointer;
    }
  }
}

TEST(CollabStore, InvalidFilesAreRefusedAndLeftAlone) {
  struct Case {
    std::string_view name;
    std::string document;
    std::string_view message_holds;
  };
  const std::string lease(kLeaseJson);
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"duplicate top key", R"({"leases":[],"leases":[]})", "duplicate field `leases`"},
      {"duplicate nested key", R"({"leases":[)" + lease + R"(,"role":"x"}]})",
       "duplicate field `role`"},
      {"missing required key", R"({"pending":[{"call_id":"c","lease_id":"l","seq":1,"tool":"t"}]})",
       "missing field `deposited`"},
      {"not an object", "[]", "struct CollabState"},
      {"lease not an object", R"({"leases":[1]})", "struct StoredLease"},
      {"last error not an object", R"({"last_error":"x"})", "struct ErrorView"},
      {"float where integer", R"({"pending":[{"call_id":"c","lease_id":"l","seq":1.5,"tool":"t",)"
                              R"("deposited":true}]})", "i64"},
      {"integer past i64", R"({"pending":[{"call_id":"c","lease_id":"l",)"
                           R"("seq":9223372036854775808,"tool":"t","deposited":true}]})", "i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    const fs::path file = dir.path() / "orrery-collab.json";
    put(file, c.document);
    auto store = CollabStore::open(dir.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_TRUE(store.error().message.starts_with("invalid " + file.string() + ": "))
        << store.error().message;
    EXPECT_NE(store.error().message.find(c.message_holds), std::string::npos)
        << store.error().message;
    EXPECT_EQ(slurp(file), c.document);
  }
}

TEST(CollabStore, UnreadableFileIsACannotRead) {
  orrery_testing::TempDir dir;
  fs::create_directory(dir.path() / "orrery-collab.json");
  auto store = CollabStore::open(dir.path());
  ASSERT_FALSE(store.has_value());
  EXPECT_TRUE(store.error().message.starts_with(
      "cannot read " + (dir.path() / "orrery-collab.json").string() + ": "))
      << store.error().message;
}

TEST(CollabStore, KeyedListsReplaceByCallIdAndLeasesKeepTheirPlace) {
  orrery_testing::TempDir dir;
  auto store = CollabStore::open(dir.path());
  ASSERT_TRUE(store.has_value());
  store->put_pending({.call_id = "a", .lease_id = "L1", .seq = 1, .tool = "t"});
  store->put_pending({.call_id = "b", .lease_id = "L1", .seq = 2, .tool = "t"});
  store->put_pending({.call_id = "a", .lease_id = "L2", .seq = 3, .tool = "u"});
  ASSERT_EQ(store->state().pending.size(), 2u);
  EXPECT_EQ(store->state().pending[0].call_id, "b");
  EXPECT_EQ(store->state().pending[1].seq, 3);
  store->remove_pending("a");
  ASSERT_EQ(store->state().pending.size(), 1u);

  store->put_unconfirmed({.lease_id = "L1", .call_id = "x"});
  store->put_unconfirmed({.lease_id = "L2", .call_id = "x"});
  ASSERT_EQ(store->state().unconfirmed.size(), 1u);
  EXPECT_EQ(store->state().unconfirmed[0].lease_id, "L2");
  store->remove_unconfirmed("x");
  EXPECT_TRUE(store->state().unconfirmed.empty());

  store->put_receipt({.call_id = "r", .outcome = "one"});
  store->put_receipt({.call_id = "r", .outcome = "two"});
  ASSERT_EQ(store->state().receipts.size(), 1u);
  EXPECT_EQ(store->state().receipts[0].outcome, "two");

  store->upsert_lease({.lease_id = "L1", .role = "hand"});
  store->upsert_lease({.lease_id = "L2", .role = "hand"});
  store->upsert_lease({.lease_id = "L1", .role = "brain"});
  ASSERT_EQ(store->state().leases.size(), 2u);
  EXPECT_EQ(store->state().leases[0].role, "brain");
  ASSERT_NE(store->lease_mut("L2"), nullptr);
  EXPECT_EQ(store->lease_mut("l2"), nullptr);

  store->set_last_error(ErrorView{"E", "m"});
  EXPECT_EQ(store->state().last_error, (ErrorView{"E", "m"}));
  store->set_last_error(std::nullopt);
  EXPECT_FALSE(store->state().last_error.has_value());
}

TEST(CollabStore, RolesAndHandLeases) {
  struct Case {
    std::string_view role;
    std::string_view asked;
    bool has;
    std::string_view after_add;
  };
  const Case cases[] = {
      {"hand", "hand", true, "hand"},       {"both", "hand", true, "both"},
      {"brain+hand", "hand", true, "brain+hand"}, {"handheld", "hand", false, "both"},
      {"", "hand", false, "hand"},          {"brain", "hand", false, "both"},
      {"both", "nonsense", true, "both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " / " + std::string(c.asked));
    StoredLease lease{.role = std::string(c.role)};
    EXPECT_EQ(lease.has_role(c.asked), c.has);
    lease.add_role(c.asked);
    EXPECT_EQ(lease.role, c.after_add);
  }

  orrery_testing::TempDir dir;
  auto store = CollabStore::open(dir.path());
  ASSERT_TRUE(store.has_value());
  store->upsert_lease({.lease_id = "a", .role = "hand", .state = "active"});
  store->upsert_lease({.lease_id = "b", .role = "hand", .state = "Active"});
  store->upsert_lease({.lease_id = "c", .role = "brain", .state = "active"});
  store->upsert_lease({.lease_id = "d", .role = "brain+hand", .state = "active"});
  const auto hands = store->hand_leases();
  ASSERT_EQ(hands.size(), 2u);
  EXPECT_EQ(hands[0].lease_id, "a");
  EXPECT_EQ(hands[1].lease_id, "d");
}

TEST(CollabStore, PutSecret) {
  orrery_testing::TempDir dir;
  auto store = CollabStore::open(dir.path() / "s");
  ASSERT_TRUE(store.has_value());
  for (const std::string_view bad : {"", "a/b", "..", "a.b", "a b"}) {
    SCOPED_TRACE(bad);
    auto ref = store->put_secret(bad, "x");
    ASSERT_FALSE(ref.has_value());
    EXPECT_EQ(ref.error().message, "invalid lease id for secret storage");
    EXPECT_FALSE(fs::exists(dir.path() / "s"));
  }
  const fs::path file = dir.path() / "s" / "secrets" / "Lease-1_x";
  auto first = store->put_secret("Lease-1_x", std::string("one\0two", 7));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, "file:" + file.string());
  EXPECT_EQ(slurp(file), std::string("one\0two", 7));
  EXPECT_EQ(mode_of(file), 0600u);
  auto second = store->put_secret("Lease-1_x", "new");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"Lease-1_x"});
  EXPECT_FALSE(fs::exists(dir.path() / "s" / "orrery-collab.json"));
}

TEST(CollabStore, FailedSavesChangeNothing) {
  orrery_testing::TempDir dir;
  auto store = CollabStore::open(dir.path());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->save().has_value());
  const std::string before = slurp(store->path());

  store->upsert_lease({.lease_id = "L", .workspace_root = fs::path(std::string("/w\xff"))});
  auto bad_path = store->save();
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error().message,
            "serialize collab store: path contains invalid UTF-8 characters");
  EXPECT_EQ(slurp(store->path()), before);
  EXPECT_EQ(store->state().leases.size(), 1u);

  // A file where the store folder should be.
  put(dir.path() / "blocker", "x");
  auto blocked = CollabStore::open(dir.path() / "blocker" / "inner");
  ASSERT_TRUE(blocked.has_value());
  auto created = blocked->save();
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().message.starts_with(
      "create " + (dir.path() / "blocker" / "inner").string() + ": "))
      << created.error().message;
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(CollabStore, AtomicPrivateWriteFailures) {
  EXPECT_EQ(atomic_private_write("/", "x").error(), "missing storage parent");
  orrery_testing::TempDir dir;
  // A folder in the way of the rename.
  fs::create_directory(dir.path() / "d");
  put(dir.path() / "d" / "inside", "x");
  auto persist = atomic_private_write(dir.path() / "d", "new");
  ASSERT_FALSE(persist.has_value());
  EXPECT_TRUE(persist.error().starts_with("failed to persist temporary file: ")) << persist.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"d"});

  if (::geteuid() == 0) {
    GTEST_SKIP() << "root ignores folder permissions";
  }
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  put(locked / "f", "old");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  auto written = atomic_private_write(locked / "f", "new");
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("(os error 13) at path \"" + locked.string() + "/.tmp"),
            std::string::npos)
      << written.error();
  EXPECT_EQ(slurp(locked / "f"), "old");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"f"});

}

// The child of KilledSaveLeavesOldOrNew: saves two states of different sizes, alternately.
TEST(CollabStore, KillLoopChild) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  auto store = CollabStore::open(target->parent_path());
  if (!store) {
    return;
  }
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    store->state().connection_state = i % 2 == 0 ? std::string(100000, 'b') : "a";
    (void)store->save();
  }
}

TEST(CollabStore, KilledSaveLeavesOldOrNew) {
  orrery_testing::TempDir dir;
  const fs::path file = dir.path() / "orrery-collab.json";
  put(file, R"({"connection_state":"a"})");
  orrery_testing::kill_loop("CollabStore.KillLoopChild", file, {.rounds = 40}, [&](int) {
    auto store = CollabStore::open(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    const auto& conn = store->state().connection_state;
    EXPECT_TRUE(conn == "a" || conn == std::string(100000, 'b'));
    for (const auto& name : names_in(dir.path())) {
      if (name.starts_with(".tmp")) {
        fs::remove(dir.path() / name);
      }
    }
  });
}

}  // namespace
}  // namespace collab_store
