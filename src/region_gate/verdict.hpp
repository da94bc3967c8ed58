#pragma once
// The egress-region verdict: what a region source reported (`Observation`), the decision over
// the observations and the allowlist, the `Verdict` the gate keeps, and its persisted form
// (`brain-region.json`) and public document `orrery.brain-region.v1`. Pure values and
// functions; a `Verdict` is a plain value whose copies are independent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "region_gate/allowlist.hpp"

namespace region_gate::verdict {

inline constexpr std::string_view kVerdictSchema = "orrery.brain-region.v1";
// The file the gate persists its verdict in.
inline constexpr std::string_view kVerdictFileName = "brain-region.json";

// Source ids.
inline constexpr std::string_view kCloudflareTrace = "cloudflare-trace";
inline constexpr std::string_view kIpinfo = "ipinfo";
inline constexpr std::string_view kOrreryControlPlane = "orrery-control-plane";

// Codes the gate gives blocked and unverified verdicts (also the refusal codes).
inline constexpr std::string_view kBrainRegionBlocked = "BRAIN_REGION_BLOCKED";
inline constexpr std::string_view kBrainRegionUnverified = "BRAIN_REGION_UNVERIFIED";

// Reason words of a decision (the allowlist adds its own three).
inline constexpr std::string_view kLookupFailed = "lookup_failed";
inline constexpr std::string_view kLookupTimeout = "lookup_timeout";
inline constexpr std::string_view kAnonymizer = "anonymizer";

// Error texts of a failed observation.
inline constexpr std::string_view kErrorTimeout = "timeout";
inline constexpr std::string_view kErrorLookupFailed = "lookup_failed";
inline constexpr std::string_view kErrorUnparseable = "unparseable";

// What a source parser read from an answer, as the source spelled it.
struct ParsedAnswer {
  std::optional<std::string> ip;
  std::optional<std::string> country;
  std::optional<std::string> region;
  bool unavailable = false;  // the source answered but holds no location
  bool anonymizer = false;   // the source says the address hides behind an anonymizer
};

// The result of asking one source.
struct SourceOutcome {
  struct Unavailable {};  // the source has no address to ask
  struct HttpStatus {     // a status below 200 or from 400 up
    std::uint16_t status = 0;
  };
  struct Answer {  // 2xx, and the parser read the body
    ParsedAnswer answer;
  };
  struct Timeout {};
  struct Failed {};  // address refused, network error, redirect, body too large or unreadable

  std::variant<Unavailable, HttpStatus, Answer, Timeout, Failed> value;
};

enum class ObservationKind : std::uint8_t {
  Answered = 0,
  Unavailable = 1,
  Failed = 2,
  Restored = 3
};

enum class VerdictKind : std::uint8_t { Allowed, Blocked, Unverified };

// "allowed", "blocked" or "unverified".
[[nodiscard]] std::string_view kind_text(VerdictKind kind);
// The kind a text names, if any.
[[nodiscard]] std::optional<VerdictKind> kind_from_text(std::string_view text);

// One source's entry of the public document.
struct PublicSource {
  std::string id;
  std::optional<std::string> country;
  std::optional<std::string> error;
  bool ok = false;
  bool unavailable = false;
};

// One source's contribution to a check, kept in memory in the verdict.
struct Observation {
  std::string id;
  std::optional<std::string> country;  // from an answer: two letters A-Z
  std::optional<std::string> region;
  std::optional<std::string> ip;  // the egress address; never leaves memory
  std::optional<std::string> error;
  bool ok = false;  // the source gave a usable country
  bool anonymizer = false;
  bool unavailable = false;
  ObservationKind kind = ObservationKind::Failed;

  // The observation of source `id` from its outcome.
  [[nodiscard]] static Observation from_outcome(std::string_view id, const SourceOutcome& outcome);
  // A restored observation from a saved public entry (no region, address or anonymizer).
  [[nodiscard]] static Observation from_public(const PublicSource& source);
  // The public entry: id, country, error, ok and unavailable.
  [[nodiscard]] PublicSource public_form() const;
};

// The outcome of `decide_brain_region`.
struct Decision {
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::optional<std::string> reason;
  VerdictKind kind = VerdictKind::Unverified;
};

// Decides from the first "cloudflare-trace" observation alone; the others are carried only.
[[nodiscard]] Decision decide_brain_region(const std::vector<Observation>& observations,
                                           const allowlist::Allowlist& list);

// The public document `orrery.brain-region.v1`; empty texts are absent.
struct PublicVerdict {
  VerdictKind verdict = VerdictKind::Unverified;
  std::optional<std::string> code;
  std::optional<std::string> reason;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::vector<PublicSource> sources;
  std::optional<std::string> checked_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> list_version;
  std::optional<std::string> ip_hash;

  // The document as a JSON object with members in ascending key order (the form embedded in
  // events, refusals and other documents); absent members are null.
  [[nodiscard]] nlohmann::json to_json() const;
};

// The record the gate keeps and persists.
struct Verdict {
  std::vector<Observation> observations;  // in the order of the gate's sources
  std::optional<std::string> code;
  std::optional<std::string> reason;
  std::optional<std::string> country;
  std::optional<std::string> region;
  std::optional<std::string> checked_at;  // ISO-8601 texts set by the gate
  std::optional<std::string> expires_at;
  std::optional<std::string> list_version;
  std::optional<std::string> ip_hash;
  std::optional<std::string> fingerprint;
  VerdictKind kind = VerdictKind::Unverified;

  // The public document: no address, no fingerprint.
  [[nodiscard]] PublicVerdict public_form() const;
  // The compact JSON text of the persisted form (the public document plus "fingerprint", in a
  // fixed member order). Never fails; ill-formed UTF-8 is written as U+FFFD.
  [[nodiscard]] std::string persisted_json() const;
  // The verdict of a parsed `brain-region.json` object; nothing when "verdict" names no kind.
  // The caller checks schema, fingerprint, expiry and list version.
  [[nodiscard]] static std::optional<Verdict> from_saved(const nlohmann::json& saved);
};

}  // namespace region_gate::verdict
