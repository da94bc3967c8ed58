#include "local_gateway/satellite/brain_hand/serve/store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "local_gateway/satellite/brain_hand/store.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_random.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace local_gateway::satellite::brain_hand::serve::store {
namespace {

namespace fs = std::filesystem;
using base::js::JsObject;
using base::js::JsValue;

constexpr std::string_view kLease = "bhl_test1";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), 0600);
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The id of a process that has exited and been reaped.
std::int64_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class ServeStore : public ::testing::Test {
protected:
  ServeStore() {
    env_.state_dir = tmp_.path() / "state";
    env_.clock = &clock_;
    env_.random = &random_;
    env_.sleep_ms = [this](double ms) {
      ++sleeps_;
      clock_.advance(std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)));
    };
    env_.pid = ::getpid();
    env_.log = [](std::string_view) {};
    EXPECT_TRUE(brain_hand::store::ensure_private_store_dir(env_.state_dir).has_value());
  }

  fs::path dir() const { return brain_hand::store::store_dir(env_.state_dir); }
  fs::path file(std::string_view suffix) const {
    return dir() / (std::string(kLease) + std::string(suffix));
  }

  // Writes the lease record as the store keeps it.
  // A valid stored record (the Derod's, as saved) with `fields` set over it.
  void record(JsObject fields) {
    JsObject base;
    base.set("leaseId", JsValue(kLease));
    base.set("secret", JsValue("0123456789abcdef0123456789abcdef"));
    base.set("cloud", JsValue("https://cloud.example"));
    base.set("brainWorkerNodeId", JsValue("wn_b"));
    base.set("handDeviceId", JsValue("dev_h"));
    base.set("workspaceRoot", JsValue("/w"));
    base.set("capabilities", JsValue(base::js::JsArray{JsValue("read")}));
    base.set("epoch", JsValue(1));
    auto saved = brain_hand::store::save_brain_side_lease(
        env_.state_dir, brain_hand::store::reader(JsValue(base)), "2026-01-01T00:00:00.000Z");
    ASSERT_TRUE(saved.has_value()) << saved.error().diagnostic();
    JsObject out = *saved->get_if<JsObject>();
    for (auto& entry : fields.entries) {
      out.set(entry.key, entry.value);
    }
    put(file(".json"), base::js::stringify_pretty(JsValue(std::move(out)), 2));
  }
  JsObject hand_record(std::optional<JsValue> last_seq) {
    JsObject o;
    o.set("leaseId", JsValue(kLease));
    o.set("role", JsValue("hand"));
    o.set("status", JsValue("active"));
    if (last_seq) {
      o.set("lastSeq", *last_seq);
    }
    return o;
  }
  JsValue stored() {
    auto parsed = base::js::parse(slurp(file(".json")));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : JsValue();
  }

  orrery_testing::TempDir tmp_;
  orrery_testing::FakeClock clock_;
  orrery_testing::FakeRandom random_;
  config::ServeEnv env_;
  int sleeps_ = 0;
};

TEST_F(ServeStore, TakeWritesPidAndTokenPrivatelyAndReleaseRemovesOnlyOwnFile) {
  const fs::path path = file(".serve.lock");
  Take take = take_exclusive_lock(env_, path);
  ASSERT_EQ(take.kind, Take::Kind::Held);
  EXPECT_EQ(slurp(path), lock_line(env_.pid, take.held->token()));
  EXPECT_EQ(slurp(path), std::to_string(::getpid()) + " " + take.held->token() + "\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(take_exclusive_lock(env_, path).kind, Take::Kind::Busy);
  std::move(*take.held).release(env_);
  EXPECT_FALSE(fs::exists(path));

  // Another process replaced the file meanwhile: its file stays.
  Take again = take_exclusive_lock(env_, path);
  ASSERT_EQ(again.kind, Take::Kind::Held);
  fs::remove(path);
  put(path, "4242 other\n");
  std::move(*again.held).release(env_);
  EXPECT_EQ(slurp(path), "4242 other\n");
}

TEST_F(ServeStore, TakeInMissingFolderFailsWithNodeWording) {
  const fs::path path = dir() / "missing" / "x.lock";
  Take take = take_exclusive_lock(env_, path);
  ASSERT_EQ(take.kind, Take::Kind::Failed);
  ASSERT_TRUE(take.node_text.has_value());
  EXPECT_EQ(*take.node_text, "ENOENT: no such file or directory, open '" + path.string() + "'");
  EXPECT_NE(take.io_text.find("os error 2"), std::string::npos);
}

TEST_F(ServeStore, ReapRespectsLiveAndFreshLocksAndRemovesDeadOnes) {
  struct Case {
    std::string name;
    std::string content;
    double age_ms;  // how far the clock is moved past the file's modification time
    bool reaped;
  };
  const std::int64_t dead = dead_pid();
  const Case cases[] = {
      {"unreadable id younger than the grace", "abc", 1000, false},
      {"unreadable id older than the grace", "abc", 6000, true},
      {"empty file older than the grace", "", 6000, true},
      {"live process (this one)", std::to_string(::getpid()) + " t\n", 60000, false},
      {"pid 1 answers the probe", "1 t\n", 60000, false},
      {"dead process", std::to_string(dead) + " t\n", 0, true},
      {"pid above 2^31-1", "2147483648 t\n", 0, true},
      {"negative pid is no pid, fresh", "-5 t\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = file(".seq.lock");
    put(path, c.content);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    clock_.set_wall(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec) +
            std::chrono::microseconds(static_cast<std::int64_t>(c.age_ms * 1000)))));
    EXPECT_EQ(reap_dead_exclusive_lock(env_, path), c.reaped);
    EXPECT_EQ(fs::exists(path), !c.reaped);
    fs::remove(path);
  }
  EXPECT_TRUE(reap_dead_exclusive_lock(env_, file(".gone.lock")));
}

TEST_F(ServeStore, LockPidReadsTheLeadingNumber) {
  struct Case {
    std::string content;
    std::optional<std::int64_t> pid;
  };
  const Case cases[] = {{"123 tok\n", 123},
                        {"  77\u00a0tok", 77},
                        {"0x10 t", 16},
                        {"12.5 t", std::nullopt},
                        {"0 t", std::nullopt},
                        {"abc", std::nullopt},
                        {"9007199254740992 t", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    put(file(".x.lock"), c.content);
    EXPECT_EQ(exclusive_lock_pid(file(".x.lock")), c.pid);
  }
  EXPECT_EQ(exclusive_lock_pid(file(".none.lock")), std::nullopt);
}

TEST_F(ServeStore, ServeLockWaitsForLiveHolderThenFailsBusyAndTakesDeadHoldersAtOnce) {
  put(file(".serve.lock"), std::to_string(::getpid()) + " other\n");
  int yields = 0;
  auto busy = acquire_serve_lock(env_, kLease, 2000, 20, [&] { ++yields; });
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message,
            "[vuzed-avov-store] Dezi serve for bhl_test1 remained locked by another process; "
            "stale locks are never stolen");
  EXPECT_EQ(busy.error().code, std::optional<std::string>("hand_serve_busy"));
  EXPECT_EQ(sleeps_, 100);
  EXPECT_EQ(yields, 100);

  put(file(".serve.lock"), std::to_string(dead_pid()) + " other\n");
  sleeps_ = 0;
  auto held = acquire_serve_lock(env_, kLease, 2000, 20);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  EXPECT_EQ(sleeps_, 0);
  std::move(*held).release(env_);
  EXPECT_FALSE(fs::exists(file(".serve.lock")));

  auto bad = acquire_serve_lock(env_, "../x", 2000, 20);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().code.has_value());
}

TEST_F(ServeStore, SendLockDeadlineIsABrainFailure) {
  put(file(".send.lock"), std::to_string(::getpid()) + " other\n");
  auto busy = acquire_brain_send_lock(env_, JsValue(kLease), 100, 25);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, BrainStoreFail::Kind::Thrown);
  EXPECT_EQ(busy.error().message,
            "[vuzed-avov-store] Derod send for bhl_test1 remained locked by another process; "
            "stale locks are never stolen");
  EXPECT_EQ(sleeps_, 4);
}

TEST_F(ServeStore, ReserveHandSeq) {
  struct Case {
    std::string name;
    std::optional<JsValue> last_seq;
    JsValue seq;
    bool ok;
    bool reserved;
    std::string error;
    std::optional<JsValue> stored_last;
  };
  const Case cases[] = {
      {"first call with no lastSeq", std::nullopt, JsValue(1), true, true, "", JsValue(1)},
      {"equal is a replay", JsValue(5), JsValue(5), true, false, "", JsValue(5)},
      {"older is a replay", JsValue(5), JsValue(2), true, false, "", JsValue(5)},
      {"gaps are accepted", JsValue(5), JsValue(9), true, true, "", JsValue(9)},
      {"string seq is converted", JsValue(6), JsValue("7"), true, true, "", JsValue(7)},
      {"fraction refused", JsValue(1), JsValue(1.5), false, false,
       "[vuzed-avov-store] seq must be a safe integer (got 1.5)", JsValue(1)},
      {"unsafe refused", JsValue(1), JsValue(9007199254740992.0), false, false,
       "[vuzed-avov-store] seq must be a safe integer (got 9007199254740992)", JsValue(1)},
      {"NaN lastSeq lets the call run", JsValue("x"), JsValue(3), true, true, "", JsValue(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record(hand_record(c.last_seq));
    auto r = reserve_hand_seq(env_, kLease, c.seq);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (r) {
      EXPECT_EQ(r->reserved, c.reserved);
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
    const JsValue after = stored();
    const JsValue* last = after.prop("lastSeq");
    if (c.stored_last) {
      ASSERT_NE(last, nullptr);
      EXPECT_TRUE(last->eq(*c.stored_last)) << base::js::stringify(after);
    }
    EXPECT_EQ(mode_of(file(".json")), 0600u);
    EXPECT_FALSE(fs::exists(file(".seq.lock")));
  }
}

TEST_F(ServeStore, ReserveRefusesLeasesNotServedHereAndConcurrentReservations) {
  JsObject brain;
  brain.set("role", JsValue("brain"));
  record(brain);
  auto r = reserve_hand_seq(env_, kLease, JsValue(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "[vuzed-avov-store] bhl_test1 has no admitted Dezi root on this device");

  record(hand_record(std::nullopt));
  put(file(".seq.lock"), std::to_string(::getpid()) + " other\n");
  auto busy = reserve_hand_seq(env_, kLease, JsValue(1));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message,
            "[vuzed-avov-store] sequence cursor for bhl_test1 is held by a live process — "
            "refusing a concurrent allocation");
  fs::remove(file(".seq.lock"));

  fs::remove(file(".json"));
  auto none = reserve_hand_seq(env_, kLease, JsValue(1));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "[vuzed-avov-store] no local lease file for bhl_test1");
}

TEST_F(ServeStore, AllocateBrainSeq) {
  JsObject brain;
  brain.set("role", JsValue("brain"));
  brain.set("status", JsValue("active"));
  record(brain);
  auto first = allocate_brain_seq(env_, JsValue(kLease));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, 1);
  auto second = allocate_brain_seq(env_, JsValue(kLease));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 2);
  EXPECT_TRUE(stored().prop("seq")->eq(JsValue(2)));
  EXPECT_EQ(*stored().prop("updatedAt")->get_if<std::string>(), "2023-11-14T22:13:20.000Z");

  brain.set("status", JsValue("revoked"));
  record(brain);
  auto fenced = allocate_brain_seq(env_, JsValue(kLease));
  ASSERT_FALSE(fenced.has_value());
  EXPECT_EQ(fenced.error().message,
            "[vuzed-avov-store] bhl_test1 is revoked — mint a new lease instead of reusing a "
            "fenced one");

  record(hand_record(std::nullopt));
  auto side = allocate_brain_seq(env_, JsValue(kLease));
  ASSERT_FALSE(side.has_value());
  EXPECT_EQ(side.error().message,
            "[vuzed-avov-store] bhl_test1 is a hand-side lease on this device — only the brain "
            "allocates seqs");
}

TEST_F(ServeStore, ServeOwner) {
  OwnerRegistry owners;
  const fs::path path = serve_owner_path(env_.state_dir, kLease);
  // A file naming this process is a leftover: taken again.
  put(path, std::to_string(::getpid()) + " stale\n");
  auto mine = hold_serve_owner(env_, owners, kLease);
  ASSERT_TRUE(mine.has_value()) << mine.error().message;
  EXPECT_TRUE(mine->ours);
  EXPECT_TRUE(mine->fresh);
  auto again = hold_serve_owner(env_, owners, kLease);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->ours);
  EXPECT_FALSE(again->fresh);
  EXPECT_TRUE(release_serve_owner(env_, owners, kLease));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(release_serve_owner(env_, owners, kLease));

  // Another live process: elsewhere with its id (pid 1 always answers).
  put(path, "1 theirs\n");
  auto other = hold_serve_owner(env_, owners, kLease);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->ours);
  EXPECT_EQ(other->pid, std::optional<std::int64_t>(1));
  EXPECT_EQ(slurp(path), "1 theirs\n");

  // No readable id, younger than the grace: elsewhere without an id.
  put(path, "");
  auto unknown = hold_serve_owner(env_, owners, kLease);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->ours);
  EXPECT_FALSE(unknown->pid.has_value());

  // A dead holder is reaped and this process takes over.
  put(path, std::to_string(dead_pid()) + " gone\n");
  auto taken = hold_serve_owner(env_, owners, kLease);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->ours);
  EXPECT_TRUE(taken->fresh);
}

TEST_F(ServeStore, MarkRevokedAndPatchKeepFieldOrder) {
  record(hand_record(JsValue(3)));
  ASSERT_TRUE(mark_local_lease_revoked(env_, kLease).has_value());
  const JsValue after = stored();
  EXPECT_EQ(*after.prop("status")->get_if<std::string>(), "revoked");
  EXPECT_EQ(*after.prop("updatedAt")->get_if<std::string>(), "2023-11-14T22:13:20.000Z");
  // An existing field keeps its place; the record's key order is unchanged.
  std::vector<std::string> keys;
  for (const auto& e : after.get_if<JsObject>()->entries) {
    keys.push_back(e.key);
  }
  EXPECT_LT(std::find(keys.begin(), keys.end(), "status") - keys.begin(),
            std::find(keys.begin(), keys.end(), "lastSeq") - keys.begin());
  auto not_object = persist_patch(env_, JsValue(1), {});
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message, "[vuzed-avov-store] lease record is not an object");
  JsObject no_id;
  no_id.set("leaseId", JsValue(7));
  auto missing = persist_patch(env_, JsValue(no_id), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "[vuzed-avov-store] lease record has no leaseId");
}

TEST_F(ServeStore, PrivateAtomicWriteReplacesWith0600AndLeavesNoSibling) {
  const fs::path target = dir() / "bhl_test1.c1.result.json";
  put(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_private_atomically(env_, target, "new").has_value());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
  }
  auto failed = write_private_atomically(env_, dir() / "missing" / "x", "y");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.rfind("[vuzed-avov-store] ", 0), 0u);
}

JsValue envelope(std::string_view call,
                 std::optional<double> seq,
                 std::string_view lease = kLease,
                 std::string_view sig = "abc") {
  JsObject e;
  e.set("leaseId", JsValue(lease));
  e.set("callId", JsValue(call));
  e.set("epoch", JsValue(1));
  if (seq) {
    e.set("seq", JsValue(*seq));
  }
  e.set("ok", JsValue(true));
  e.set("sig", JsValue(sig));
  return JsValue(std::move(e));
}

TEST_F(ServeStore, CallIdRule) {
  struct Case {
    std::optional<JsValue> value;
    std::optional<std::string> id;
    std::string error;
  };
  const Case cases[] = {
      {JsValue("  abc "), "abc", ""},
      {JsValue("a.b_c-9"), "a.b_c-9", ""},
      {JsValue(std::string(128, 'a')), std::string(128, 'a'), ""},
      {JsValue(std::string(129, 'a')), std::nullopt,
       "[vuzed-avov-store] invalid callId \"" + std::string(129, 'a') + "\""},
      {JsValue("-a"), std::nullopt, "[vuzed-avov-store] invalid callId \"-a\""},
      {JsValue(".a"), std::nullopt, "[vuzed-avov-store] invalid callId \".a\""},
      {JsValue("a b"), std::nullopt, "[vuzed-avov-store] invalid callId \"a b\""},
      {JsValue(12), "12", ""},
      {std::nullopt, std::nullopt, "[vuzed-avov-store] invalid callId \"undefined\""},
  };
  for (const Case& c : cases) {
    auto r = assert_call_id(c.value);
    ASSERT_EQ(r.has_value(), c.id.has_value()) << c.error;
    if (r) {
      EXPECT_EQ(*r, *c.id);
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

bool retired(const std::expected<bool, StoreErr>& r) {
  return r.has_value() && *r;
}

TEST_F(ServeStore, RetainedResultsSurviveInSequenceOrderUntilRetired) {
  ASSERT_TRUE(retain_receipt(env_, kLease, envelope("c3", 3), "POST failed: 503", "undelivered"));
  ASSERT_TRUE(retain_receipt(env_, kLease, envelope("c1", 1), std::nullopt, "pending_delivery"));
  ASSERT_TRUE(retain_receipt(env_, kLease, envelope("c2", 2), std::string(300, 'r'), "other"));
  ASSERT_TRUE(retain_receipt(env_, kLease, envelope("c0", std::nullopt), "", "undelivered"));

  const fs::path c1 = result_path(env_.state_dir, kLease, "c1");
  EXPECT_EQ(mode_of(c1), 0600u);
  const std::string text = slurp(c1);
  EXPECT_EQ(text.rfind("{\n  \"schema\": \"orrery.vuzed-avov-undelivered-result.v1\",\n"
                       "  \"leaseId\": \"bhl_test1\",\n  \"callId\": \"c1\",\n  \"epoch\": 1,\n"
                       "  \"seq\": 1,\n  \"state\": \"pending_delivery\",\n"
                       "  \"retainedAt\": \"2023-11-14T22:13:20.000Z\",\n  \"envelope\": {",
                       0),
            0u)
      << text;
  EXPECT_NE(slurp(result_path(env_.state_dir, kLease, "c2")).find("\"state\": \"undelivered\""),
            std::string::npos);
  EXPECT_NE(slurp(result_path(env_.state_dir, kLease, "c2"))
                .find("\"reason\": \"" + std::string(200, 'r') + "\""),
            std::string::npos);
  EXPECT_EQ(slurp(result_path(env_.state_dir, kLease, "c0")).find("reason"), std::string::npos);

  // Files that are not trusted are neither listed nor removed.
  put(dir() / "bhl_test1.c9.result.json", base::js::stringify(envelope("c9", 9)));
  JsObject foreign;
  foreign.set("schema", JsValue("orrery.vuzed-avov-undelivered-result.v1"));
  foreign.set("leaseId", JsValue(kLease));
  foreign.set("callId", JsValue("c8"));
  foreign.set("envelope", envelope("c7", 8));
  put(dir() / "bhl_test1.c8.result.json", base::js::stringify(JsValue(foreign)));
  fs::create_symlink(c1, dir() / "bhl_test1.c6.result.json");

  auto rows = list_retained(env_, kLease);
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  std::vector<std::string> order;
  for (const RetainedRow& row : *rows) {
    order.push_back(*row.call_id().get_if<std::string>());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
  EXPECT_EQ(*rows->front().row.prop("file")->get_if<std::string>(),
            result_path(env_.state_dir, kLease, "c0").string());
  EXPECT_TRUE(fs::exists(dir() / "bhl_test1.c8.result.json"));

  ASSERT_TRUE(
      retired(retire_receipt(env_, kLease, JsValue("c1"), "accepted", std::nullopt, std::nullopt)));
  EXPECT_FALSE(fs::exists(c1));
  EXPECT_TRUE(
      retired(retire_receipt(env_, kLease, JsValue("c1"), "accepted", std::nullopt, std::nullopt)));
  EXPECT_FALSE(fs::exists(dir() / "bhl_test1.c1.receipt-audit.json"));

  ASSERT_TRUE(
      retired(retire_receipt(env_, kLease, JsValue("c3"), "rejected", "bad sig", std::nullopt)));
  auto audit = base::js::parse(slurp(dir() / "bhl_test1.c3.receipt-audit.json"));
  ASSERT_TRUE(audit.has_value());
  EXPECT_EQ(*audit->prop("retainedAt")->get_if<std::string>(), "2023-11-14T22:13:20.000Z");
  EXPECT_TRUE(audit->prop("envelope")->prop("sig")->eq(JsValue("abc")));
  EXPECT_EQ(audit->prop("evidenceMissing"), nullptr);
  EXPECT_FALSE(fs::exists(result_path(env_.state_dir, kLease, "c3")));

  ASSERT_TRUE(
      retired(retire_receipt(env_, kLease, JsValue("c5"), "given_up", std::nullopt, std::nullopt)));
  auto missing = base::js::parse(slurp(dir() / "bhl_test1.c5.receipt-audit.json"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->prop("retainedAt")->is<std::nullptr_t>());
  EXPECT_TRUE(missing->prop("envelope")->is<std::nullptr_t>());
  EXPECT_TRUE(missing->prop("evidenceMissing")->eq(JsValue(true)));
}

TEST_F(ServeStore, RetainRefusesForeignAndUnsignedEnvelopes) {
  struct Case {
    JsValue envelope;
    std::string error;
  };
  const Case cases[] = {
      {envelope("c1", 1, "bhl_other"), "[vuzed-avov-store] receipt does not belong to this lease"},
      {envelope("c1", 1, kLease, ""), "[vuzed-avov-store] refusing to retain an unsigned receipt"},
      {envelope("-bad", 1), "[vuzed-avov-store] invalid callId \"-bad\""},
  };
  for (const Case& c : cases) {
    auto r = retain_receipt(env_, kLease, c.envelope, std::nullopt, "undelivered");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_FALSE(fs::exists(result_path(env_.state_dir, kLease, "c1")));
}

TEST_F(ServeStore, ManyRetainedRowsSortStablyAndRefuseUnorderableOnes) {
  for (int i = 70; i > 0; --i) {
    ASSERT_TRUE(retain_receipt(env_, kLease, envelope("c" + std::to_string(i), i), std::nullopt,
                               "undelivered"));
  }
  auto rows = list_retained(env_, kLease);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 70u);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    EXPECT_TRUE((*rows)[i].row.prop("seq")->eq(JsValue(static_cast<double>(i + 1))));
  }
  JsValue nan_seq = envelope("cx", std::nullopt);
  nan_seq.get_if<JsObject>()->set("seq", JsValue("x"));
  ASSERT_TRUE(retain_receipt(env_, kLease, nan_seq, std::nullopt, "undelivered"));
  auto refused = list_retained(env_, kLease);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "[vuzed-avov-store] retained receipts this port cannot order the way V8 does");
}

// The child of KilledReserverLeavesAConsistentCursor: reserves ever higher sequence numbers of
// one lease until it is killed.
TEST(ServeStoreKill, Child) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  orrery_testing::FakeClock clock;
  config::ServeEnv env;
  env.state_dir = *target;
  env.clock = &clock;
  env.random = &base::system_random();
  env.sleep_ms = [](double) {};
  env.pid = ::getpid();
  auto loaded = brain_hand::store::load_local_lease(env.state_dir, JsValue(kLease));
  if (!loaded || !*loaded) {
    return;
  }
  double seq = base::js::js_to_number((*loaded)->prop("lastSeq"));
  orrery_testing::kill_loop_ready();
  for (;;) {
    (void)reserve_hand_seq(env, kLease, JsValue(++seq));
  }
}

TEST_F(ServeStore, KilledReserverLeavesAConsistentCursor) {
  record(hand_record(JsValue(1)));
  double last = 1;
  orrery_testing::kill_loop("ServeStoreKill.Child", env_.state_dir, {.rounds = 30}, [&](int) {
    // The record is whole, and its cursor never goes back.
    const JsValue after = stored();
    const JsValue* stored_last = after.prop("lastSeq");
    ASSERT_NE(stored_last, nullptr);
    const double now = *stored_last->get_if<double>();
    EXPECT_GE(now, last);
    last = now;
    // A lock the killed child left is reaped: at once when it names the dead child, after the
    // grace when the kill came before its line was written. Time moves past the grace here.
    clock_.set_wall(std::chrono::system_clock::now() + std::chrono::seconds(6));
    auto next = reserve_hand_seq(env_, kLease, JsValue(now + 1));
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_TRUE(next->reserved);
    auto replay = reserve_hand_seq(env_, kLease, JsValue(now + 1));
    ASSERT_TRUE(replay.has_value());
    EXPECT_FALSE(replay->reserved);
    last = now + 1;
  });
}

}  // namespace
}  // namespace local_gateway::satellite::brain_hand::serve::store
