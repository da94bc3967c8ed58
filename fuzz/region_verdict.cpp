// Fuzz harness of the saved region verdict ("brain-region.json"), as the gate reads it back.
// Input: a state file's text.
// Properties: a verdict read from the text, written and read again, writes the same text; a gate
// whose state file holds the text restores a verdict only when it is allowed, on the gate's
// fingerprint and list version and unexpired, and then exactly the verdict read from the text;
// otherwise it reports "not_checked".

#include "region_gate/verdict.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "fuzz/support.hpp"
#include "region_gate/gate.hpp"
#include "region_gate/time.hpp"

namespace {

namespace gate = region_gate::gate;
namespace verdict = region_gate::verdict;
using json = nlohmann::json;

constexpr std::string_view kFingerprint = "fuzz-fingerprint";
// 2026-06-01T00:00:00.000Z: saved verdicts that expire later are still valid.
constexpr std::int64_t kNowMs = 1'780'272'000'000;

class FixedClock final : public base::Clock {
public:
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs));
  }
  std::chrono::steady_clock::time_point monotonic_now() const override { return {}; }
};

std::optional<verdict::Verdict> read(const std::string& text) {
  const json saved = json::parse(text, nullptr, false);
  if (saved.is_discarded() || !saved.is_object()) {
    return std::nullopt;
  }
  return verdict::Verdict::from_saved(saved);
}

void round_trip(const verdict::Verdict& first) {
  const std::string written = first.persisted_json();
  const auto second = read(written);
  fuzz::require(second.has_value(), "a written verdict does not read back");
  fuzz::require(second->persisted_json() == written, "a verdict read back writes another text");
  fuzz::require(second->public_form().to_json() == first.public_form().to_json(),
                "a verdict read back has another public document");
}

void restore(const std::string& text, const std::optional<verdict::Verdict>& saved) {
  const auto path = fuzz::scratch_folder() / "brain-region.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), 0600);
  gate::GateConfig config = gate::GateConfig::defaults();
  config.state_path = path;
  gate::GateHooks hooks;
  hooks.clock = std::make_shared<FixedClock>();
  hooks.fingerprint = [] { return std::string(kFingerprint); };
  auto held = gate::BrainRegionGate::create({}, config, hooks)->verdict();
  if (!held.fingerprint) {
    fuzz::require(held.reason == gate::kNotChecked, "nothing restored, yet not \"not_checked\"");
    return;
  }
  fuzz::require(saved.has_value(), "restored a verdict the reader refuses");
  fuzz::require(held.kind == verdict::VerdictKind::Allowed, "restored a verdict that is not allowed");
  fuzz::require(held.fingerprint == kFingerprint, "restored a verdict of another network");
  fuzz::require(held.list_version == region_gate::allowlist::Allowlist::bundled().list_version,
                "restored a verdict of another list");
  const auto expires = held.expires_at ? region_gate::time::parse_iso_ms(*held.expires_at)
                                       : std::nullopt;
  fuzz::require(expires && *expires > kNowMs, "restored an expired verdict");
  fuzz::require(held.persisted_json() == saved->persisted_json(),
                "the restored verdict is not the one the file holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto saved = read(text);
  if (saved) {
    round_trip(*saved);
  }
  restore(text, saved);
  return 0;
}
