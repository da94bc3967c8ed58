#pragma once
// The pairing agent: the Cloud side of pairing a Derod with a Dezi and the Dezi's private pairing
// files. One `Agent` per user (gateway pairing routes, tray intent consumer) is shared read-only
// by its pairing tasks; every Cloud request goes through `Agent::call`, which behaves like the
// upstream service's fetch() and turns every outcome into a value. The private files (the Dezi's
// one-time key and the consume fence) live in <state>/vuzed-avov, 0600 in 0700 directories.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/js/value.hpp"
#include "local_gateway/satellite/brain_hand/js.hpp"
#include "local_gateway/satellite/brain_hand/seal.hpp"

namespace base {
class Random;
}  // namespace base
namespace orrery_wire::http {
class CloudHttpClient;
}  // namespace orrery_wire::http
namespace region_gate::gate {
class BrainRegionGate;
}  // namespace region_gate::gate

namespace local_gateway::satellite::brain_hand::agent {

inline constexpr std::string_view kAgentPrefix = "[vuzed-avov-pairing-agent] ";
inline constexpr std::string_view kNotePrefix = "[gateway] vuzed-avov pair: ";
inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kAgentSchema = "orrery.vuzed-avov-pairing-agent.v1";
inline constexpr std::string_view kHandKeySuffix = ".hand-key.json";
inline constexpr std::string_view kFenceSuffix = ".consume-fence.json";
inline constexpr std::string_view kNotArraySetupCapabilities =
    "a pairing setup whose capabilities are not an array";
inline constexpr std::string_view kPendingMarker = "vuzed-avov-pair-pending.json";
inline constexpr std::string_view kServiceTokenVariable = "ORRERY_WORKER_SERVICE_TOKEN";
inline constexpr std::string_view kNotArrayCapabilities =
    "spreading a lease capability list that is not an array";
inline constexpr std::string_view kBadHeaderValue = "a pairing header value undici would refuse";
// Largest private file of the agent that is read (inclusive).
inline constexpr std::size_t kMaxPrivateFileBytes = 65536;
// A Dezi key file older than this is swept by the next preparation.
inline constexpr double kStaleKeyMs = 86400000;
// Whole-request limit of every Cloud call.
inline constexpr std::chrono::seconds kCallTimeout{20};

// ---- failure texts (after kAgentPrefix) and codes ----

inline constexpr std::string_view kSetupIdInvalidText =
    "\"{}\" is not a pairing setup id (bhs_\u2026)";
inline constexpr std::string_view kSessionUnavailableText =
    "this install has no Orrery session \u2014 sign in on this machine";
inline constexpr std::string_view kCredentialMissingText = "this install has no Cloud credential";
inline constexpr std::string_view kRefusedText = "{} {} refused: {}";
inline constexpr std::string_view kUnreadableText = "{} {} returned an unreadable response";
inline constexpr std::string_view kRefusedStatusText = "{} {} refused: HTTP {}";
inline constexpr std::string_view kNoMatchingSetupText =
    "GET pairing {} returned no matching setup state";
inline constexpr std::string_view kNotReportedNote = "could not report failure for {}: {}";
inline constexpr std::string_view kKeysSweptNote =
    "removed {} Dezi pairing key(s) of pairings that never completed";
inline constexpr std::string_view kPrivateUnopenableText =
    "private file could not be opened safely: {}";
inline constexpr std::string_view kPrivateUnboundedText =
    "private file must be a bounded regular file";
inline constexpr std::string_view kPrivateTooBroadText = "private file permissions are too broad";
inline constexpr std::string_view kDirNotRealText =
    "{} directory must be a real non-symlink directory";
inline constexpr std::string_view kDirTooBroadText =
    "{} directory permissions are too broad; require mode 0700";
inline constexpr std::string_view kKeyMissingText =
    "no local key material for setup {} \u2014 re-run the pairing";
inline constexpr std::string_view kAwaitingDepositText =
    "setup {} is {}; awaiting the Derod deposit";
inline constexpr std::string_view kNotAwaitingAdoptionText =
    "setup {} is {}, not awaiting adoption";
inline constexpr std::string_view kKeyMismatchText =
    "setup {} does not match this Dezi's key material";
inline constexpr std::string_view kRootMissingText =
    "setup {} admits workspace root {}, which does not exist on this device; refused before the "
    "one-time consume";
inline constexpr std::string_view kSealLostText =
    "setup {} consumed its one-time seal{} but this Dezi never adopted its lease; the pairing "
    "cannot finish and is ended";
inline constexpr std::string_view kLaterPassText =
    "setup {} consumed its one-time seal but is {}{}; settled on a later pass";
inline constexpr std::string_view kLeaseMissingLocallyText =
    "this Worker holds no matching active brain-side lease for {}; the one-time lease secret "
    "cannot be re-issued";
inline constexpr std::string_view kDeziFirstText = "setup {} is {}; the Dezi must confirm first";
inline constexpr std::string_view kLeaseOmittedText = "Cloud omitted canonical lease";
inline constexpr std::string_view kAuthorizationDroppedText =
    "Cloud dropped approved authorization";
inline constexpr std::string_view kMixedAuthorizationText =
    "Cloud mixed formal and legacy authorization";
inline constexpr std::string_view kLeaseDiffersText =
    "canonical lease differs from approved setup at {}";
inline constexpr std::string_view kAlreadyAdmittedText =
    "lease {} is already admitted for this Task by another Derod process; its secret is not "
    "reissued";
inline constexpr std::string_view kNotRevokedText =
    "deposit for setup {} did not land and lease {} could not be proven revoked \u2014 reconcile "
    "by hand before retrying";
inline constexpr std::string_view kOutcomeUnknownText =
    "deposit outcome for setup {} is unknown (canonical {}, lease {}) \u2014 reconcile before "
    "retrying";

inline constexpr std::string_view kCodeSetupIdInvalid = "setup_id_invalid";
inline constexpr std::string_view kCodeSessionUnavailable = "orrery_session_unavailable";
inline constexpr std::string_view kCodeCredentialMissing = "cloud_credential_missing";
inline constexpr std::string_view kCodeResponseUnreadable = "pairing_response_unreadable";
inline constexpr std::string_view kCodeReconciliationRequired = "reconciliation_required";
inline constexpr std::string_view kCodeStateUnsafe = "state_unsafe";
inline constexpr std::string_view kCodeStateUnreadable = "state_unreadable";
inline constexpr std::string_view kCodeStateDirUnsafe = "state_dir_unsafe";
inline constexpr std::string_view kCodeKeyMissing = "hand_key_missing";
inline constexpr std::string_view kCodeNotReady = "pairing_not_ready";
inline constexpr std::string_view kCodeOutOfOrder = "pairing_out_of_order";
inline constexpr std::string_view kCodeKeyMismatch = "hand_key_mismatch";
inline constexpr std::string_view kCodeRootMissing = "workspace_root_missing";
inline constexpr std::string_view kCodeSealLost = "pairing_seal_lost";
inline constexpr std::string_view kCodeLeaseMissingLocally = "brain_lease_missing_locally";
inline constexpr std::string_view kCodeAuthorizationCorrupt = "authorization_corrupt";
inline constexpr std::string_view kCodeAuthorizationInvalid = "authorization_invalid";
inline constexpr std::string_view kCodeLeaseMismatch = "lease_mismatch";
inline constexpr std::string_view kCodeAlreadyAdmitted = "lease_already_admitted";
inline constexpr std::string_view kDeviceReportedFailure = "device_reported_failure";
inline constexpr std::string_view kUnreadableStatus = "unreadable";
inline constexpr std::string_view kReadOfUndefinedText =
    "Cannot read properties of undefined (reading '{}')";
inline constexpr std::string_view kReadOfNullText = "Cannot read properties of null (reading '{}')";
inline constexpr std::string_view kTimeoutName = "TimeoutError";
inline constexpr std::string_view kTimeoutText = "The operation was aborted due to timeout";
inline constexpr std::string_view kTimeoutCode = "23";
inline constexpr std::string_view kAdoptedNote = "hand adopted {}";
inline constexpr std::string_view kSealedNote = "brain sealed {}";

// ---- support operations ----

// The trimmed setup id ("bhs_" and [A-Za-z0-9_-], 5 to 164 bytes), or "setup_id_invalid".
[[nodiscard]] std::expected<std::string, js::JsError> assert_setup_id(std::string_view text);
// An agent error: name "Error", message prefixed with kAgentPrefix, `code`.
[[nodiscard]] js::JsError fail(std::string_view message, std::string_view code);
// A JavaScript property read: TypeError on undefined and null, absent for a missing key or a
// value that is not an object.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, js::JsError> read(
    const std::optional<base::js::JsValue>& value, std::string_view key);
// The value, or null when absent.
[[nodiscard]] base::js::JsValue or_null(const std::optional<base::js::JsValue>& value);
// JSON text of `or_null` of the value ("null" for an absent one).
[[nodiscard]] std::string stringify_or_null(const std::optional<base::js::JsValue>& value);
// The answer's `setup` member when truthy, else the answer.
[[nodiscard]] base::js::JsValue setup_of(const base::js::JsValue& answer);
// A thrown seal error as an Error without code; an unsupported one stays unsupported.
[[nodiscard]] js::PairFail from_seal(const js::SealError& error);
// Whether a caller may run a failed pairing step again: by code when there is one, else by name
// (network-level failures are; a time-out is not).
[[nodiscard]] bool is_retryable_pairing_failure(const js::JsError& error);
// The JSON text of the pairs as an object, absent values left out and pairing strings redacted.
[[nodiscard]] std::string log_record(
    const std::vector<std::pair<std::string_view, std::optional<base::js::JsValue>>>& pairs);
// A copy of an array sorted as Array.prototype.sort without a comparator sorts.
[[nodiscard]] std::expected<std::vector<base::js::JsValue>, js::PairFail> sorted_copy(
    const std::optional<base::js::JsValue>& value);

// ---- private files ----

// The JSON document of a private file: none when missing or holding null.
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, js::PairFail> read_json_0600(
    const std::filesystem::path& path);
// Replaces `target` (in <state>/vuzed-avov) with the value's two-space JSON, flushed first.
[[nodiscard]] std::expected<void, js::PairFail> write_file_0600(
    const std::filesystem::path& state_dir,
    const std::filesystem::path& target,
    const base::js::JsValue& value);
// Creates `dir` (0700) or checks it is a real directory, tightening a broad mode to 0700.
[[nodiscard]] std::expected<void, js::PairFail> inspect_private_directory(
    const std::filesystem::path& dir, std::string_view label);

// ---- configuration and Cloud calls ----

// The pairing configuration of one device or Worker; plain data, copied per request.
struct PairCfg {
  std::string cloud;                                // Cloud URL as configured; empty when none
  std::optional<std::string> session;               // device session credential
  std::optional<std::string> token;                 // configured Cloud credential
  std::optional<std::string> worker_service_token;  // the Worker's service credential
  std::optional<std::string> node_id;               // Worker node id ("wn_..."), or "local"
  std::optional<std::string> device_id;             // enrolled device id
};

// Outcome of a failure report.
struct FailureReport {
  bool reported = false;
  std::string code_or_reason;  // the code sent, or why it was not reported
};

// The stage a Derod confirm has reached, shared with its caller (who reads it after the run).
// Internally locked.
class ConfirmStage {
public:
  // Replaces the stage name.
  void set(std::string_view stage);
  // The last stage name set (empty before the first).
  [[nodiscard]] std::string get() const;

private:
  mutable std::mutex mutex_;
  std::string stage_;  // guarded by mutex_
};

// The pairing agent of one user (gateway pairing routes, tray intent consumer). Immutable after
// construction and shared read-only by that user's pairing tasks; its HTTP client pools
// connections and is safe for concurrent calls. Every operation awaits one Cloud call at a time
// and holds no lock across an await.
class Agent {
public:
  using Now = std::function<std::string()>;
  using LogSink = std::function<void(std::string_view)>;

  // `client` is the Cloud HTTP client; none builds the production one (no proxy).
  Agent(std::shared_ptr<base::Random> random,
        Now now,
        std::optional<std::string> service_token,
        LogSink log_sink,
        std::shared_ptr<orrery_wire::http::CloudHttpClient> client = nullptr);

  // The live agent: system randomness, the ISO clock, ORRERY_WORKER_SERVICE_TOKEN.
  [[nodiscard]] static std::shared_ptr<Agent> live(LogSink log_sink);

  // session, else worker_service_token, else the service token; trimmed and not empty.
  [[nodiscard]] std::expected<std::string, js::JsError> resolve_device_credential(
      const PairCfg& cfg) const;
  // One Cloud request: `method` on the Cloud origin followed by `path`, with the device
  // credential or the configured one, fetch()'s headers, the optional JSON body, 20 s in all, no
  // proxy, no redirect followed. Gives the parsed answer of a 2xx status; a refusal is an agent
  // error "<method> <path> refused: ..." with the answer's code or "http_<status>"; transport
  // failures are fetch()'s TypeError or TimeoutError.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>> call(
      PairCfg cfg,
      std::string method,
      std::string path,
      std::optional<base::js::JsValue> body,
      bool use_device_credential) const;
  // GET of the setup; it must name the id and carry a status.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>> fetch_setup(
      PairCfg cfg, std::string setup_id) const;
  // POST .../fail; a success discards the setup's Dezi key.
  [[nodiscard]] boost::asio::awaitable<std::expected<FailureReport, js::PairFail>>
  report_pairing_failure(PairCfg cfg,
                         std::filesystem::path state_dir,
                         std::string setup_id,
                         std::string code,
                         std::optional<base::js::JsValue> detail) const;
  // String(setup.status) for an object holding `status`, else "undefined".
  [[nodiscard]] static std::string status_of(const base::js::JsValue& setup);
  // Passes kNotePrefix + message to the log sink.
  void note(std::string_view message) const;

  // Draws the Dezi key pair and nonce for a setup and writes its key file (sweeping stale ones
  // first); gives {publicKeyB64u, handNonce}.
  [[nodiscard]] std::expected<std::pair<std::string, std::string>, js::PairFail>
  prepare_hand_pairing(const std::filesystem::path& state_dir, std::string_view setup_id) const;

  // Settles a setup whose adoption may have consumed its one-time seal, by the Cloud's status.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  reconcile_fenced_adoption(PairCfg cfg,
                            std::filesystem::path state_dir,
                            std::string setup_id,
                            std::optional<std::string> cause) const;

  // The Dezi's adoption of a deposited pairing: checks, consume once (fenced), open, store,
  // report adopted. Gives the adopted setup.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  run_hand_adopt(PairCfg cfg, std::filesystem::path state_dir, std::string setup_id) const;

  // The Derod's confirm: admit the lease, store it, seal the pairing string to the Dezi's key
  // and deposit it. Writes the stage reached into `stage`.
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  run_brain_confirm_staged(PairCfg cfg,
                           std::filesystem::path state_dir,
                           std::string setup_id,
                           std::shared_ptr<region_gate::gate::BrainRegionGate> gate,
                           std::shared_ptr<ConfirmStage> stage) const;
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  run_brain_confirm(PairCfg cfg, std::filesystem::path state_dir, std::string setup_id) const;
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  run_brain_confirm_gated(PairCfg cfg,
                          std::filesystem::path state_dir,
                          std::string setup_id,
                          std::shared_ptr<region_gate::gate::BrainRegionGate> gate) const;

  // Shortens the whole-request limit (20 s) so that a test can reach it.
  void set_call_timeout_for_test(std::chrono::milliseconds limit) { timeout_ = limit; }

  [[nodiscard]] base::Random& random() const { return *random_; }
  [[nodiscard]] std::string now() const { return now_(); }

private:
  [[nodiscard]] boost::asio::awaitable<std::expected<base::js::JsValue, js::PairFail>>
  complete_hand_adoption(const PairCfg& cfg,
                         const std::filesystem::path& state_dir,
                         const std::string& id,
                         const base::js::JsValue& key,
                         const base::js::JsValue& admission) const;

  std::optional<std::string> service_token_;
  std::chrono::milliseconds timeout_ = kCallTimeout;
  std::shared_ptr<orrery_wire::http::CloudHttpClient> client_;
  std::shared_ptr<base::Random> random_;
  Now now_;
  LogSink log_sink_;
};

// ---- the Dezi pairing key file ----

// <state>/vuzed-avov/<trimmed id>.hand-key.json.
[[nodiscard]] std::expected<std::filesystem::path, js::JsError> hand_pairing_key_path(
    const std::filesystem::path& state_dir, std::string_view setup_id);
[[nodiscard]] std::expected<std::optional<base::js::JsValue>, js::PairFail> load_hand_pairing(
    const std::filesystem::path& state_dir, std::string_view setup_id);
// Removes the key file; every failure ignored.
void discard_hand_pairing(const std::filesystem::path& state_dir, std::string_view setup_id);
// Removes key files created more than 24 hours before `now_iso`; gives how many it judged stale.
std::size_t sweep_stale_hand_pairing_keys(const std::filesystem::path& state_dir,
                                          std::string_view now_iso);
// Removes the pending-pairing marker in `dir`; every failure ignored.
void clear_pairing_pending(const std::filesystem::path& dir);
// The real path of an absolute workspace root, the missing tail appended unchanged.
[[nodiscard]] std::optional<std::string> real_workspace_root(
    const std::optional<base::js::JsValue>& value);

// ---- consume fence ----

// <state>/vuzed-avov/<trimmed id>.consume-fence.json.
[[nodiscard]] std::expected<std::filesystem::path, js::JsError> consume_fence_path(
    const std::filesystem::path& state_dir, std::string_view setup_id);
[[nodiscard]] std::expected<void, js::PairFail> write_consume_fence(
    const std::filesystem::path& state_dir, std::string_view setup_id, std::string_view at);
// True when the fence holds a truthy document.
[[nodiscard]] std::expected<bool, js::PairFail> consume_fence_exists(
    const std::filesystem::path& state_dir, std::string_view setup_id);
// Removes the fence; every failure ignored.
void clear_consume_fence(const std::filesystem::path& state_dir, std::string_view setup_id);

// ---- authority and lease match ----

// The facts the seal binds: setup, lease, epoch, Cloud and the Dezi's key and nonce.
[[nodiscard]] std::expected<seal::Authority, js::PairFail> authority_for(
    const base::js::JsValue& setup,
    const std::optional<base::js::JsValue>& hand_public_key,
    const std::optional<base::js::JsValue>& hand_nonce,
    const std::optional<base::js::JsValue>& lease_id,
    const std::optional<base::js::JsValue>& epoch,
    std::string_view cloud_origin);
// Whether `lease` (a local record or the Cloud's lease) is the lease of `setup`.
[[nodiscard]] std::expected<bool, js::PairFail> lease_matches_setup(const base::js::JsValue& lease,
                                                                    const base::js::JsValue& setup);
// Whether the Derod region gate applies to a Cloud origin (false for loopback).
[[nodiscard]] bool brain_region_gate_applies(std::string_view cloud_origin);

// Whether a setup runs in owner mode on this Dezi (executionMode "owner" and the direct-connect
// switch's ownerExec).
[[nodiscard]] bool pairing_owner_mode(const std::filesystem::path& state_dir,
                                      const base::js::JsValue& setup);

}  // namespace local_gateway::satellite::brain_hand::agent
