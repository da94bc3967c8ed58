#include "region_gate/gate.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "region_gate/time.hpp"
#include "testing/async_run.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_egress_source.hpp"
#include "testing/kill_loop.hpp"
#include "testing/temp_dir.hpp"

namespace region_gate::gate {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;
using orrery_testing::FakeEgressSource;
using verdict::SourceOutcome;
using verdict::Verdict;
using verdict::VerdictKind;

using namespace std::chrono_literals;

// A sleeper that records each pause and returns at once.
class RecordingSleeper final : public Sleeper {
public:
  asio::awaitable<void> sleep(std::chrono::milliseconds duration) const override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
    co_return;
  }
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

private:
  mutable std::mutex mutex_;
  mutable std::vector<std::chrono::milliseconds> pauses_;
};

// A gate over one fake trace source, a fake clock, a settable fingerprint and a recording
// sleeper, with its events collected.
class GateFixture : public ::testing::Test {
protected:
  GateFixture() { config_ = GateConfig::defaults(); }

  std::shared_ptr<BrainRegionGate> make(std::optional<fs::path> state_path = std::nullopt) {
    config_.state_path = std::move(state_path);
    GateHooks hooks;
    hooks.clock = clock_;
    hooks.fingerprint = [this] {
      std::lock_guard lock(fp_mutex_);
      return fingerprint_;
    };
    hooks.cloud_endpoint = [] { return std::optional<std::string>("https://cloud.example.test"); };
    hooks.sleeper = sleeper_;
    hooks.suspended = [suspended = suspended_] { return suspended->load(); };
    auto gate = BrainRegionGate::create({source_}, config_, hooks);
    gate->on_event([this](const events::GateEvent& e) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(e);
    });
    return gate;
  }

  void set_fingerprint(std::string fp) {
    std::lock_guard lock(fp_mutex_);
    fingerprint_ = std::move(fp);
  }

  std::vector<events::GateEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    return orrery_testing::run_awaitable(io_, std::move(work));
  }

  std::int64_t now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               clock_->wall_now().time_since_epoch())
        .count();
  }

  asio::io_context io_;
  std::shared_ptr<orrery_testing::FakeClock> clock_ = std::make_shared<orrery_testing::FakeClock>();
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
  std::shared_ptr<std::atomic<std::int64_t>> suspended_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<FakeEgressSource> source_ = std::make_shared<FakeEgressSource>();
  GateConfig config_;
  std::mutex fp_mutex_;
  std::string fingerprint_ = "fp-home";
  std::mutex events_mutex_;
  std::vector<events::GateEvent> events_;
};

// The text of a file, or "" when it cannot be read.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

TEST(GateSettings, TtlFromTheEnvironment) {
  struct Case {
    std::string_view name;
    std::optional<std::string> value;
    std::uint64_t ttl;
  };
  const Case cases[] = {
      {"below the floor", "30000", 60'000},
      {"above the ceiling", "1e6", 900'000},
      {"fraction floored", "120000.9", 120'000},
      {"zero", "0", 600'000},
      {"negative", "-5", 600'000},
      {"infinite", "Infinity", 600'000},
      {"no number", "ten minutes", 600'000},
      {"unset", std::nullopt, 600'000},
      {"hexadecimal", "0x30D40", 200'000},
      {"hexadecimal with plus", "0x+30D40", 200'000},
  };
  const char* saved = ::getenv("ORRERY_BRAIN_REGION_TTL_MS");
  const std::optional<std::string> before =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ::setenv("ORRERY_BRAIN_REGION_TTL_MS", c.value->c_str(), 1);
    } else {
      ::unsetenv("ORRERY_BRAIN_REGION_TTL_MS");
    }
    EXPECT_EQ(GateConfig::defaults().ttl_ms, c.ttl);
  }
  if (before) {
    ::setenv("ORRERY_BRAIN_REGION_TTL_MS", before->c_str(), 1);
  } else {
    ::unsetenv("ORRERY_BRAIN_REGION_TTL_MS");
  }
}

TEST_F(GateFixture, ConfiguredTtlIsClampedOnce) {
  struct Case {
    std::uint64_t configured;
    std::int64_t lifetime;
  };
  for (const Case& c : {Case{0, 1}, Case{5'000'000, 900'000}, Case{120'000, 120'000}}) {
    SCOPED_TRACE(c.configured);
    config_.ttl_ms = c.configured;
    auto gate = make();
    const Verdict v = run(gate->check("start"));
    ASSERT_EQ(v.kind, VerdictKind::Allowed);
    EXPECT_EQ(*time::parse_iso_ms(*v.expires_at) - *time::parse_iso_ms(*v.checked_at), c.lifetime);
  }
}

TEST_F(GateFixture, CheckBuildsTheVerdict) {
  auto gate = make();
  const Verdict v = run(gate->check("start"));
  EXPECT_EQ(v.kind, VerdictKind::Allowed);
  EXPECT_EQ(v.country, "US");
  EXPECT_FALSE(v.code.has_value());
  EXPECT_EQ(v.checked_at, time::iso_from_ms(now_ms()));
  EXPECT_EQ(v.expires_at, time::iso_from_ms(now_ms() + 600'000));
  EXPECT_EQ(v.list_version, allowlist::Allowlist::bundled().list_version);
  EXPECT_EQ(v.ip_hash, policy::hash_egress_ip("203.0.113.7"));
  EXPECT_EQ(v.fingerprint, "fp-home");
  ASSERT_EQ(source_->contexts().size(), 1u);
  const auto context = source_->contexts()[0];
  EXPECT_EQ(context.cloud_endpoint, "https://cloud.example.test");
  EXPECT_EQ(context.timeout, 4000ms);
  EXPECT_FALSE(context.route.proxy.has_value());

  source_->set_fallback(FakeEgressSource::answer("KP", "198.51.100.1"));
  const Verdict blocked = run(gate->check("recheck"));
  EXPECT_EQ(blocked.kind, VerdictKind::Blocked);
  EXPECT_EQ(blocked.code, "BRAIN_REGION_BLOCKED");
  EXPECT_EQ(blocked.expires_at, time::iso_from_ms(now_ms() + 60'000));
  const auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].cause, "recheck");
  EXPECT_EQ(evs[1].from, VerdictKind::Allowed);
}

TEST_F(GateFixture, RetriesOnlyLookupFailuresWithFixedPauses) {
  struct Case {
    std::string_view name;
    std::uint32_t attempts;
    SourceOutcome outcome;
    std::size_t calls;
    std::string_view reason;
  };
  const Case cases[] = {
      {"timeouts use every attempt", 3, SourceOutcome{SourceOutcome::Timeout{}}, 3,
       "lookup_timeout"},
      {"failures use every attempt", 3, SourceOutcome{SourceOutcome::Failed{}}, 3, "lookup_failed"},
      {"zero attempts still make one", 0, SourceOutcome{SourceOutcome::Timeout{}}, 1,
       "lookup_timeout"},
      {"blocked is final", 3, FakeEgressSource::answer("KP"), 1, "not_on_allowlist"},
      {"anonymizer is final", 3,
       SourceOutcome{SourceOutcome::Answer{{.ip = {}, .country = "US", .anonymizer = true}}}, 1,
       "anonymizer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_ = std::make_shared<FakeEgressSource>("cloudflare-trace", c.outcome);
    sleeper_ = std::make_shared<RecordingSleeper>();
    config_.attempts = c.attempts;
    auto gate = make();
    const Verdict v = run(gate->check("start"));
    EXPECT_EQ(v.reason, c.reason);
    EXPECT_EQ(source_->calls(), c.calls);
    EXPECT_EQ(sleeper_->pauses(), std::vector<std::chrono::milliseconds>(c.calls - 1, 400ms));
  }
}

TEST_F(GateFixture, SourceMissingItsDeadlineTimesOut) {
  source_->set_hang(true);
  config_.lookup_timeout_ms = 20;
  config_.attempts = 2;
  auto gate = make();
  const Verdict v = run(gate->check("start"));
  EXPECT_EQ(v.kind, VerdictKind::Unverified);
  EXPECT_EQ(v.reason, "lookup_timeout");
  ASSERT_EQ(v.observations.size(), 1u);
  EXPECT_EQ(v.observations[0].error, "timeout");
  EXPECT_EQ(source_->calls(), 2u);
}

TEST_F(GateFixture, ConcurrentEnsuresMakeOneLookupAndOneEvent) {
  source_->set_delay(20ms);
  auto gate = make();
  std::atomic<int> done = 0;
  std::vector<Verdict> seen(10);
  for (int i = 0; i < 10; ++i) {
    asio::co_spawn(
        io_, [gate, &seen, i]() -> asio::awaitable<void> { seen[i] = co_await gate->ensure(); },
        [&](std::exception_ptr e) {
          EXPECT_FALSE(e);
          ++done;
        });
  }
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] { io_.run(); });
  }
  threads.clear();
  EXPECT_EQ(done, 10);
  EXPECT_EQ(source_->calls(), 1u);
  for (const Verdict& v : seen) {
    EXPECT_EQ(v.kind, VerdictKind::Allowed);
  }
  const auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event, "verdict_changed");
  EXPECT_EQ(evs[0].cause, "start");
  EXPECT_FALSE(evs[0].from.has_value());
}

TEST_F(GateFixture, VerdictStatesAndWhatIsDue) {
  auto gate = make();
  Verdict v = gate->verdict();
  EXPECT_EQ(v.kind, VerdictKind::Unverified);
  EXPECT_EQ(v.code, "BRAIN_REGION_UNVERIFIED");
  EXPECT_EQ(v.reason, "not_checked");
  EXPECT_EQ(v.list_version, allowlist::Allowlist::bundled().list_version);
  EXPECT_EQ(gate->due(), "start");

  run(gate->check("start"));
  EXPECT_EQ(gate->due(), std::nullopt);
  clock_->advance(600'000ms);
  EXPECT_EQ(gate->due(), "expired");
  v = gate->verdict();
  EXPECT_EQ(v.kind, VerdictKind::Unverified);
  EXPECT_EQ(v.reason, "stale");
  EXPECT_EQ(v.country, "US");
  EXPECT_EQ(gate->report().reason, "stale");
  EXPECT_EQ(run(gate->ensure()).kind, VerdictKind::Allowed);
  EXPECT_EQ(source_->calls(), 2u);

  source_->set_fallback(SourceOutcome{SourceOutcome::Failed{}});
  config_.attempts = 1;
  auto failing = make();
  run(failing->check("start"));
  clock_->advance(59'999ms);
  EXPECT_EQ(failing->due(), std::nullopt);
  clock_->advance(1ms);
  EXPECT_EQ(failing->due(), "recheck");
  EXPECT_EQ(failing->verdict().reason, "lookup_failed");

  set_fingerprint("fp-cafe");
  EXPECT_EQ(failing->due(), "network_change");
}

TEST_F(GateFixture, AssertRefusesAndReportsTheRefusal) {
  source_->set_fallback(FakeEgressSource::answer("KP"));
  auto gate = make();
  auto refused = run(gate->assert_allowed());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, error::RefusalCode::BrainRegionBlocked);
  EXPECT_EQ(refused.error().reason, "not_on_allowlist");
  const auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[1].event, "request_refused");
  EXPECT_EQ(evs[1].verdict->country, "KP");

  source_->set_fallback(FakeEgressSource::answer("US"));
  auto allowed = make();
  EXPECT_TRUE(run(allowed->assert_allowed()).has_value());
}

TEST_F(GateFixture, ProviderRefusalOutlivesItsExpiryUntilTheNetworkChanges) {
  auto gate = make();
  run(gate->check("start"));
  EXPECT_FALSE(gate->observe_provider_error(json{{"message", "rate limited"}, {"status", 429}}));
  EXPECT_EQ(gate->verdict().kind, VerdictKind::Allowed);
  EXPECT_EQ(events().size(), 1u);

  EXPECT_TRUE(gate->observe_provider_error(json{{"body", "Not Available In Your Country"}}));
  Verdict v = gate->verdict();
  EXPECT_EQ(v.kind, VerdictKind::Blocked);
  EXPECT_EQ(v.reason, "provider_refusal");
  EXPECT_EQ(v.country, "US");
  EXPECT_EQ(v.fingerprint, "fp-home");
  EXPECT_EQ(v.expires_at, time::iso_from_ms(now_ms() + 60'000));
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[1].cause, "provider_refusal");

  clock_->advance(3600s);
  auto refused = run(gate->assert_allowed());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, "provider_refusal");
  EXPECT_EQ(source_->calls(), 1u);

  set_fingerprint("fp-cafe");
  EXPECT_TRUE(run(gate->assert_allowed()).has_value());
  EXPECT_EQ(source_->calls(), 2u);
  const auto evs = events();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs[evs.size() - 2].event, "network_change");
  EXPECT_EQ(evs.back().cause, "network_change");
}

TEST_F(GateFixture, LateTickMeansSleepAndANetworkChange) {
  auto gate = make();
  run(gate->check("start"));
  const std::int64_t start = gate->now();
  clock_->advance(60'000ms);
  EXPECT_EQ(gate->note_tick(start, 15'000), start + 60'000);
  EXPECT_EQ(gate->due(), std::nullopt) << "exactly four periods is no sleep";
  const std::int64_t previous = gate->now();
  clock_->advance(60'001ms);
  gate->note_tick(previous, 15'000);
  EXPECT_EQ(gate->due(), "network_change");
  run(gate->ensure());
  const auto evs = events();
  ASSERT_EQ(evs.size(), 2u) << "same verdict: no verdict_changed";
  EXPECT_EQ(evs[1].event, "network_change");
  EXPECT_EQ(source_->calls(), 2u);
  EXPECT_EQ(gate->due(), std::nullopt) << "the check stored the current fingerprint";
}

TEST_F(GateFixture, BackgroundLoopChecksAtStartAndStopsWithItsHandle) {
  auto gate = make();
  {
    LoopHandle handle = gate->start(io_.get_executor(), 5ms);
    orrery_testing::run_for(io_, 50ms);
    EXPECT_EQ(source_->calls(), 1u);
    set_fingerprint("fp-cafe");
    orrery_testing::run_for(io_, 50ms);
    EXPECT_EQ(source_->calls(), 2u);
  }
  set_fingerprint("fp-third");
  orrery_testing::run_for(io_, 50ms);
  EXPECT_EQ(source_->calls(), 2u);
}

// A wake signal fired by hand: each wait ends at the next `fire`.
class ManualWake {
public:
  explicit ManualWake(asio::io_context& io) : timer_(io, asio::steady_timer::time_point::max()) {}
  asio::awaitable<void> wait() {
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  void fire() { timer_.cancel(); }

private:
  asio::steady_timer timer_;
};

TEST_F(GateFixture, SuspendedTimePastOnePeriodMeansANetworkChange) {
  struct Case {
    std::string_view name;
    std::int64_t growth;
    std::optional<std::string> due;
  };
  const Case cases[] = {
      {"exactly one period", 15'000, std::nullopt},
      {"past one period", 15'001, "network_change"},
      {"a reading below the previous one", -5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = make();
    run(gate->check("start"));
    suspended_->store(1'000 + c.growth);
    EXPECT_EQ(gate->note_suspend(1'000, 15'000), 1'000 + c.growth);
    EXPECT_EQ(gate->due(), c.due);
  }
}

// The loop waits a long period here and the wall clock stands still: only the wake signal ends a
// wait, and only a changed fingerprint or a grown suspended time then makes a check.
TEST_F(GateFixture, WakeEndsTheWaitAndTheLoopChecksWhatChanged) {
  auto gate = make();
  ManualWake wake(io_);
  LoopHandle handle = gate->start(io_.get_executor(), 1h, [&wake] { return wake.wait(); });
  orrery_testing::run_for(io_, 30ms);
  EXPECT_EQ(source_->calls(), 1u);

  wake.fire();
  orrery_testing::run_for(io_, 30ms);
  EXPECT_EQ(source_->calls(), 1u) << "nothing changed: nothing due";

  set_fingerprint("fp-cafe");
  wake.fire();
  orrery_testing::run_for(io_, 30ms);
  EXPECT_EQ(source_->calls(), 2u);

  suspended_->fetch_add(3'600'001);
  wake.fire();
  orrery_testing::run_for(io_, 30ms);
  EXPECT_EQ(source_->calls(), 3u);
  const auto evs = events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[1].event, "network_change");
  EXPECT_EQ(evs[2].event, "network_change");
  handle.abort();
  orrery_testing::run_for(io_, 10ms);
}

TEST_F(GateFixture, PersistsAndRestoresOnlyATrustedAllowedVerdict) {
  orrery_testing::TempDir dir;
  const fs::path path = dir.path() / "var" / "deep" / "brain-region.json";
  {
    auto writer = make(path);
    run(writer->check("start"));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string good = slurp(path);
  const json saved = json::parse(good);
  EXPECT_EQ(saved["fingerprint"], "fp-home");

  auto reader = make(path);
  EXPECT_EQ(reader->due(), std::nullopt);
  EXPECT_EQ(run(reader->ensure()).kind, VerdictKind::Allowed);
  EXPECT_EQ(source_->calls(), 1u) << "restored: no lookup";
  EXPECT_EQ(events().size(), 1u) << "a restore emits nothing";

  auto with = [&](const char* key, json value) {
    json changed = saved;
    changed[key] = std::move(value);
    return changed.dump();
  };
  std::string deep(100'000, '[');
  struct Case {
    std::string_view name;
    std::string text;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"deep nesting", deep},
      {"deep nesting closed", deep + std::string(100'000, ']')},
      {"not an object", "[1,2]"},
      {"blocked", with("verdict", "blocked")},
      {"another fingerprint", with("fingerprint", "fp-elsewhere")},
      {"another list version", with("listVersion", "1999-01-01.1")},
      {"expired", with("expiresAt", time::iso_from_ms(now_ms()))},
      {"unreadable expiry", with("expiresAt", "soon")},
      {"another schema", with("schema", "orrery.brain-region.v0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(path, c.text);
    auto gate = make(path);
    EXPECT_EQ(gate->verdict().reason, "not_checked");
    EXPECT_EQ(gate->due(), "start");
  }
}

TEST_F(GateFixture, RecheckWithTheSameOutcomeRewritesTheFileSilently) {
  orrery_testing::TempDir dir;
  const fs::path path = dir.path() / "brain-region.json";
  auto gate = make(path);
  run(gate->check("start"));
  const std::string first = slurp(path);
  clock_->advance(1000ms);
  run(gate->check("recheck"));
  const std::string second = slurp(path);
  EXPECT_NE(first, second);
  EXPECT_EQ(json::parse(second)["checkedAt"], time::iso_from_ms(now_ms()));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(GateFixture, SymlinkAtThePathIsReplacedAndItsTargetKept) {
  orrery_testing::TempDir dir;
  const fs::path target = dir.path() / "elsewhere.txt";
  put(target, "keep me");
  const fs::path path = dir.path() / "brain-region.json";
  fs::create_symlink(target, path);
  auto gate = make(path);
  EXPECT_EQ(gate->due(), "start") << "a link is not read";
  run(gate->check("start"));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(json::parse(slurp(path))["verdict"], "allowed");
  EXPECT_EQ(slurp(target), "keep me");
}

// Child of the kill loop below: rewrites the verdict, alternating two countries, until killed.
TEST(GateKillLoop, Child) {
  const auto target = orrery_testing::kill_loop_target();
  if (!target) {
    GTEST_SKIP() << "runs only as the child of a kill loop";
  }
  GateConfig config = GateConfig::defaults();
  config.state_path = *target;
  GateHooks hooks;
  hooks.fingerprint = [] { return std::string("fp"); };
  auto gate = BrainRegionGate::create({}, config, hooks);
  Verdict v;
  v.kind = VerdictKind::Allowed;
  v.list_version = "v";
  orrery_testing::kill_loop_ready();
  for (unsigned i = 0;; ++i) {
    v.country = i % 2 == 0 ? "DE" : "FR";
    gate->set(v, "start");
  }
}

TEST(GateKillLoop, KilledWriterLeavesTheOldOrTheNewVerdict) {
  orrery_testing::TempDir dir;
  const fs::path path = dir.path() / "brain-region.json";
  orrery_testing::kill_loop("GateKillLoop.Child", path, {}, [&](int) {
    const std::string text = slurp(path);
    if (text.empty() && !fs::exists(path)) {
      return;  // killed before the first write
    }
    const json saved = json::parse(text, nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "torn file: " << text;
    EXPECT_TRUE(saved["country"] == "DE" || saved["country"] == "FR");
  });
}

TEST_F(GateFixture, PerRouteGateSharesListenersButNotStateOrFile) {
  orrery_testing::TempDir dir;
  auto gate = make(dir.path() / "brain-region.json");
  auto routed = gate->for_route(policy::EgressRoute::from_proxy("http://127.0.0.1:3128"));
  EXPECT_FALSE(routed->config().state_path.has_value());
  run(routed->check("start"));
  EXPECT_EQ(source_->contexts()[0].route.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(gate->verdict().reason, "not_checked");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_FALSE(fs::exists(dir.path() / "brain-region.json"));
}

TEST(GateReport, NotApplicableDocument) {
  EXPECT_EQ(brain_region_not_applicable().dump(),
            R"({"reason":"loopback_control_plane","schema":"orrery.brain-region.v1",)"
            R"("verdict":"not_applicable"})");
}

}  // namespace
}  // namespace region_gate::gate
